/*
 * Turns the argument list into ReplayOptions in one pass from left to right, without touching the
 * file system. The first mistake or a help request ends the pass at once, so whichever comes first
 * on the line decides the result. A repeated option overwrites its earlier value, while a second
 * video is an error.
 */
#include "replay_arguments.h"

// The extern declaration in the included header gives this const array external linkage; without
// it the array would be local to this file.
const char kReplayUsage[] =
    "usage: suvane-replay [--profile FILE] [--each-frame] [--clips DIR] VIDEO\n"
    "  --profile FILE  settings from FILE (the keys of Suvane.ini); the defaults without it\n"
    "  --each-frame    one detection pass per decoded frame instead of the display schedule\n"
    "  --clips DIR     write the automatic recordings the footage would have started into DIR,\n"
    "                  with their event log (events.jsonl) and a picture of each\n"
    "Writes one JSON object per detection pass to standard output, then a summary line.\n";

ReplayArguments ParseReplayArguments(const std::vector<std::string>& args)
{
    ReplayArguments parsed;
    ReplayOptions& options = parsed.options;
    const auto fail = [&parsed](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    bool haveVideo = false;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Stays bound to the option itself even when value() moves i on to the next argument.
        const std::string& arg = args[i];
        // The value of an option, from "--name=VALUE" or from the next argument.
        auto value = [&](const char* name, std::string& into) {
            const std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                into = arg.substr(prefix.size());
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            // The next argument is taken whatever it looks like: "--profile --each-frame" makes
            // "--each-frame" the file name. Moving i keeps the loop from reading it again.
            into = args[++i];
            return true;
        };
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            parsed.help = true;
            return parsed;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--profile" || arg.rfind("--profile=", 0) == 0)) {
            if (!value("--profile", options.profilePath) || options.profilePath.empty())
                return fail("--profile needs a file");
        } else if (!optionsEnded && (arg == "--clips" || arg.rfind("--clips=", 0) == 0)) {
            if (!value("--clips", options.clipsDir) || options.clipsDir.empty())
                return fail("--clips needs a directory");
        } else if (!optionsEnded && arg == "--each-frame") {
            options.eachFrame = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this test and becomes the video path, as does "-x.avi"
            // after "--".
            return fail("unknown option " + arg);
        } else if (haveVideo) {
            return fail("only one video can be replayed at a time");
        } else {
            options.videoPath = arg;
            haveVideo = true;
        }
    }
    // An empty argument counts as the video above but is turned down here.
    if (!haveVideo || options.videoPath.empty())
        return fail("no video given");
    return parsed;
}
