/*
 * Turns the argument vector into a CommandLine value, vets a profile path, and supplies the
 * version and usage texts. Parsing neither prints nor looks at the disk; it only records an
 * action, and for an error its message, for the caller to act on. CheckProfileArgument is a
 * separate step that does ask the file system, so a path that parsed well can still be refused
 * there.
 */
#include "command_line.h"

#include <filesystem>
#include <system_error>

#include "suvane_version.h"

namespace fs = std::filesystem;

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    // Qt expects the program's name in first place, and argc may be 0, so a fixed name fills in.
    line.qtArguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "suvane");
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--version" || arg == "-v") {
            line.action = CommandLine::Action::ShowVersion;
            // Returns at once, so the arguments after it are not examined: "--help --arm --disarm"
            // shows the help, while "--arm --disarm --help" is an error.
            return line;
        }
        if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::ShowHelp;
            return line;
        }
        const CommandLine::Control control = arg == "--arm"      ? CommandLine::Control::Arm
                                             : arg == "--disarm" ? CommandLine::Control::Disarm
                                             : arg == "--status" ? CommandLine::Control::Status
                                                                 : CommandLine::Control::None;
        if (control != CommandLine::Control::None) {
            // Only two different requests clash; "--arm --arm" passes as one.
            if (line.control != CommandLine::Control::None && line.control != control) {
                line.action = CommandLine::Action::Error;
                line.error = "--arm, --disarm and --status go one at a time";
                return line;
            }
            line.control = control;
            continue;
        }
        std::string value;
        if (arg == "--profile") {
            if (k + 1 >= argc) {
                line.action = CommandLine::Action::Error;
                line.error = "--profile needs a file";
                return line;
            }
            // The next argument is taken whatever it looks like: "--profile --arm" names a file
            // "--arm" and arms nothing.
            value = argv[++k];
        } else if (arg.rfind("--profile=", 0) == 0) {
            // 10 is the length of "--profile=", so "--profile=a.ini" leaves "a.ini".
            value = arg.substr(10);
        } else {
            line.qtArguments.push_back(arg);
            continue;
        }
        if (value.empty()) {
            line.action = CommandLine::Action::Error;
            line.error = "--profile needs a file";
            return line;
        }
        // When the option is repeated, the last file wins.
        line.profile = value;
    }
    // Set only after the loop, so an error or a help request further along still decides the
    // action.
    if (line.control != CommandLine::Control::None)
        line.action = CommandLine::Action::Control;
    return line;
}

std::string CheckProfileArgument(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status))
            return "the profile " + path + " is not a regular file";
        return {};
    }
    // Made absolute first because a bare "a.ini" has an empty parent path; this way its folder is
    // the current one.
    const fs::path folder = fs::absolute(path, ec).parent_path();
    if (ec || !fs::is_directory(folder, ec))
        return "the folder of the profile " + path + " does not exist";
    return {};
}

std::string VersionText() { return std::string("suvane ") + SUVANE_VERSION + "\n"; }

std::string UsageText()
{
    return "usage: suvane [--profile FILE] [--arm | --disarm | --status] [--version] [--help]\n"
           "Watches a camera for movement and records what moves.\n"
           "  --profile FILE  keep the settings in FILE (created when a setting is first saved)\n"
           "  --arm           arm the running copy of the profile, and exit\n"
           "  --disarm        disarm the running copy of the profile, and exit\n"
           "  --status        print the running copy's state as one JSON line, and exit\n"
           "                  (these end with 1 when no copy of the profile runs)\n"
           "  --version       print the version and exit\n"
           "  --help          print this text and exit\n"
           "Qt's own options (-platform, -display, ...) are passed on to Qt.\n";
}
