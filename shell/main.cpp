// Suvane: a webcam motion monitor.
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "control_socket.h"
#include "file_size_signal.h"
#include "peltar_app.h"
#include "program_places.h"

int main(int argc, char** argv)
{
    // The options that only print are answered before Qt starts, so that they work without
    // a display.
    CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::ShowVersion:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case CommandLine::Action::ShowHelp:
        std::fputs((VersionText() + UsageText()).c_str(), stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "suvane: %s\n%s", line.error.c_str(), UsageText().c_str());
        return 2;
    case CommandLine::Action::Control: {
        // The profile is named as a normal start names it; the request goes to the copy
        // running with it, without Qt or a display.
        const std::string profile = ChooseProfilePath(ThisProgramsPlaceFacts(), line.profile);
        if (profile.empty()) {
            std::fputs("suvane: no place for a profile can be named, so no running copy either\n", stderr);
            return 1;
        }
        const ControlOutcome outcome = SendControlRequest(profile, line.control);
        std::fputs(outcome.out.c_str(), stdout);
        std::fputs(outcome.err.c_str(), stderr);
        return outcome.exitCode;
    }
    case CommandLine::Action::Run:
        break;
    }
    if (!line.profile.empty()) {
        const std::string problem = CheckProfileArgument(line.profile);
        if (!problem.empty()) {
            std::fprintf(stderr, "suvane: %s\n", problem.c_str());
            return 2;
        }
    }

    std::vector<char*> qtArgv;
    for (std::string& arg : line.qtArguments)
        qtArgv.push_back(arg.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(line.qtArguments.size());

    // A file that reaches the size limit is then one more failed write, as on a full disk.
    IgnoreFileSizeSignal();
    CPeltarApp app(qtArgc, qtArgv.data());
    // Qt has taken the options it knows; what is left is a typing error, which would otherwise
    // start a copy the user did not mean to.
    if (qtArgc > 1) {
        std::fprintf(stderr, "suvane: unknown argument: %s\n%s", qtArgv[1], UsageText().c_str());
        return 2;
    }
    if (!line.profile.empty())
        app.SetProfilePath(ChooseProfilePath(ThisProgramsPlaceFacts(), line.profile));
    if (!app.InitInstance())
        return app.ExitCode();
    const int code = app.exec();
    return code != 0 ? code : app.ExitCode();
}
