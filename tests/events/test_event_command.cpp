// The event commands: split into words without a shell, placeholders replaced inside words,
// run in the background, and a command that cannot run or fails reported once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "event_command.h"
#include "wait_until_plain.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

TEST(CommandWords, SplitLikeAShellWithoutOne)
{
    // Empty text is a success with no words, while '' is one empty word. Quoted and bare parts
    // that touch form one word, as in abcd. Inside double quotes a backslash works on a quote or
    // another backslash and is otherwise kept, so \n stays two characters. Shell signs such as ;
    // and | are plain text.
    const std::pair<const char*, Words> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"notify-send Suvane", {"notify-send", "Suvane"}},
        {"  a   b\tc  ", {"a", "b", "c"}},
        {"cp %f '/media/backup dir/'", {"cp", "%f", "/media/backup dir/"}},
        {R"(say "it's \"here\" \\ now")", {"say", R"(it's "here" \ now)"}},
        {R"(a'b'"c"d)", {"abcd"}},
        {R"(one\ word \'x)", {"one word", "'x"}},
        {"'' \"\"", {"", ""}},
        {"$(rm -rf ~) ; `x` | y > z &", {"$(rm", "-rf", "~)", ";", "`x`", "|", "y", ">", "z", "&"}},
        {R"("\n\t")", {R"(\n\t)"}},
    };
    for (const auto& [text, words] : cases) {
        const auto got = SplitCommandWords(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, words) << text;
    }
    // An open quote or a final backslash is an error with a reason. In the last case the backslash
    // takes the closing quote as text, so the quote stays open.
    for (const char* bad : {"say 'open", "say \"open", "end\\", R"(x "a\")"}) {
        std::string why;
        EXPECT_FALSE(SplitCommandWords(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(CommandWords, PlaceholdersAreReplacedInsideOneWord)
{
    // The clip path has blanks and quotes to show that a value goes in unchanged and is not split
    // again. Unknown placeholders and a lone % are kept, and %% becomes % without a second look,
    // so %%f ends as %f.
    const CommandValues v{"/rec/my clip \"1\"'; rm -rf ~.avi", "/rec/a b.jpg", "2025-12-22T10:40:00.123+01:00", "3"};
    const std::pair<const char*, std::string> cases[] = {
        {"%f", v.clipPath},
        {"--clip=%f", "--clip=" + v.clipPath},
        {"%n objects at %t", "3 objects at " + v.startTime},
        {"%p%p", v.picturePath + v.picturePath},
        {"100%%", "100%"},
        {"%x %", "%x %"},
        {"%%f", "%f"},
        {"", ""},
    };
    for (const auto& [word, want] : cases)
        EXPECT_EQ(ExpandPlaceholders(word, v), want) << word;
}

// A folder with a script that writes its arguments, one a line, to a file, after waiting for
// a fifo to be opened (so the test decides when it may end).
class CommandRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into the string itself, so it needs a buffer it may
        // change.
        std::string pattern = (fs::temp_directory_path() / "suvane-command.XXXXXX").string();
        dir = mkdtemp(pattern.data());
        script = dir / "args.sh";
        // The arguments go to a side file that is then renamed, so a test that sees args sees it
        // complete. If gate is a fifo, cat holds the script until a writer has opened and closed
        // it. The closing exit 0 matters without a gate: the failed test for the fifo would
        // otherwise be the script's exit code and be reported. The stream closes at the end of
        // this statement, before the script is run.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "args").string()
                              << ".part\"\nmv \"" << (dir / "args").string() << ".part\" \"" << (dir / "args").string()
                              << "\"\n[ -p \"" << (dir / "gate").string() << "\" ] && cat \"" << (dir / "gate").string()
                              << "\" > /dev/null\nexit 0\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Gives an empty list if the script has not run, and would split an argument that holds a line
    // break.
    std::vector<std::string> Args() const
    {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    CommandRunner::Report Recorder()
    {
        // Commands run in the background, so a report may come from another thread; hence the lock
        // here and the copy in Reports. The callback uses the fixture, which outlives a runner
        // declared in a test body.
        return [this](const std::string& message) {
            std::lock_guard lock(mutex);
            reports.push_back(message);
        };
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard lock(mutex);
        return reports;
    }

    fs::path dir;
    fs::path script;
    std::mutex mutex;
    std::vector<std::string> reports;
};

TEST_F(CommandRunnerTest, ClipNameWithBlanksAndQuotesIsOneArgumentAndRunsNothingElse)
{
    CommandRunner runner(Recorder());
    const std::string pwned = (dir / "pwned").string();
    const CommandValues values{(dir / ("my clip \"1\"'; touch " + pwned + "; '$(touch " + pwned + ").avi")).string(),
                               (dir / "pic ture.jpg").string(), "2025-12-22T10:40:00.123+01:00", "3"};
    // The command is split first and the values are put in afterwards, so quotes and $( ) in the
    // clip name reach the script as text in a single argument. Had a shell read them, touch would
    // have created the pwned file.
    runner.Run("'" + script.string() + "' %f --picture=%p \"at %t\" %n", values);
    ASSERT_TRUE(runner.WaitIdle(20000));
    EXPECT_EQ(Args(), (std::vector<std::string>{values.clipPath, "--picture=" + values.picturePath,
                                                "at " + values.startTime, "3"}));
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CommandRunnerTest, RunReturnsWhileTheCommandStillRuns)
{
    const std::string gate = (dir / "gate").string();
    // The fifo must exist before Run, because the script looks for it once and ends at once
    // without it.
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    CommandRunner runner(Recorder());
    runner.Run(script.string() + " waiting", {});
    // The command has started and now waits for the gate: Run has long returned.
    ASSERT_TRUE(WaitUntilPlain([&] { return fs::exists(dir / "args"); }, 20000));
    EXPECT_FALSE(runner.WaitIdle(0));
    // Opening for writing blocks until cat has opened the other end. The close then gives cat its
    // end of file, and the script can finish.
    const int fd = ::open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(runner.WaitIdle(20000));
    EXPECT_EQ(Args(), (std::vector<std::string>{"waiting"}));
}

TEST_F(CommandRunnerTest, MissingFailingOrUnsplittableCommandIsReportedOncePerText)
{
    CommandRunner runner(Recorder());
    const std::string missing = (dir / "no such program").string();
    // Four kinds of failure: a program that does not exist, exit code 1, exit code 7 and text that
    // cannot be split. Three rounds make twelve runs but must leave four reports.
    const std::string cases[] = {"'" + missing + "' %f", "false", "sh -c 'exit 7'", "say 'open"};
    for (int round = 0; round < 3; ++round)
        for (const std::string& command : cases)
            runner.Run(command, {});
    ASSERT_TRUE(runner.WaitIdle(20000));
    std::vector<std::string> got = Reports();
    ASSERT_EQ(got.size(), 4u);
    std::sort(got.begin(), got.end());
    // Counts reports that hold both texts, so a result of 1 ties the command to its own reason
    // whatever the order of arrival.
    auto mentions = [&](const std::string& a, const std::string& b) {
        return std::count_if(got.begin(), got.end(), [&](const std::string& r) {
            return r.find(a) != std::string::npos && r.find(b) != std::string::npos;
        });
    };
    EXPECT_EQ(mentions(missing, "実行できません"), 1);
    EXPECT_EQ(mentions("false", "終了コード 1"), 1);
    EXPECT_EQ(mentions("exit 7", "終了コード 7"), 1);
    EXPECT_EQ(mentions("say 'open", "実行できません"), 1);
    runner.Run("", {});   // an empty command runs nothing and says nothing
    EXPECT_TRUE(runner.WaitIdle(1000));
    EXPECT_EQ(Reports().size(), 4u);
}

}  // namespace
