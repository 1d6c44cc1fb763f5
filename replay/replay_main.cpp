// suvane-replay: the detection engine on a video file, one JSON line per detection pass.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "replay.h"

namespace {
const char kUsage[] =
    "usage: suvane-replay [--profile FILE] [--each-frame] [--clips DIR] VIDEO\n"
    "  --profile FILE  settings from FILE (the keys of Suvane.ini); the defaults without it\n"
    "  --each-frame    one detection pass per decoded frame instead of the display schedule\n"
    "  --clips DIR     write the automatic recordings the footage would have started into DIR\n"
    "Writes one JSON object per detection pass to standard output, then a summary line.\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "suvane-replay: %s\n%s", message.c_str(), kUsage);
    return kReplayCannotStart;
}
}  // namespace

int main(int argc, char** argv)
{
    ReplayOptions options;
    bool haveVideo = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name, std::string& into) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                into = arg.substr(prefix.size());
                return true;
            }
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--profile" || arg.rfind("--profile=", 0) == 0)) {
            if (!value("--profile", options.profilePath) || options.profilePath.empty())
                return UsageError("--profile needs a file");
        } else if (!optionsEnded && (arg == "--clips" || arg.rfind("--clips=", 0) == 0)) {
            if (!value("--clips", options.clipsDir) || options.clipsDir.empty())
                return UsageError("--clips needs a directory");
        } else if (!optionsEnded && arg == "--each-frame") {
            options.eachFrame = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else if (haveVideo) {
            return UsageError("only one video can be replayed at a time");
        } else {
            options.videoPath = arg;
            haveVideo = true;
        }
    }
    if (!haveVideo || options.videoPath.empty())
        return UsageError("no video given");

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
