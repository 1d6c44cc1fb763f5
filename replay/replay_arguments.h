// The command line of suvane-replay.
#pragma once

#include <string>
#include <vector>

#include "replay.h"

extern const char kReplayUsage[];

struct ReplayArguments {
    ReplayOptions options;
    bool help = false;    // --help or -h: print the usage and end with 0
    std::string error;    // one line saying what is wrong; empty when the line can be run
};

// Reads the arguments after the program's name: [--profile FILE] [--each-frame] [--clips DIR]
// VIDEO, an option's value also as --name=VALUE, "--" ending the options. Without help and
// error, options.videoPath is not empty.
ReplayArguments ParseReplayArguments(const std::vector<std::string>& args);
