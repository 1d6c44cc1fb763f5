// The program's own options; everything else goes on to Qt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "suvane_version.h"

namespace fs = std::filesystem;

namespace {

CommandLine Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "suvane");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsOfItsOwnAndTheRestForQt)
{
    using A = CommandLine::Action;
    struct Case {
        std::vector<const char*> args;
        A action;
        std::string profile;
        std::vector<std::string> forQt;
    };
    const Case cases[] = {
        {{}, A::Run, "", {"suvane"}},
        {{"--version"}, A::ShowVersion, "", {"suvane"}},
        {{"-v"}, A::ShowVersion, "", {"suvane"}},
        {{"--help"}, A::ShowHelp, "", {"suvane"}},
        {{"-platform", "offscreen", "-h"}, A::ShowHelp, "", {"suvane", "-platform", "offscreen"}},
        {{"--profile", "/tmp/cam 1.ini"}, A::Run, "/tmp/cam 1.ini", {"suvane"}},
        {{"--profile=cam2.ini", "-platform", "xcb"}, A::Run, "cam2.ini", {"suvane", "-platform", "xcb"}},
        {{"--profile", "a.ini", "--profile", "b.ini"}, A::Run, "b.ini", {"suvane"}},
        {{"-display", ":3", "--profile", "--version"}, A::Run, "--version", {"suvane", "-display", ":3"}},
        {{"--profile"}, A::Error, "", {"suvane"}},
        {{"--profile="}, A::Error, "", {"suvane"}},
    };
    for (const Case& c : cases) {
        const CommandLine line = Parse(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(line.action, c.action) << what;
        if (line.action == A::Error) {
            EXPECT_EQ(line.error, "--profile needs a file");
            continue;
        }
        EXPECT_EQ(line.profile, c.profile) << what;
        if (line.action == A::Run) {
            EXPECT_EQ(line.qtArguments, c.forQt) << what;
        }
    }
}

// --arm, --disarm and --status are requests to the running copy, with the profile wherever it
// stands; one at a time.
TEST(CommandLine, RequestsToTheRunningCopy)
{
    using A = CommandLine::Action;
    using C = CommandLine::Control;
    struct Case {
        std::vector<const char*> args;
        A action;
        C control;
        std::string profile;
    };
    const Case cases[] = {
        {{"--arm"}, A::Control, C::Arm, ""},
        {{"--disarm", "--profile", "cam.ini"}, A::Control, C::Disarm, "cam.ini"},
        {{"--profile=cam.ini", "--status"}, A::Control, C::Status, "cam.ini"},
        {{"--status", "--status"}, A::Control, C::Status, ""},
        {{"--status", "--help"}, A::ShowHelp, C::Status, ""},
        {{"--arm", "--disarm"}, A::Error, C::Arm, ""},
        {{"--status", "--arm"}, A::Error, C::Status, ""},
        {{"--profile"}, A::Error, C::None, ""},
        {{"-platform", "offscreen"}, A::Run, C::None, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = Parse(c.args);
        const std::string what = c.args.front() + std::string(c.args.size() > 1 ? std::string(" ") + c.args[1] : "");
        EXPECT_EQ(line.action, c.action) << what;
        EXPECT_EQ(line.control, c.control) << what;
        if (line.action == A::Control) {
            EXPECT_EQ(line.profile, c.profile) << what;
        }
    }
    EXPECT_EQ(Parse({"--arm", "--disarm"}).error, "--arm, --disarm and --status go one at a time");
}

TEST(CommandLine, VersionAndUsageTexts)
{
    EXPECT_EQ(VersionText(), std::string("suvane ") + SUVANE_VERSION + "\n");
    EXPECT_EQ(std::string(SUVANE_VERSION).rfind(SUVANE_VERSION_SHORT ".", 0), 0u);
    for (const char* option : {"--profile FILE", "--arm", "--disarm", "--status", "--version", "--help"})
        EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

// The usage line the program prints is the one the README and the manual page show.
TEST(CommandLine, UsageLineIsTheDocumentedOne)
{
    const std::string usage = UsageText();
    const std::string first = usage.substr(0, usage.find('\n'));
    ASSERT_EQ(first.rfind("usage: ", 0), 0u) << first;
    const std::string synopsis = first.substr(7);
    std::ifstream readme(std::string(SUVANE_TEST_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md";
    bool found = false;
    for (std::string line; std::getline(readme, line);)
        found = found || line == "    " + synopsis;
    EXPECT_TRUE(found) << "README.md has no line \"    " << synopsis << "\"";
    std::ifstream page(std::string(SUVANE_TEST_SOURCE_DIR) + "/resources/doc/suvane.1");
    const std::string roff((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    for (const char* option : {"\\-\\-profile", "\\-\\-arm", "\\-\\-disarm", "\\-\\-status", "\\-\\-version", "\\-\\-help"})
        EXPECT_NE(roff.find(option), std::string::npos) << option;
}

TEST(CommandLine, ProfileArgumentMustBeAFileInAFolderThatExists)
{
    std::string templ = (fs::temp_directory_path() / "suvane-cmdline-XXXXXX").string();
    const fs::path dir = ::mkdtemp(templ.data());
    std::ofstream(dir / "present.ini") << "[Config]\n";
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);

    EXPECT_EQ(CheckProfileArgument((dir / "present.ini").string()), "");
    EXPECT_EQ(CheckProfileArgument((dir / "new.ini").string()), "") << "made on the first write";
    EXPECT_NE(CheckProfileArgument(dir.string()).find("is not a regular file"), std::string::npos);
    EXPECT_NE(CheckProfileArgument((dir / "fifo.ini").string()).find("is not a regular file"), std::string::npos);
    EXPECT_NE(CheckProfileArgument("/dev/null").find("is not a regular file"), std::string::npos);
    EXPECT_NE(CheckProfileArgument((dir / "no" / "such.ini").string()).find("does not exist"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
