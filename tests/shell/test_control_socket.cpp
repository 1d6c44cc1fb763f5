// The command line's control of a running copy (--arm, --disarm, --status), on the real
// executable in child processes with the demo camera and a runtime folder of the test's own.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture_devices.h"
#include "control_socket.h"
#include "program_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAnswerDeadlineMs = 60000;   // the child's start under a sanitizer on a busy machine
constexpr uid_t kOtherUser = 65534;        // nobody

// status holds the raw wait status, and stays empty when fork failed or the program was killed at
// the deadline, so a hang can't pass for an exit code.
struct Outcome {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as empty, because an iterator on a failed stream equals the
// end iterator at once.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the executable with arguments and the environment's entries over the test's own (an
// entry "NAME" alone removes NAME); its output and errors apart.
Outcome RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    static int counter = 0;
    // The process id keeps test processes running side by side apart, and the counter does the
    // same for successive calls within one of them.
    const std::string base = (fs::temp_directory_path() / ("suvane-control-" + std::to_string(::getpid()) + "-" +
                                                            std::to_string(++counter)))
                                 .string();
    const std::string outPath = base + ".out", errPath = base + ".err";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& o : environment) {
        // The "=" is part of the prefix, so XDG_RUNTIME_DIR doesn't also remove a longer name that
        // begins with it. An entry without "=" takes this path too: find gives npos, substr keeps
        // the whole name, its old value goes and nothing is pushed back.
        const std::string name = o.substr(0, o.find('=')) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (o.find('=') != std::string::npos)
            env.push_back(o);
    }
    // These arrays point into the strings of env and args, so neither vector may change or go away
    // before execve. They are built before the fork, which leaves the child nothing but system
    // calls to make.
    std::vector<char*> envp, argv;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {SUVANE_EXE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0 && err >= 0) {
            dup2(out, 1);
            dup2(err, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test, which would otherwise run or be written a second time.
        _exit(127);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs);
    // After a failed fork pid is -1: the loop is skipped and status stays empty. WNOHANG keeps
    // waitpid from blocking, so the deadline below is looked at about every 10 ms.
    while (pid > 0) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            outcome.status = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The second wait collects the killed child, so no zombie is left and the output files
            // have no writer when they are read.
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.out = ReadAll(outPath);
    outcome.err = ReadAll(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return outcome;
}

// Just the runtime folder is replaced in the environment; everything else comes from the test's
// own, so client and running copy meet in the same folder.
Outcome Control(const std::string& option, const std::string& profile, const RuntimeFolder& runtime)
{
    return RunProgram({"--profile", profile, option}, {runtime.Env()});
}

// The running copy's answer to --status, once it answers (it listens once its window is up).
Outcome WaitForStatus(ProgramProcess& program, const std::string& profile, const RuntimeFolder& runtime)
{
    // The caller must check the result: it is the last failed attempt if the deadline passes, or
    // an empty Outcome if the program ended before the first try. An attempt begun shortly before
    // the deadline still has RunProgram's own 60 s.
    Outcome last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs);
    while (program.Running() && std::chrono::steady_clock::now() < deadline) {
        last = Control("--status", profile, runtime);
        if (ExitedWith(last.status, 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

// The checks don't stop the caller. Text that fails to parse yields an empty object, whose
// value("armed") is undefined and so equals neither true nor false, and the caller's own
// comparison fails as well.
QJsonObject StatusOf(const Outcome& outcome)
{
    EXPECT_TRUE(ExitedWith(outcome.status, 0)) << DescribeStatus(outcome.status) << "\n" << outcome.err;
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    EXPECT_EQ(outcome.out.back(), '\n') << outcome.out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(outcome.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << outcome.out;
    return doc.object();
}

// Sends raw bytes to the socket at path and returns what comes back before it closes.
std::optional<std::string> RawRequest(const std::string& path, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // No value means that no connection was made, while an empty string means connected but
        // unanswered. The tests rely on telling the two apart.
        return std::nullopt;
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    // An answer may arrive in several pieces, so reading goes on until recv reports the close (0)
    // or an error (negative). The poll limit applies to each wait, not to the whole answer.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kAnswerDeadlineMs) <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(ControlSocket, ArmDisarmAndStatusReachTheRunningCopy)
{
    RuntimeFolder runtime;
    ProgramFolder folder;
    ProgramProcess program(folder, {{runtime.Env()}});
    ASSERT_TRUE(program.Started());
    // The copy listens some time after its process starts, so a request sent right away could find
    // no socket.
    const Outcome first = WaitForStatus(program, folder.Profile(), runtime);
    const QJsonObject state = StatusOf(first);
    EXPECT_EQ(state.value("armed"), QJsonValue(true)) << first.out;
    EXPECT_EQ(state.value("camera").toString().toStdWString(), kDemoCameraName) << first.out;
    EXPECT_TRUE(state.value("event").isBool()) << first.out;
    // A missing key would be undefined and fail here: the decoder has to be present, as an empty
    // string.
    EXPECT_EQ(state.value("decoder"), QJsonValue(QString())) << "the demo camera's pictures are raw: " << first.out;

    // Each request, then the state --status reads back and the profile keeps.
    struct Step {
        const char* option;
        bool armed;
    };
    // The repeated --disarm shows that asking for the state already held succeeds and changes
    // nothing. The last step leaves the copy disarmed, which the raw requests below count on.
    for (const Step& step : {Step{"--disarm", false}, Step{"--disarm", false}, Step{"--arm", true}, Step{"--disarm", false}}) {
        const Outcome done = Control(step.option, folder.Profile(), runtime);
        EXPECT_TRUE(ExitedWith(done.status, 0)) << step.option << ": " << DescribeStatus(done.status) << "\n" << done.err;
        EXPECT_EQ(done.out, "") << step.option;
        const Outcome read = Control("--status", folder.Profile(), runtime);
        EXPECT_EQ(StatusOf(read).value("armed"), QJsonValue(step.armed)) << step.option << ": " << read.out;
        // The profile is read while the copy still runs, so the new state has to be written when
        // the request is handled, not at the close.
        EXPECT_NE(ReadAll(folder.Profile()).find(step.armed ? "Armed=1" : "Armed=0"), std::string::npos)
            << step.option << ":\n" << ReadAll(folder.Profile());
    }

    // The socket: the user's alone, and a request is one short line.
    const std::string socket = ControlSocketPath(runtime.Dir(), folder.Profile());
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0) << socket;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct Raw {
        std::string bytes;
        std::string answerStart;   // empty: closed unanswered
    };
    // In order: a valid request, an unknown word, a line of 200 letters and its newline, and a
    // request without its newline. The last is "arm" on a disarmed copy on purpose: if the
    // fragment were obeyed, the state would visibly change.
    const Raw raws[] = {
        {"status\n", "{\"armed\":false,"},
        {"launch\n", "{\"error\":"},
        {std::string(200, 'a') + "\n", ""},
        {"arm", ""},   // never ended: cut after a while
    };
    for (const Raw& raw : raws) {
        const std::optional<std::string> answer = RawRequest(socket, raw.bytes);
        ASSERT_TRUE(answer) << raw.bytes;
        // rfind(start, 0) == 0 tests for a prefix, and an empty prefix matches any answer, so the
        // unanswered cases need a comparison of their own.
        if (raw.answerStart.empty())
            EXPECT_EQ(*answer, "") << raw.bytes;
        else
            EXPECT_EQ(answer->rfind(raw.answerStart, 0), 0u) << raw.bytes << " -> " << *answer;
    }
    EXPECT_EQ(StatusOf(Control("--status", folder.Profile(), runtime)).value("armed"), QJsonValue(false))
        << "a request cut short changes nothing";
    EXPECT_TRUE(program.Running()) << program.Output();
}

// The status tells whether an event runs.
TEST(ControlSocket, StatusTellsTheRunningEvent)
{
    RuntimeFolder runtime;
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    // The temporary stream is closed at the end of this statement, so the settings are in the file
    // before the program starts and reads them.
    std::ofstream(folder.Profile()) << "[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\n"
                                       "CaptureTime=60\nAutoCaptDir=" + clips.string() + "\n";
    ProgramProcess program(folder, {{runtime.Env()}});
    ASSERT_TRUE(ExitedWith(WaitForStatus(program, folder.Profile(), runtime).status, 0)) << program.Output();
    bool event = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerDeadlineMs);
    // One look isn't enough, since the event begins at some point after the copy first answers.
    // Testing Running() ends the wait early if the program dies.
    while (!event && program.Running() && std::chrono::steady_clock::now() < deadline) {
        event = StatusOf(Control("--status", folder.Profile(), runtime)).value("event") == QJsonValue(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(event) << "no event while the demo camera's objects record: " << program.Output();
}

// Without a copy of that profile, each request ends with 1 and says why; a copy of another
// profile is never reached, nor changed.
TEST(ControlSocket, NoCopyOfTheProfileGivesOne)
{
    // runtime holds the live copy's socket; open is a second folder whose mode is widened so that
    // the command line refuses it.
    RuntimeFolder runtime, open;
    ::chmod(open.Dir().c_str(), 0755);
    ProgramFolder running, other;
    ProgramProcess program(running, {{runtime.Env()}});
    ASSERT_TRUE(ExitedWith(WaitForStatus(program, running.Profile(), runtime).status, 0)) << program.Output();

    struct Case {
        std::vector<std::string> environment;
        std::string profile;
        std::string says;
    };
    // The first two cases use the right folder with a profile no copy runs. The other three name
    // the running profile but spoil the folder: variable removed, mode 0755, and a path that is
    // the profile file itself. They must fail although a copy of that profile is running.
    const Case cases[] = {
        {{runtime.Env()}, other.Profile(), "no copy of Suvane runs with the profile " + other.Profile()},
        {{runtime.Env()}, other / "never.ini", "no copy of Suvane runs"},
        {{"XDG_RUNTIME_DIR"}, running.Profile(), "XDG_RUNTIME_DIR is not set"},
        {{open.Env()}, running.Profile(), "is not of mode 0700"},
        {{"XDG_RUNTIME_DIR=" + running.Profile()}, running.Profile(), "is not a folder"},
    };
    for (const Case& c : cases)
        for (const char* option : {"--status", "--disarm", "--arm"}) {
            // The option stands before --profile here and after it in Control, so both orders are
            // covered.
            const Outcome outcome = RunProgram({option, "--profile", c.profile}, c.environment);
            EXPECT_TRUE(ExitedWith(outcome.status, 1)) << option << " " << c.says << ": " << DescribeStatus(outcome.status);
            EXPECT_EQ(outcome.out, "") << option << " " << c.says;
            EXPECT_NE(outcome.err.find(c.says), std::string::npos) << option << ": " << outcome.err;
        }
    EXPECT_EQ(StatusOf(Control("--status", running.Profile(), runtime)).value("armed"), QJsonValue(true))
        << "the copy of another profile was disarmed";
}

// An argument that is neither the program's nor one of Qt's is a typing error: it ends with 2
// and the usage, and no copy starts (nor answers --status afterwards).
TEST(ControlSocket, UnknownArgumentStartsNoCopy)
{
    RuntimeFolder runtime;
    ProgramFolder folder;
    // The wrong argument is last in both cases, which lets the checks use args.back(). In the
    // second, -platform and its value belong to Qt and must be accepted, leaving "stray" as the
    // one complained of.
    const std::vector<std::vector<std::string>> cases = {
        {"--profile", folder.Profile(), "--stauts"},
        {"-platform", "offscreen", "--profile", folder.Profile(), "stray"},
    };
    for (const std::vector<std::string>& args : cases) {
        // Should a copy start after all, it needs no display; it would run until the deadline and
        // return no status, failing the check for 2.
        const Outcome outcome = RunProgram(args, {runtime.Env(), "QT_QPA_PLATFORM=offscreen"});
        EXPECT_TRUE(ExitedWith(outcome.status, 2)) << args.back() << ": " << DescribeStatus(outcome.status) << outcome.err;
        EXPECT_NE(outcome.err.find("suvane: unknown argument: " + args.back() + "\n"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("usage: "), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(ExitedWith(Control("--status", folder.Profile(), runtime).status, 1));
}

// A process of another user gets no answer from the copy, even where the folder's and the
// socket's modes were opened; and the command line believes no socket another user listens on.
TEST(ControlSocket, OnlyTheSameUserOnBothEnds)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    RuntimeFolder runtime;
    ProgramFolder folder;
    ProgramProcess program(folder, {{runtime.Env()}});
    ASSERT_TRUE(ExitedWith(WaitForStatus(program, folder.Profile(), runtime).status, 0)) << program.Output();
    const std::string socket = ControlSocketPath(runtime.Dir(), folder.Profile());

    // With the modes at 0700 and 0600 the other user's connect would already fail and the child
    // would end with 2. Opening them lets the connection through, so what is tested is the copy's
    // own refusal.
    ASSERT_EQ(::chmod(runtime.Dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    const pid_t intruder = fork();
    // The group changes before the user, because a process that has given up root may no longer
    // change its group. Exit code 3 means that the change itself failed.
    if (intruder == 0) {
        // 0: connected and closed unanswered; 1: answered; 2: could not connect.
        if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            _exit(3);
        const std::optional<std::string> answer = RawRequest(socket, "disarm\n");
        _exit(!answer ? 2 : answer->empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(intruder, &status, 0), intruder);
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
    // The command line refuses a runtime folder that isn't 0700, so the mode must be restored
    // before --status can work again.
    ASSERT_EQ(::chmod(runtime.Dir().c_str(), 0700), 0);
    EXPECT_EQ(StatusOf(Control("--status", folder.Profile(), runtime)).value("armed"), QJsonValue(true));

    // Another user's process listening where the control socket of a profile would be.
    ProgramFolder otherProfile;
    const std::string fake = ControlSocketPath(runtime.Dir(), otherProfile.Profile());
    // The child writes one byte once it listens, so the client below can't run too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = fork();
    if (impostor == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", fake.c_str());
        // The order matters. bind comes first, while still root, because the other user can't
        // create a file in the 0700 folder. listen comes after the change of user, because Linux
        // reports to a connecting client the credentials the listener had when it called listen.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::listen(fd, 4) != 0)
            _exit(3);
        (void)!::write(ready[1], "r", 1);
        // A well-formed status: a client that believed it would print it and end with 0, which the
        // checks below would catch.
        static const char kAnswer[] = "{\"armed\":true,\"camera\":\"fake\",\"event\":false}\n";
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0) {
                (void)!::write(client, kAnswer, sizeof kAnswer - 1);
                ::close(client);
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child ends early this read returns 0 and
    // the test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const Outcome outcome = Control("--status", otherProfile.Profile(), runtime);
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
    EXPECT_TRUE(ExitedWith(outcome.status, 1)) << DescribeStatus(outcome.status);
    EXPECT_EQ(outcome.out, "");
    // Exit code 1 also stands for finding no copy, so the message is what proves that the refusal
    // was about the user.
    EXPECT_NE(outcome.err.find("another user"), std::string::npos) << outcome.err;
}

}  // namespace
