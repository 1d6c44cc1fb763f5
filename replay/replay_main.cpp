// suvane-replay: the detection engine on a video file, one JSON line per detection pass.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "replay.h"
#include "replay_arguments.h"

int main(int argc, char** argv)
{
    const ReplayArguments parsed = ParseReplayArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(kReplayUsage, stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "suvane-replay: %s\n%s", parsed.error.c_str(), kReplayUsage);
        return kReplayCannotStart;
    }
    const ReplayOptions& options = parsed.options;

    // Each pass's line goes out as the pass happens, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const ReplayResult result = RunReplay(options, [&](const PassReport& report) {
        const std::string line = FormatPassJson(report) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    if (result.exitCode != kReplayOk) {
        std::fflush(stdout);
        std::fprintf(stderr, "suvane-replay: %s\n", result.error.c_str());
        return result.exitCode;
    }
    const std::string summary = FormatSummaryJson(result.summary) + "\n";
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "suvane-replay: standard output: %s\n", std::strerror(errno));
        return kReplayBroken;
    }
    return 0;
}
