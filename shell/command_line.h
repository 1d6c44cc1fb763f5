// The program's own command-line options. Every other argument is left to Qt, which knows
// its own (-platform, -display, ...) and ignores the rest.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, ShowVersion, ShowHelp, Control, Error };
    // --arm, --disarm, --status: a request to the running copy of the profile (Action::Control).
    enum class Control { None, Arm, Disarm, Status };
    Action action = Action::Run;
    Control control = Control::None;
    std::string profile;                  // --profile FILE; empty when not given
    std::string error;                    // what is wrong, for Action::Error
    std::vector<std::string> qtArguments; // the program's name and the arguments left to Qt
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// Checks a --profile file before the program starts on it: it must be a regular file when
// it exists, and its folder must exist. Empty when it can be used, else what is wrong.
std::string CheckProfileArgument(const std::string& path);

// "suvane 4.1.0" and a line of the usage, then the options, each line ending in "\n".
std::string VersionText();
std::string UsageText();
