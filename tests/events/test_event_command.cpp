// The event commands: split into words without a shell, placeholders replaced inside words,
// run in the background with no descriptor but 0, 1 and 2, reaped by one watcher, bounded in
// number, ended with what they started when the runner finishes, and a command that cannot
// run, fails or is skipped reported once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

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
    const CommandValues v{"/rec/my clip \"1\"'; rm -rf ~.avi", "/rec/a b.jpg", "2025-12-22T10:40:00.123+01:00", "3",
                          "/rec/now %f.avi.part", "玄関 %n 'cam'", "camera-covered"};
    const std::pair<const char*, std::string> cases[] = {
        {"%c", v.camera},
        {"%c:%k", v.camera + ":" + v.kind},
        {"camera=%c;%n", "camera=" + v.camera + ";" + v.peakObjects},
        {"%f", v.clipPath},
        {"%F", v.writingPath},
        {"%f|%F", v.clipPath + "|" + v.writingPath},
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
        return [this](const std::string&, const std::string& message) {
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
                               (dir / "pic ture.jpg").string(), "2025-12-22T10:40:00.123+01:00", "3",
                               (dir / "now ' $(touch x).avi.part").string()};
    runner.Run("'" + script.string() + "' %f --picture=%p \"at %t\" %n %F", values);
    ASSERT_TRUE(runner.WaitIdle(20000));
    EXPECT_EQ(Args(), (std::vector<std::string>{values.clipPath, "--picture=" + values.picturePath,
                                                "at " + values.startTime, "3", values.writingPath}));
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

// What /proc says of a process: its state letter and process group; state 0 when it is gone.
struct ProcInfo {
    char state = 0;
    int group = 0;
};
ProcInfo InfoOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(close + 1));
    ProcInfo info;
    int parent = 0;
    rest >> info.state >> parent >> info.group;
    return info;
}
bool Gone(int pid)
{
    const char state = InfoOf(pid).state;
    return state == 0 || state == 'Z' || state == 'X';   // a zombie left to init is gone too
}
// Every process of the process group.
std::vector<int> GroupMembers(int group)
{
    std::vector<int> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        const ProcInfo info = InfoOf(pid);
        if (info.group == group && info.state != 'Z')
            members.push_back(pid);
    }
    return members;
}
std::set<std::string> Descriptors(int pid)
{
    std::set<std::string> fds;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        fds.insert(entry.path().filename().string());
    return fds;
}
size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
// Threads of this process with the given name. A sanitizer may start a thread of its own with
// the first thread the program creates, so a bare count of threads proves little; the runner's
// watcher names itself as soon as it runs.
size_t ThreadsNamed(const std::string& name)
{
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name)
            ++n;
    }
    return n;
}

TEST_F(CommandRunnerTest, CommandSeesOnlyStandardInputOutputAndErrorOnDevNull)
{
    // Descriptors of this process that a plain fork and exec would hand on: a file, a socket
    // pair, a pipe, none of them close-on-exec.
    const int file = ::open(script.c_str(), O_RDONLY);
    int sockets[2], pipeEnds[2];
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::pipe(pipeEnds), 0);

    CommandRunner runner(Recorder());
    runner.Run("sleep 30", {});
    const std::vector<int> pids = runner.Running();
    ASSERT_EQ(pids.size(), 1u);
    const int pid = pids[0];
    // Asleep in sleep itself, past its loader.
    ASSERT_TRUE(WaitUntilPlain([&] { return InfoOf(pid).state == 'S'; }, 20000));
    EXPECT_EQ(Descriptors(pid), (std::set<std::string>{"0", "1", "2"}));
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null") << fd;
    EXPECT_EQ(InfoOf(pid).group, pid) << "a process group (and session) of its own";

    for (int fd : {file, sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]})
        ::close(fd);
}

TEST_F(CommandRunnerTest, OneWatcherForEveryCommandAndTheSurplusSkippedAndToldOncePerText)
{
    constexpr int kLimit = 3;
    CommandRunner runner(Recorder(), kLimit);
    EXPECT_EQ(ThreadsNamed("suvane-commands"), 0u) << "no watcher before the first command";
    // The first command starts the watcher (and, under a sanitizer, perhaps the sanitizer's own
    // thread); no later command adds a thread.
    runner.Run("sleep 30", {});
    ASSERT_TRUE(WaitUntilPlain([] { return ThreadsNamed("suvane-commands") >= 1; }, 20000));
    const size_t threadsWithWatcher = ThreadCount();
    // The bound holds per command text: one that never ends leaves the others their places.
    for (int i = 1; i < 5; ++i)
        runner.Run("sleep 30", {});
    for (int i = 0; i < 4; ++i)
        runner.Run("sleep 31", {});
    EXPECT_EQ(runner.Running().size(), static_cast<size_t>(2 * kLimit));
    EXPECT_EQ(ThreadCount(), threadsWithWatcher) << "one watcher, however many commands run";
    EXPECT_EQ(ThreadsNamed("suvane-commands"), 1u);
    std::vector<std::string> got = Reports();
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], CommandSkippedText("sleep 30", kLimit));
    EXPECT_EQ(got[1], CommandSkippedText("sleep 31", kLimit));

    // A place freed by a command that ended is taken again.
    const int first = runner.Running()[0];
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(WaitUntilPlain([&] { return runner.Running().size() == 2 * kLimit - 1; }, 20000));
    runner.Run("sleep 30", {});
    EXPECT_EQ(runner.Running().size(), static_cast<size_t>(2 * kLimit));
    EXPECT_EQ(Reports().size(), 3u) << "the command ended by a signal is a failure, told once";
    EXPECT_EQ(ThreadCount(), threadsWithWatcher);
    EXPECT_EQ(ThreadsNamed("suvane-commands"), 1u);
}

TEST_F(CommandRunnerTest, AtTheEndCommandsEndWithEverythingTheyStarted)
{
    const std::string done = (dir / "done").string();
    struct Case {
        const char* what;
        std::string command;
        size_t processes;   // in the command's group once it runs
    };
    const Case cases[] = {
        {"ends on SIGTERM", "sleep 30", 1},
        {"with a process of its own", "sh -c 'sleep 30 & sleep 31; wait'", 3},
        {"ignoring SIGTERM", "sh -c 'trap \"\" TERM; sleep 30 & sleep 31; wait'", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> group;
        {
            CommandRunner runner(Recorder());
            runner.Run(c.command, {});
            ASSERT_EQ(runner.Running().size(), 1u);
            const int leader = runner.Running()[0];
            ASSERT_TRUE(WaitUntilPlain([&] { return GroupMembers(leader).size() == c.processes; }, 20000));
            group = GroupMembers(leader);
            // A short command started at the end still gets its time to finish.
            runner.Run("touch '" + done + "'", {});
            runner.Finish();
            EXPECT_TRUE(runner.Running().empty());
            runner.Run("sleep 33", {});   // nothing starts after the end
            EXPECT_TRUE(runner.Running().empty());
        }
        for (int pid : group)
            EXPECT_TRUE(WaitUntilPlain([&] { return Gone(pid); }, 20000)) << pid;
        EXPECT_TRUE(fs::exists(done));
        fs::remove(done);
    }
    EXPECT_TRUE(Reports().empty()) << "what the end stops is no failure";
}

}  // namespace
