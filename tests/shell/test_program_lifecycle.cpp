// The end of the program as a user's machine brings it about, on the real executable in a child
// process with the demo camera: a signal of the session or the terminal, the X server going
// away, a file size limit, and two copies closed at the same moment. In each case the clip
// being recorded must be finished (ffprobe reads its duration) and the process must end well.
#include <gtest/gtest.h>

#include <poll.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "avi_probe.h"
#include "clip_folder.h"
#include "event_log.h"
#include "lock_names.h"
#include "named_mutex.h"
#include "probe_process.h"
#include "profile_file.h"
#include "program_places.h"
#include "program_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitDeadlineMs = 20000;   // generous: the machine may be busy

// A profile that starts a long automatic recording as soon as the demo scene moves.
std::string RecordingProfile(const std::string& clips, int seconds = 60)
{
    return "[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=" + std::to_string(seconds) +
           "\nAutoCaptDir=" + clips + "\n";
}

template <class F>
bool PollUntil(F done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The largest clip in dir, also one still being written (under its unfinished name).
uintmax_t LargestClip(const fs::path& dir)
{
    uintmax_t largest = 0;
    std::vector<fs::path> clips = Clips(dir);
    std::error_code listError;
    for (const auto& entry : fs::directory_iterator(dir, listError))
        if (entry.path().extension() == ".part" && entry.path().stem().extension() == ".avi")
            clips.push_back(entry.path());
    for (const fs::path& clip : clips) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(clip, ec);
        if (!ec)
            largest = std::max(largest, size);
    }
    return largest;
}

// Waits until a clip of at least `bytes` is being written; false when the child ended first.
bool WaitForClipOf(ProgramProcess& program, const fs::path& dir, uintmax_t bytes)
{
    PollUntil([&] { return !program.Running() || LargestClip(dir) >= bytes; }, 30000);
    return program.Running() && LargestClip(dir) >= bytes;
}

// Every clip in dir has its event line, and every line names a clip in dir.
void ExpectEveryClipLogged(const fs::path& dir)
{
    std::set<std::string> onDisk, logged;
    for (const fs::path& clip : Clips(dir))
        onDisk.insert(clip.filename().string());
    for (const EventRecord& e : ReadEventLog(EventLogPath(dir.string())))
        EXPECT_TRUE(logged.insert(e.clip).second) << "logged twice: " << e.clip;
    EXPECT_EQ(logged, onDisk);
}

void ExpectFinishedClip(const fs::path& dir)
{
    const std::vector<fs::path> clips = Clips(dir);
    ASSERT_EQ(clips.size(), 1u);
    const AviProbe probe = ProbeAvi(clips[0].string());
    EXPECT_TRUE(probe.readable) << probe.output;
    EXPECT_GT(probe.duration, 0.0) << "the clip has no index: " << probe.output;
    EXPECT_GT(probe.frames, 0) << probe.output;
}

struct SignalCase {
    int number;
    const char* name;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgramSignal : public ::testing::TestWithParam<SignalCase> {};

// A logout, a shutdown, Ctrl+C or `systemctl stop` ends the program as its close box does.
TEST_P(ProgramSignal, EndsTheProgramAsACloseOfTheWindow)
{
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    std::ofstream(folder.Profile()) << RecordingProfile(clips.string());
    ProgramProcess program(folder);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForClipOf(program, clips, 40000)) << DescribeStatus(program.WaitExit(0)) << "\n" << program.Output();

    ASSERT_TRUE(program.Signal(GetParam().number));
    const auto status = program.WaitExit(kExitDeadlineMs);
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << program.Output();
    ExpectFinishedClip(clips);
    const ProfileFile profile(folder.Profile());
    EXPECT_NE(profile.GetInt("Window", "X", INT32_MIN), INT32_MIN) << "the window position was not saved";
    EXPECT_NE(profile.GetInt("Window", "Y", INT32_MIN), INT32_MIN);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& test) { return std::string(test.param.name); });

// A file size limit makes the clip's next write fail as on a full disk; the program goes on
// and still ends well.
TEST(ProgramEnd, FileSizeLimitIsHandledLikeAFullDisk)
{
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    std::ofstream(folder.Profile()) << RecordingProfile(clips.string());
    constexpr rlim_t kLimit = 256 * 1024;
    ProgramOptions options;
    options.fileSizeLimit = kLimit;
    ProgramProcess program(folder, options);
    ASSERT_TRUE(program.Started());
    // The clip grows to the limit, and the write past it fails. A clip cut there may be
    // repaired (made shorter) at once, so what counts is the largest size seen, or a clip that
    // has stopped growing.
    uintmax_t largest = 0, last = 0;
    auto lastChange = std::chrono::steady_clock::now();
    PollUntil(
        [&] {
            const uintmax_t size = LargestClip(clips);
            largest = std::max(largest, size);
            if (size != last) {
                last = size;
                lastChange = std::chrono::steady_clock::now();
            }
            return !program.Running() || largest >= kLimit ||
                   (size > 0 && std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(3));
        },
        60000);
    ASSERT_TRUE(program.Running()) << "ended by the file size limit: " << DescribeStatus(program.WaitExit(0)) << "\n"
                                   << program.Output();
    EXPECT_LE(largest, kLimit);
    // Still there a moment after the failed write.
    EXPECT_FALSE(program.WaitExit(1000)) << DescribeStatus(program.WaitExit(0)) << "\n" << program.Output();

    ASSERT_TRUE(program.Signal(SIGTERM));
    const auto status = program.WaitExit(kExitDeadlineMs);
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << program.Output();
}

// A second copy of the program that shares the locks holds the frame lock, as it does while its
// settings dialog is open (or while it is stopped), at the moment this copy is closed: the close
// must not wait for it. A probe process stands in for the second copy (two copies on one
// camera and profile no longer both watch); rounds with the hold taken before the close and
// right at it.
TEST(ProgramEnd, CloseDoesNotWaitForALockAnotherCopyHolds)
{
    for (const bool holdFirst : {true, false}) {
        SCOPED_TRACE(holdFirst ? "held before the close" : "taken at the close");
        ProgramFolder folder;
        const fs::path clips = folder / "clips";
        fs::create_directory(clips);
        std::ofstream(folder.Profile()) << RecordingProfile(clips.string());
        const std::string lockName = LockNameForProfile(kFrameMutexName, folder.Profile());
        ProgramProcess program(folder);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitForClipOf(program, clips, 20000)) << DescribeStatus(program.WaitExit(0)) << "\n"
                                                          << program.Output();

        std::optional<ProbeProcess> holder;
        if (holdFirst) {
            holder.emplace(std::vector<std::string>{KERNEL_PROBE, "hold", lockName, "1"});
            ASSERT_EQ(holder->ReadLine(), "held 0");
        }
        ASSERT_TRUE(program.Signal(SIGTERM));
        if (!holdFirst) {
            holder.emplace(std::vector<std::string>{KERNEL_PROBE, "hold", lockName, "1"});
            ASSERT_EQ(holder->ReadLine(), "held 0");
        }
        const auto status = program.WaitExit(kExitDeadlineMs);
        EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << program.Output();
        holder->WriteLine("release");
        EXPECT_EQ(holder->ReadLine(), "released");
        ExpectFinishedClip(clips);
        NamedMutex::RemoveName(lockName);
    }
}

// A profile beside the executable that is not a regular file (a FIFO without a writer would
// block the start for ever; the devices would pass for an empty or endless profile): where
// nobody can see a message box, the program says so on standard error and ends with status 2.
TEST(ProgramStart, ProfileThatIsNotAFileIsRefusedWithoutBlocking)
{
    ProgramFolder folder;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "is not a regular file"},
        {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
        {"link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, "is not a regular file"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a directory"},
    };
    ProgramOptions options;
    options.copyBesideProfile = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder.Profile());
        c.make(folder.Profile());
        ProgramProcess program(folder, options);
        ASSERT_TRUE(program.Started());
        const auto status = program.WaitExit(kExitDeadlineMs);
        EXPECT_TRUE(ExitedWith(status, 2)) << DescribeStatus(status) << "\n" << program.Output();
        EXPECT_NE(program.Output().find("suvane: the profile " + folder.Profile() + " " + c.reason), std::string::npos)
            << program.Output();
    }
}

// An X server of the test's own, killed at will. Xvfb picks a free display number itself and
// tells it, so tests that run side by side never race for the same one.
class XServer {
public:
    XServer()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        const std::string fd = std::to_string(ready[1]);
        m_pid = fork();
        if (m_pid == 0) {
            fcntl(ready[1], F_SETFD, 0);   // the one descriptor Xvfb keeps
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-displayfd", fd.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes the display's number, and a line end, once it takes connections.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ready[0], POLLIN, 0};
            char chunk[16];
            ssize_t n = 0;
            if (poll(&p, 1, 1000) != 1 || (n = read(ready[0], chunk, sizeof chunk)) <= 0) {
                if (n < 0 || (p.revents & (POLLHUP | POLLERR)))
                    break;
                continue;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
        close(ready[0]);
        if (text.find('\n') != std::string::npos && !text.empty() && text[0] >= '0' && text[0] <= '9')
            m_display = std::stoi(text);
        else
            Kill();
    }
    ~XServer() { Kill(); }

    // ":N", or empty when no server could be started.
    std::string Display() const { return m_display < 0 ? std::string() : ":" + std::to_string(m_display); }
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_display = -1;
};

// The session ends: the X server goes away while a clip is being recorded. Qt ends the process
// at once, and the clip must be finished before it does.
TEST(ProgramEnd, XServerGoneFinishesTheRecording)
{
    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb could not be started";
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    std::ofstream(folder.Profile()) << RecordingProfile(clips.string());
    ProgramOptions options;
    options.environment = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.Display()};
    ProgramProcess program(folder, options);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForClipOf(program, clips, 40000)) << DescribeStatus(program.WaitExit(0)) << "\n" << program.Output();

    server.Kill();
    const auto status = program.WaitExit(kExitDeadlineMs);
    ASSERT_TRUE(status) << "still running without its X server";
    EXPECT_TRUE(WIFEXITED(*status)) << DescribeStatus(status) << "\n" << program.Output();
    ExpectFinishedClip(clips);
    EXPECT_NE(ProfileFile(folder.Profile()).GetInt("Window", "X", INT32_MIN), INT32_MIN);
    // The clip is in the event list, with its picture.
    ExpectEveryClipLogged(clips);
    for (const EventRecord& e : ReadEventLog(EventLogPath(clips.string())))
        EXPECT_TRUE(fs::is_regular_file(clips / e.picture)) << e.picture;
}

// A clip that a kill left unfinished is repaired at the next start, and its event, which the
// kill took, is logged then from what the clip holds.
TEST(ProgramEnd, ClipRepairedAfterAKillIsInTheEventList)
{
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    std::ofstream(folder.Profile()) << RecordingProfile(clips.string());
    {
        ProgramProcess program(folder);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(WaitForClipOf(program, clips, 40000)) << DescribeStatus(program.WaitExit(0)) << "\n"
                                                          << program.Output();
        ASSERT_TRUE(program.Signal(SIGKILL));
        ASSERT_TRUE(program.WaitExit(kExitDeadlineMs));
    }
    ASSERT_TRUE(Clips(clips).empty()) << "the kill left the clip unfinished";
    ASSERT_TRUE(ReadEventLog(EventLogPath(clips.string())).empty());

    ProgramProcess again(folder);
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(PollUntil([&] { return !ReadEventLog(EventLogPath(clips.string())).empty(); }, 30000))
        << "no event for the repaired clip\n" << again.Output();
    ASSERT_TRUE(again.Signal(SIGTERM));
    EXPECT_TRUE(ExitedWith(again.WaitExit(kExitDeadlineMs), 0)) << again.Output();

    const std::vector<EventRecord> events = ReadEventLog(EventLogPath(clips.string()));
    ExpectEveryClipLogged(clips);
    ASSERT_FALSE(events.empty());
    const EventRecord& repaired = events.front();
    const AviProbe probe = ProbeAvi((clips / repaired.clip).string());
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_NEAR(ClipLengthMs(repaired) / 1000.0, probe.duration, 1.5) << "its end is when it was last written";
    EXPECT_EQ(repaired.trigger, EventTrigger::ObjectCount);
    EXPECT_EQ(repaired.threshold, 1);
}

// On a full disk (a file size limit too small for a clip's first picture) every clip fails and
// is removed: no event is logged for any of them.
TEST(ProgramEnd, FullDiskLogsNoEventForAClipNeverWritten)
{
    ProgramFolder folder;
    const fs::path clips = folder / "clips";
    fs::create_directory(clips);
    std::ofstream(folder.Profile()) << RecordingProfile(clips.string(), 1);
    ProgramOptions options;
    options.fileSizeLimit = 4096;
    ProgramProcess program(folder, options);
    ASSERT_TRUE(program.Started());
    // Clips are tried (and fail) one after the other: three seen come and go.
    std::set<std::string> tried;
    std::string current;
    PollUntil(
        [&] {
            std::string now;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(clips, ec))
                if (entry.path().extension() == ".part")
                    now = entry.path().filename().string();
            if (!now.empty())
                tried.insert(now);
            const bool ended = !current.empty() && now != current;
            current = now;
            return !program.Running() || (tried.size() >= 3 && ended);
        },
        60000);
    ASSERT_TRUE(program.Running()) << DescribeStatus(program.WaitExit(0)) << "\n" << program.Output();
    EXPECT_GE(tried.size(), 3u);
    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_TRUE(ExitedWith(program.WaitExit(kExitDeadlineMs), 0)) << program.Output();
    EXPECT_TRUE(Clips(clips).empty()) << "a clip was written after all";
    const std::vector<EventRecord> events = ReadEventLog(EventLogPath(clips.string()));
    for (const EventRecord& e : events)
        ADD_FAILURE() << "an event for a clip never written: " << e.clip;
}

// Whether the process shows a window on the X server (xdotool asks the server).
bool ShowsAWindow(const std::string& display, pid_t pid)
{
    const std::string command =
        "DISPLAY=" + display + " xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return false;
    char line[64];
    const bool any = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    return any;
}

// A FIFO named as the video file to watch is refused without being opened (an open would wait
// for a writer for ever), and the first connection runs beside the window anyway: the window
// comes, and SIGTERM ends the program as its close box does.
TEST(ProgramStart, AFifoAsTheCameraSourceNeitherBlocksTheWindowNorTheEnd)
{
    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb could not be started";
    ProgramFolder folder;
    const std::string fifo = folder / "camera.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(folder.Profile()) << "[Config]\nCamera=pipe\n[Sources]\nCount=1\nName0=pipe\nUri0=" << fifo << "\n";
    ProgramOptions options;
    options.environment = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + server.Display()};
    ProgramProcess program(folder, options);
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(PollUntil([&] { return !program.Running() || ShowsAWindow(server.Display(), program.Pid()); }, 30000));
    ASSERT_TRUE(program.Running()) << DescribeStatus(program.WaitExit(0)) << "\n" << program.Output();
    ASSERT_TRUE(ShowsAWindow(server.Display(), program.Pid())) << "no window\n" << program.Output();

    ASSERT_TRUE(program.Signal(SIGTERM));
    const auto status = program.WaitExit(kExitDeadlineMs);
    EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status) << "\n" << program.Output();
    EXPECT_NE(ProfileFile(folder.Profile()).GetInt("Window", "X", INT32_MIN), INT32_MIN);
}

}  // namespace
