// suvane-replay's command line from any argument list (the input split at NUL bytes): it is
// either help, or one line of error, or options with a video to replay.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input_file.h"
#include "replay_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    const ReplayArguments parsed = ParseReplayArguments(args);
    if (parsed.help)
        return 0;
    if (parsed.error.empty()) {
        FUZZ_CHECK(!parsed.options.videoPath.empty());
        FUZZ_CHECK(parsed.options.profilePath.empty() || parsed.options.profilePath[0] != '\0');
    } else {
        FUZZ_CHECK(parsed.error.find('\n') == std::string::npos ||
                   parsed.error.rfind("unknown option ", 0) == 0);   // it names the argument as given
    }
    return 0;
}
