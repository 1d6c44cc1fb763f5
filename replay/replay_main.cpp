// suvane-replay: the detection engine on a video file, one JSON line per detection pass.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_size_signal.h"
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
    // A clip that reaches the file size limit fails as on a full disk, with its message.
    IgnoreFileSizeSignal();

    // Each pass's line goes out as the pass happens, also into a pipe. A line that cannot be
    // written (a full disk, /dev/full) ends the replay: its output would be lost.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int writeErrno = 0;
    const auto writeLine = [&](const std::string& line) {
        if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0)
            return true;
        writeErrno = errno;
        return false;
    };
    const auto outputFailed = [&] {
        std::fprintf(stderr, "suvane-replay: standard output: %s\n",
                     std::strerror(writeErrno != 0 ? writeErrno : EIO));
        return kReplayOutputFailed;
    };
    const ReplayResult result =
        RunReplay(options, [&](const PassReport& report) { return writeLine(FormatPassJson(report) + "\n"); });
    if (result.stopped)
        return outputFailed();
    if (result.exitCode != kReplayOk) {
        std::fflush(stdout);
        std::fprintf(stderr, "suvane-replay: %s\n", result.error.c_str());
        return result.exitCode;
    }
    if (!writeLine(FormatSummaryJson(result.summary) + "\n"))
        return outputFailed();
    return 0;
}
