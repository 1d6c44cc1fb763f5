// The suvane-replay executable: its lines on standard output, its errors and exit codes, and
// the clips it writes, read back by ffprobe.
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "event_log.h"
#include "red_lines.h"
#include "replay.h"
#include "replay_fixture.h"

using namespace replay_test;

namespace {

const std::string kExe = SUVANE_REPLAY_EXE;

RunResult Replay(const std::string& args, const TempDir& dir) { return RunCommand(Quote(kExe) + " " + args, dir); }

const std::regex kPassLine(
    R"(\{"pass":\d+,"frame":\d+,"tick":\d+,"movingCells":\d+,"rate":\d+,"objects":\[((\{"box":\[\d+,\d+,\d+,\d+\],"cells":\d+,"center":\[-?\d+,-?\d+\]\}),?)*\],"alarm":(true|false),"record":(true|false)\})");
const std::regex kTracePassLine(
    R"(\{"pass":\d+,"frame":\d+,"tick":\d+,"movingCells":\d+,"rate":\d+,"objects":\[((\{"box":\[\d+,\d+,\d+,\d+\],"cells":\d+,"center":\[-?\d+,-?\d+\],"trace":\[\d+,\d+,\d+,\d+\],"bestSum":\d+\}),?)*\],"alarm":(true|false),"record":(true|false)\})");
const std::regex kSummaryLine(
    R"(\{"summary":\{"frames":(\d+),"passes":(\d+),"alarms":(\d+),"recordings":(\d+),"clips":(\d+),"footageMs":(\d+),"wallMs":\d+\}\})");

TEST(ReplayCli, LinesPerPassThenTheSummary)
{
    TempDir dir;
    const std::string video = dir / "clip.avi";
    const std::string profile = dir / "Suvane.ini";
    WriteDemoAvi(video, Footage{96, 72, 45, 15, 1, Codec::Mjpeg, 0});
    for (bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "Trace 1" : "Trace 0");
        WriteText(profile, std::string("[Config]\nBeep=1\nTrace=") + (trace ? "1" : "0") + "\n");
        const RunResult r = Replay("--profile " + Quote(profile) + " " + Quote(video), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 23u);   // 22 passes in 3 s (every 134 ms from tick 134), the summary
        int64_t objects = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], trace ? kTracePassLine : kPassLine)) << lines[i];
            EXPECT_EQ(lines[i].rfind("{\"pass\":" + std::to_string(i + 1) + ",", 0), 0u) << lines[i];
            objects += lines[i].find("\"box\"") != std::string::npos;
        }
        EXPECT_GT(objects, 0) << "the demo scene moves";
        EXPECT_NE(lines[0].find("\"alarm\":true"), std::string::npos) << "the first pass sees the white background go";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines.back(), m, kSummaryLine)) << lines.back();
        EXPECT_EQ(m[1], "45");
        EXPECT_EQ(m[2], "22");
        EXPECT_EQ(m[3], "1");
        EXPECT_EQ(m[4], "0");
        EXPECT_EQ(m[6], "3000");
    }
}

// A sound track beside the video, longer than it, changes nothing.
TEST(ReplayCli, SoundTrackIsLeftAside)
{
    TempDir dir;
    Footage f{64, 48, 45, 15, 1, Codec::Mjpeg, 0};
    const std::string silent = dir / "silent.avi";
    WriteDemoAvi(silent, f);
    for (const char* muxer : {"avimux", "matroskamux"}) {
        SCOPED_TRACE(muxer);
        f.muxer = muxer;
        f.soundMs = 5000;
        const std::string withSound = dir / "sound.media";
        WriteDemoAvi(withSound, f);
        const RunResult a = Replay(Quote(silent), dir);
        const RunResult b = Replay(Quote(withSound), dir);
        ASSERT_EQ(b.exitCode, 0) << b.err;
        const auto la = Lines(a.out), lb = Lines(b.out);
        ASSERT_EQ(la.size(), lb.size());
        ASSERT_GT(la.size(), 10u);
        for (size_t i = 0; i + 1 < la.size(); ++i)
            EXPECT_EQ(la[i], lb[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lb.back(), m, kSummaryLine)) << lb.back();
        EXPECT_EQ(m[1], "45");
    }
}

struct ErrorCase {
    const char* name;
    // Prepares the files in dir and returns the arguments.
    std::function<std::string(const TempDir&)> args;
    const char* named;     // what the message names (relative to dir, or literal)
    const char* reason;    // part of the reason
};

class ReplayCliErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReplayCliErrors, OneLineExitTwoNothingWritten)
{
    const ErrorCase& c = GetParam();
    TempDir dir;
    const RunResult r = Replay(c.args(dir), dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("suvane-replay: " + (dir / c.named) + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // Nothing left behind in the folder but what the case made.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
}

std::string WithVideo(const TempDir& dir)
{
    WriteDemoAvi(dir / "ok.avi", Footage{48, 32, 10, 15, 1, Codec::Raw, 0});
    return Quote(dir / "ok.avi");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplayCliErrors,
    ::testing::Values(
        ErrorCase{"MissingVideo", [](const TempDir& d) { return Quote(d / "missing.avi"); }, "missing.avi",
                  "No such file or directory"},
        ErrorCase{"VideoIsAFolder",
                  [](const TempDir& d) {
                      fs::create_directory(d / "folder.avi");
                      return Quote(d / "folder.avi");
                  },
                  "folder.avi", "directory"},
        ErrorCase{"NotAVideo",
                  [](const TempDir& d) {
                      WriteText(d / "notes.avi", "these are notes, not a video\n");
                      return Quote(d / "notes.avi");
                  },
                  "notes.avi", ""},
        ErrorCase{"EmptyFile",
                  [](const TempDir& d) {
                      WriteText(d / "empty.avi", "");
                      return Quote(d / "empty.avi");
                  },
                  "empty.avi", ""},
        ErrorCase{"NoVideoStream",
                  [](const TempDir& d) {
                      WriteToneWav(d / "tone.wav");
                      return Quote(d / "tone.wav");
                  },
                  "tone.wav", "no video stream"},
        ErrorCase{"MissingProfile",
                  [](const TempDir& d) { return "--profile " + Quote(d / "Suvane.ini") + " " + WithVideo(d); },
                  "Suvane.ini", "cannot read the profile: No such file or directory"},
        ErrorCase{"ProfileIsAFolder",
                  [](const TempDir& d) {
                      fs::create_directory(d / "conf");
                      return "--profile=" + Quote(d / "conf") + " " + WithVideo(d);
                  },
                  "conf", "cannot read the profile: is a directory"},
        // Nothing that is not a regular file is waited for or read as a profile: a FIFO
        // without a writer would block for ever, the devices pass for empty or endless files.
        ErrorCase{"ProfileIsAFifo",
                  [](const TempDir& d) {
                      mkfifo((d / "fifo.ini").c_str(), 0600);
                      return "--profile " + Quote(d / "fifo.ini") + " " + WithVideo(d);
                  },
                  "fifo.ini", "cannot read the profile: is not a regular file"},
        ErrorCase{"ProfileIsDevNull", [](const TempDir& d) { return "--profile /dev/null " + WithVideo(d); },
                  "/dev/null", "cannot read the profile: is not a regular file"},
        ErrorCase{"ProfileIsDevZero", [](const TempDir& d) { return "--profile=/dev/zero " + WithVideo(d); },
                  "/dev/zero", "cannot read the profile: is not a regular file"},
        ErrorCase{"ProfileLinksToDevUrandom",
                  [](const TempDir& d) {
                      fs::create_symlink("/dev/urandom", d / "random.ini");
                      return "--profile " + Quote(d / "random.ini") + " " + WithVideo(d);
                  },
                  "random.ini", "cannot read the profile: is not a regular file"},
        ErrorCase{"VideoIsAFifo",
                  [](const TempDir& d) {
                      mkfifo((d / "fifo.avi").c_str(), 0600);
                      return Quote(d / "fifo.avi");
                  },
                  "fifo.avi", "is not a regular file"},
        ErrorCase{"VideoIsDevZero", [](const TempDir&) { return std::string("/dev/zero"); }, "/dev/zero",
                  "is not a regular file"},
        ErrorCase{"MissingClipFolder",
                  [](const TempDir& d) { return "--clips " + Quote(d / "clips") + " " + WithVideo(d); }, "clips",
                  "cannot write clips there"},
        ErrorCase{"ClipFolderIsAFile",
                  [](const TempDir& d) {
                      WriteText(d / "clips", "");
                      return "--clips " + Quote(d / "clips") + " " + WithVideo(d);
                  },
                  "clips", "not a directory"}),
    [](const ::testing::TestParamInfo<ErrorCase>& test) { return std::string(test.param.name); });

TEST(ReplayCli, UsageErrorsExitTwo)
{
    TempDir dir;
    for (const std::string args : {"", "--bogus x.avi", "--profile", "a.avi b.avi"}) {
        SCOPED_TRACE("arguments: " + args);
        const RunResult r = Replay(args, dir);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("suvane-replay: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: suvane-replay"), std::string::npos);
    }
    const RunResult help = Replay("--help", dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: suvane-replay", 0), 0u);
}

// Output that cannot be written (a full disk; here /dev/full) ends the replay with a message
// and its own exit code, whether the passes' lines or only the summary are lost.
TEST(ReplayCli, OutputThatCannotBeWrittenEndsWithAMessage)
{
    TempDir dir;
    struct Case {
        const char* name;
        Footage footage;
    };
    for (const Case& c : {Case{"passes", Footage{48, 32, 30, 15, 1, Codec::Raw, 0}},
                          Case{"summary only", Footage{48, 32, 1, 15, 1, Codec::Raw, 0}}}) {
        SCOPED_TRACE(c.name);
        const std::string video = dir / "clip.avi";
        WriteDemoAvi(video, c.footage);
        const std::string err = dir / "stderr.txt";
        const int status = std::system((Quote(kExe) + " " + Quote(video) + " >/dev/full 2>" + Quote(err)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kReplayOutputFailed);
        EXPECT_EQ(ReadText(err), "suvane-replay: standard output: No space left on device\n");
    }
}

// A recording cut off in the middle: the passes up to the cut, the message, exit code 3.
TEST(ReplayCli, CutFileWritesThePassesSoFarThenExitsThree)
{
    TempDir dir;
    struct Case {
        const char* name;
        Codec codec;
        const char* muxer;
    };
    // AVI demuxers stop quietly at the cut; Matroska's does too, but states its length.
    for (const Case c : {Case{"raw.avi", Codec::Raw, "avimux"}, Case{"mjpeg.avi", Codec::Mjpeg, "avimux"},
                         Case{"mjpeg.mkv", Codec::Mjpeg, "matroskamux"}}) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir / (std::string("whole-") + c.name);
        const std::string cut = dir / (std::string("cut-") + c.name);
        Footage f{64, 48, 60, 15, 1, c.codec, 0};
        f.muxer = c.muxer;
        WriteDemoAvi(whole, f);
        WritePrefix(whole, cut, static_cast<size_t>(fs::file_size(whole) * 55 / 100));

        const RunResult full = Replay(Quote(whole), dir);
        ASSERT_EQ(full.exitCode, 0) << full.err;
        const RunResult r = Replay(Quote(cut), dir);
        EXPECT_EQ(r.exitCode, 3);
        const auto got = Lines(r.out);
        const auto all = Lines(full.out);
        ASSERT_GT(got.size(), 5u);
        ASSERT_LT(got.size(), all.size() - 1);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], all[i]) << "line " << i + 1;   // the same passes, and no summary
        const auto err = Lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("suvane-replay: " + cut + ": ", 0), 0u) << err[0];
    }
}

struct Probe {
    std::string codec;
    int width = 0, height = 0;
    int frames = -1;
};

Probe FfProbe(const std::string& path, const TempDir& dir)
{
    const RunResult r = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 " +
                                       Quote(path),
                                   dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Probe p;
    for (const std::string& line : Lines(r.out)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name")
            p.codec = value;
        else if (key == "width")
            p.width = std::stoi(value);
        else if (key == "height")
            p.height = std::stoi(value);
        else if (key == "nb_read_frames")
            p.frames = std::stoi(value);
    }
    return p;
}

std::vector<int64_t> RecordTicks(const std::string& out)
{
    std::vector<int64_t> ticks;
    const std::regex tick(R"("tick":(\d+),.*"record":true\}$)");
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        if (std::regex_search(line, m, tick))
            ticks.push_back(std::stoll(m[1]));
    }
    return ticks;
}

// Frames a clip from tick t holds: the frame on screen at t, then every later one before its end.
int ExpectedClipFrames(const Footage& f, int64_t tickMs, int seconds)
{
    int64_t current = 0;
    while (current + 1 < f.frames && FramePtsNs(f, current + 1) <= tickMs * 1000000)
        ++current;
    int n = 1;
    for (int64_t i = current + 1; i < f.frames && FramePtsNs(f, i) < (tickMs + seconds * 1000) * 1000000; ++i)
        ++n;
    return n;
}

// 12 s of demo footage, a profile and an empty clip folder.
struct ClipsFolder {
    TempDir dir;
    const Footage f{160, 120, 180, 15, 1, Codec::Mjpeg, 0};
    const std::string video = dir / "room.avi";
    const std::string profile = dir / "Suvane.ini";
    const std::string clips = dir / "clips";
    ClipsFolder()
    {
        fs::create_directory(clips);
        WriteDemoAvi(video, f);
    }
};

TEST(ReplayCli, ClipsOfTheAutomaticRecordingReadByFfprobe)
{
    ClipsFolder folder;
    const auto& [dir, f, video, profile, clips] = folder;
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nAutoCaptDir=/nonexistent\n");
    const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // After the hold-off of 3 s, then every time more than (2 + 4) s have passed.
    const std::vector<int64_t> ticks = RecordTicks(r.out);
    EXPECT_EQ(ticks, (std::vector<int64_t>{3082, 9112}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips))
        if (entry.path().extension() == ".avi")   // beside them: the event log and pictures
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00-00-03-082.avi", "00-00-09-112.avi"}));
    for (int64_t t : ticks) {
        SCOPED_TRACE("clip at " + std::to_string(t));
        const Probe p = FfProbe(clips + "/" + ClipFileName(t), dir);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.width, 160);
        EXPECT_EQ(p.height, 120);
        EXPECT_EQ(p.frames, ExpectedClipFrames(f, t, 2));
    }
    std::smatch m;
    const auto lines = Lines(r.out);
    ASSERT_TRUE(std::regex_match(lines.back(), m, kSummaryLine)) << lines.back();
    EXPECT_EQ(m[4], "2");
    EXPECT_EQ(m[5], "2");

    // With --each-frame a clip starts at the frame of its pass and is named by that frame's time.
    fs::remove_all(clips);
    fs::create_directory(clips);
    const RunResult each =
        Replay("--each-frame --profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(each.exitCode, 0) << each.err;
    const std::vector<int64_t> eachTicks = RecordTicks(each.out);
    ASSERT_EQ(eachTicks.size(), 2u);
    EXPECT_GT(eachTicks[0], 3000);
    EXPECT_GT(eachTicks[1] - eachTicks[0], 6000);
    for (int64_t t : eachTicks) {
        SCOPED_TRACE("each-frame clip at " + std::to_string(t));
        int64_t first = 0;   // the frame whose time, in whole ms, is the tick
        while (FramePtsNs(f, first) / 1000000 < t)
            ++first;
        int frames = 1;
        for (int64_t i = first + 1; i < f.frames && FramePtsNs(f, i) < (t + 2000) * 1000000; ++i)
            ++frames;
        EXPECT_EQ(FfProbe(clips + "/" + ClipFileName(t), dir).frames, frames);
    }

    // A clip that runs past the end of the footage ends with it.
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=100\nSensitivity=5\n");
    fs::remove_all(clips);
    fs::create_directory(clips);
    const RunResult longClip = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(longClip.exitCode, 0) << longClip.err;
    EXPECT_EQ(RecordTicks(longClip.out), (std::vector<int64_t>{3082}));
    EXPECT_EQ(FfProbe(clips + "/00-00-03-082.avi", dir).frames, ExpectedClipFrames(f, 3082, 100));
}

// What the passes of [from, from + lengthMs) printed add up to for an event.
struct PassFigures {
    int32_t peakObjects = 0;
    int32_t peakRate = 0;
    std::vector<int> largestBox;   // the box of the object with the most cells, first seen
};

// The figures of the passes from `from` for lengthMs, the box as the log keeps it: within the
// picture of width x height (the frames are drawn a pixel past their last cell).
PassFigures FiguresOfPasses(const std::string& out, int64_t from, int64_t lengthMs, int width = 160, int height = 120)
{
    const std::regex pass(R"re("tick":(\d+),"movingCells":\d+,"rate":(\d+),"objects":\[(.*)\],"alarm")re");
    const std::regex object(R"re(\{"box":\[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\],"cells":(\d+))re");
    PassFigures f;
    int largestCells = -1;
    for (const std::string& line : Lines(out)) {
        std::smatch m;
        if (!std::regex_search(line, m, pass))
            continue;
        const int64_t tick = std::stoll(m[1]);
        if (tick < from || tick >= from + lengthMs)
            continue;
        f.peakRate = std::max(f.peakRate, std::stoi(m[2]));
        const std::string objects = m[3];
        int count = 0;
        for (std::sregex_iterator it(objects.begin(), objects.end(), object), end; it != end; ++it, ++count) {
            const int cells = std::stoi((*it)[5]);
            if (cells > largestCells) {
                largestCells = cells;
                f.largestBox = {std::clamp(std::stoi((*it)[1]), 0, width), std::clamp(std::stoi((*it)[2]), 0, height),
                                std::clamp(std::stoi((*it)[3]), 0, width), std::clamp(std::stoi((*it)[4]), 0, height)};
            }
        }
        f.peakObjects = std::max(f.peakObjects, count);
    }
    return f;
}

// Objects below MinObjectCells are not counted: not in the passes' lines, and not in the events'
// figures either (their count and largest box are those of the objects the passes list).
TEST(ReplayCli, EventFiguresLeaveOutObjectsBelowMinObjectCells)
{
    for (const int minCells : {3, 1000}) {
        SCOPED_TRACE(minCells);
        ClipsFolder folder;
        const auto& [dir, f, video, profile, clips] = folder;
        WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=1\nSensitivity=5\nAutoCaptMethod=1\nThresholdRate=1\n"
                           "MinObjectCells=" + std::to_string(minCells) + "\n");
        const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<int64_t> ticks = RecordTicks(r.out);
        const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
        ASSERT_EQ(events.size(), ticks.size());
        ASSERT_FALSE(events.empty());
        for (size_t i = 0; i < events.size(); ++i) {
            const EventRecord& e = events[i];
            SCOPED_TRACE(e.clip);
            const PassFigures want = FiguresOfPasses(r.out, ticks[i], 1000);
            EXPECT_EQ(e.peakObjects, want.peakObjects);
            ASSERT_EQ(e.hasBox, !want.largestBox.empty());
            if (e.hasBox)
                EXPECT_EQ((std::vector<int>{e.largestBox.left, e.largestBox.top, e.largestBox.right,
                                            e.largestBox.bottom}),
                          want.largestBox);
            if (minCells == 1000)
                EXPECT_EQ(e.peakObjects, 0) << "no object of 1000 cells in a 160 x 120 picture";
        }
    }
}

// suvane-replay logs the events of its clips as the program does: one line per clip with the
// figures of the passes during it, and a picture with the object frames (none without them).
TEST(ReplayCli, EventLogAndPicturesBesideTheClips)
{
    ClipsFolder folder;
    const auto& [dir, f, video, profile, clips] = folder;
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nAutoCaptMethod=1\nThresholdRate=1\n");
    const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int64_t> ticks = RecordTicks(r.out);
    ASSERT_EQ(ticks.size(), 2u);

    const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(events.size(), ticks.size());
    std::vector<int> redLines;
    for (size_t i = 0; i < events.size(); ++i) {
        const EventRecord& e = events[i];
        SCOPED_TRACE(e.clip);
        EXPECT_EQ(e.clip, ClipFileName(ticks[i]));
        EXPECT_EQ(e.endMs - e.startMs, 2000);
        if (i > 0) {
            EXPECT_EQ(e.startMs - events[0].startMs, ticks[i] - ticks[0]);
        }
        EXPECT_EQ(e.trigger, EventTrigger::MovingRate);
        EXPECT_EQ(e.threshold, 1);
        const PassFigures want = FiguresOfPasses(r.out, ticks[i], 2000);
        EXPECT_EQ(e.peakObjects, want.peakObjects);
        EXPECT_EQ(e.peakRate, want.peakRate);
        ASSERT_TRUE(e.hasBox);
        EXPECT_EQ((std::vector<int>{e.largestBox.left, e.largestBox.top, e.largestBox.right, e.largestBox.bottom}),
                  want.largestBox);
        ASSERT_EQ(e.picture, PictureNameForClip(e.clip));
        const QImage picture(QString::fromStdString(clips + "/" + e.picture));
        ASSERT_EQ(picture.size(), QSize(160, 120));
        redLines.push_back(ThinRedLinePixels(picture));
    }

    // Without object frames the same pictures hold (almost) no red lines.
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nAutoCaptMethod=1\nThresholdRate=1\nObject=0\n");
    fs::remove_all(clips);
    fs::create_directory(clips);
    ASSERT_EQ(Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir).exitCode, 0);
    const std::vector<EventRecord> plain = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(plain.size(), 2u);
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].clip, events[i].clip);
        const int without = ThinRedLinePixels(QImage(QString::fromStdString(clips + "/" + plain[i].picture)));
        EXPECT_GE(redLines[i], without + 20) << plain[i].picture << ": the frames are drawn into the picture";
    }
}

// A profile that is disarmed: the same passes, but nothing sounds or records; where a
// recording would have started, the pass says so and the motion is logged without a clip.
TEST(ReplayCli, DisarmedProfileRecordsNothingAndLogsTheMotion)
{
    ClipsFolder folder;
    const auto& [dir, f, video, profile, clips] = folder;
    const std::string settings = "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nAutoCaptMethod=1\nThresholdRate=1\n";
    WriteText(profile, settings);
    const RunResult armed = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(armed.exitCode, 0) << armed.err;
    const std::vector<int64_t> ticks = RecordTicks(armed.out);
    ASSERT_EQ(ticks.size(), 2u);
    const std::vector<EventRecord> armedEvents = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(armedEvents.size(), 2u);

    fs::remove_all(clips);
    fs::create_directory(clips);
    WriteText(profile, settings + "Armed=0\n");
    const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(RecordTicks(r.out).empty());
    EXPECT_EQ(r.out.find("\"alarm\":true"), std::string::npos);
    std::vector<int64_t> disarmedTicks;
    const std::regex disarmed(R"("tick":(\d+),.*"record":false,"disarmed":true\}$)");
    for (const std::string& line : Lines(r.out)) {
        std::smatch m;
        if (std::regex_search(line, m, disarmed))
            disarmedTicks.push_back(std::stoll(m[1]));
    }
    EXPECT_EQ(disarmedTicks, ticks);
    EXPECT_NE(r.out.find("\"clips\":0,\"armed\":0,\"disarmedMotion\":2,"), std::string::npos) << r.out;

    // Only the log is in the folder: no clip, no picture.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kEventLogName});
    const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, kDisarmedKind);
        EXPECT_TRUE(events[i].clip.empty());
        EXPECT_TRUE(events[i].picture.empty());
        EXPECT_EQ(events[i].endMs - events[i].startMs, armedEvents[i].endMs - armedEvents[i].startMs);
        EXPECT_EQ(events[i].peakObjects, armedEvents[i].peakObjects);
        EXPECT_EQ(events[i].peakRate, armedEvents[i].peakRate);
    }
    EXPECT_EQ(events[1].startMs - events[0].startMs, ticks[1] - ticks[0]);
}

// The recording keys of the program: a second before the trigger, extension while moving up to
// MaxClipTime, H.264 in Matroska, the storage limit over the replay's own clip names.
TEST(ReplayCli, ClipsHonourThePreCaptureExtensionCodecAndStorageKeys)
{
    TempDir dir;
    const Footage f{160, 120, 180, 15, 1, Codec::Mjpeg, 0};
    const std::string video = dir / "room.avi";
    const std::string profile = dir / "Suvane.ini";
    const std::string clips = dir / "clips";
    fs::create_directory(clips);
    WriteDemoAvi(video, f);
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nPreCaptureTime=1\nExtendWhileMoving=1\n"
                       "MaxClipTime=4\nVideoCodec=h264\nVideoQuality=2\nMinFreeMB=0\n");
    const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The scene moves all the time: the clip from 3.082 s goes on to 4 s after it, and the
    // next start waits for more than 4 s after that end.
    const std::vector<int64_t> ticks = RecordTicks(r.out);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks[0], 3082);
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GT(ticks[i] - ticks[i - 1], 8000);
    const std::string first = clips + "/00-00-03-082.mkv";
    const Probe p = FfProbe(first, dir);
    EXPECT_EQ(p.codec, "h264");
    // 15 frames of the second before, then those of the 4 s from the trigger.
    EXPECT_NEAR(p.frames, 15 + ExpectedClipFrames(f, 3082, 4), 1);
    // Its event lasts as long as the clip ran on from the trigger, and is named after it.
    const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(events.size(), ticks.size());
    EXPECT_EQ(events[0].clip, "00-00-03-082.mkv");
    EXPECT_EQ(events[0].picture, "00-00-03-082.jpg");
    EXPECT_EQ(events[0].endMs - events[0].startMs, 4000);

    // A limit of 1 MB over older clips of the replay's names: the oldest go, others stay.
    fs::remove_all(clips);
    fs::create_directory(clips);
    for (const char* old : {"00-00-00-001.avi", "00-00-00-002.avi", "00-00-00-003.mkv"}) {
        WriteText(clips + "/" + old, std::string(400 * 1024, 'o'));
        // Each with its picture and its line, which go with it.
        EventRecord e = events[0];
        e.clip = old;
        e.picture = PictureNameForClip(old);
        WriteText(clips + "/" + e.picture, std::string(20 * 1024, 'p'));
        std::string error;
        ASSERT_TRUE(AppendEvent(clips + "/" + kEventLogName, e, error)) << error;
    }
    WriteText(clips + "/notes.txt", std::string(2 * 1024 * 1024, 'n'));
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nMaxStorageMB=1\n");
    const RunResult limited = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
    ASSERT_EQ(limited.exitCode, 0) << limited.err;
    EXPECT_FALSE(fs::exists(clips + "/00-00-00-001.avi"));
    EXPECT_TRUE(fs::exists(clips + "/notes.txt"));
    EXPECT_TRUE(fs::exists(clips + "/00-00-03-082.avi"));
    EXPECT_FALSE(fs::exists(clips + "/00-00-00-001.jpg"));
    for (const EventRecord& e : ReadEventLog(clips + "/" + kEventLogName)) {
        EXPECT_TRUE(fs::exists(clips + "/" + e.clip)) << "a line is left for " << e.clip;
        EXPECT_TRUE(fs::exists(clips + "/" + e.picture)) << e.picture;
    }
}

// The Motion JPEG clips take the profile's JpegQuality, as the program's recordings do: the
// same footage gives smaller clips at a lower quality, and the default is the program's 85.
TEST(ReplayCli, MotionJpegClipsTakeTheProfilesQuality)
{
    TempDir dir;
    const Footage f{160, 120, 60, 15, 1, Codec::Mjpeg, 0};
    const std::string video = dir / "room.avi";
    WriteDemoAvi(video, f);
    std::map<std::string, uintmax_t> sizes;
    for (const char* quality : {"", "JpegQuality=10\n", "JpegQuality=85\n", "JpegQuality=100\n"}) {
        const std::string clips = dir / ("clips" + std::to_string(sizes.size()));
        fs::create_directory(clips);
        const std::string profile = dir / "Suvane.ini";
        WriteText(profile, std::string("[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nMinFreeMB=0\n") + quality);
        const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
        ASSERT_FALSE(events.empty()) << quality;
        sizes[quality] = fs::file_size(clips + "/" + events[0].clip);
    }
    EXPECT_LT(sizes["JpegQuality=10\n"], sizes["JpegQuality=85\n"]);
    EXPECT_LT(sizes["JpegQuality=85\n"], sizes["JpegQuality=100\n"]);
    EXPECT_EQ(sizes[""], sizes["JpegQuality=85\n"]) << "the default is the program's";
}

// A clip the footage cannot complete because the file breaks is not left behind, half or whole.
TEST(ReplayCli, BrokenFootageLeavesNoUnfinishedClip)
{
    TempDir dir;
    const Footage f{160, 120, 180, 15, 1, Codec::Mjpeg, 0};
    const std::string whole = dir / "whole.avi";
    const std::string cut = dir / "cut.avi";
    const std::string profile = dir / "Suvane.ini";
    const std::string clips = dir / "clips";
    fs::create_directory(clips);
    WriteDemoAvi(whole, f);
    // Cut at about 10 of the 12 seconds: after the second clip has begun at 9.112 s.
    WritePrefix(whole, cut, static_cast<size_t>(fs::file_size(whole) * 84 / 100));
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\n");
    const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(cut), dir);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(RecordTicks(r.out), (std::vector<int64_t>{3082, 9112}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips))
        if (entry.path().extension() != ".jpg" && entry.path().filename() != kEventLogName)
            names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"00-00-03-082.avi"}));
    EXPECT_EQ(FfProbe(clips + "/00-00-03-082.avi", dir).frames, ExpectedClipFrames(f, 3082, 2));
    // The event of the clip removed is not logged either.
    const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].clip, "00-00-03-082.avi");
    EXPECT_FALSE(fs::exists(clips + "/00-00-09-112.jpg"));
}

}  // namespace

namespace {

// A folder that fills: a tmpfs of its own (needs root; skipped otherwise) or a file size limit
// on the replay (prlimit; writes beyond it fail with EFBIG, as on a full disk).
enum class Filling { Tmpfs, FileSizeLimit };

struct DiskFullCase {
    const char* name;
    Filling filling;
    Footage footage;
    const char* profile;
    // The limit in bytes; below zero: that many bytes less than the clip written without one.
    int64_t limit;
};

std::ostream& operator<<(std::ostream& os, const DiskFullCase& c) { return os << c.name; }

class ReplayCliDiskFull : public ::testing::TestWithParam<DiskFullCase> {};

// A clip the disk cannot take ends the replay with exit 3 and one line; it leaves no unfinished
// file and no event line or picture for a clip that is not there. Frames of 1920 x 1080 fill
// the clip pipeline's queue at once, so the replay is waiting for room in it when the file
// fails.
TEST_P(ReplayCliDiskFull, ExitThreeOneLineNothingUnfinished)
{
    const DiskFullCase& c = GetParam();
    TempDir dir;
    const std::string video = dir / "room.avi";
    const std::string profile = dir / "Suvane.ini";
    const std::string clips = dir / "clips";
    fs::create_directory(clips);
    WriteDemoAvi(video, c.footage);
    WriteText(profile, c.profile);
    const std::string args = "--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video);

    int64_t limit = c.limit;
    if (limit < 0) {   // what the clips take on a disk with room, less -limit bytes
        ASSERT_EQ(Replay(args, dir).exitCode, 0);
        int64_t largest = 0;
        for (const auto& entry : fs::directory_iterator(clips))
            if (entry.path().extension() == ".avi")
                largest = std::max<int64_t>(largest, static_cast<int64_t>(entry.file_size()));
        ASSERT_GT(largest, -limit);
        limit += largest;
        fs::remove_all(clips);
        fs::create_directory(clips);
    }
    // A replay that waits for ever is ended after two minutes (exit 124) and fails the test.
    const std::string bounded = "timeout 120 " + Quote(kExe) + " " + args;
    RunResult r;
    if (c.filling == Filling::Tmpfs) {
        if (geteuid() != 0)
            GTEST_SKIP() << "a tmpfs of its own needs root";
        if (std::system(("mount -t tmpfs -o size=" + std::to_string(limit) + " suvane-test " + Quote(clips) +
                         " 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        r = RunCommand(bounded, dir);
        // What the replay left, read before the small disk goes.
        std::error_code ec;
        fs::copy(clips, dir / "left", ec);
        ASSERT_EQ(std::system(("umount " + Quote(clips)).c_str()), 0);
        fs::remove_all(clips);
        fs::rename(dir / "left", clips);
    } else {
        r = RunCommand("prlimit --fsize=" + std::to_string(limit) + " " + bounded, dir);
    }

    EXPECT_EQ(r.exitCode, 3) << r.err;
    std::vector<std::string> lines;   // the program's own (Qt may warn of its runtime folder)
    for (const std::string& line : Lines(r.err))
        if (line.rfind("QStandardPaths: ", 0) != 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("suvane-replay: " + clips + "/", 0), 0u) << lines[0];
    std::set<std::string> present, pictures;
    for (const auto& entry : fs::directory_iterator(clips)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << name << " is an unfinished clip";
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        present.insert(name);
        if (entry.path().extension() == ".jpg")
            pictures.insert(name);
    }
    const std::vector<EventRecord> events =
        present.count(kEventLogName) ? ReadEventLog(clips + "/" + kEventLogName) : std::vector<EventRecord>{};
    for (const EventRecord& e : events) {
        EXPECT_TRUE(present.count(e.clip)) << "an event of the missing clip " << e.clip;
        pictures.erase(e.picture);
    }
    EXPECT_TRUE(pictures.empty()) << "a picture without its event: " << *pictures.begin();
}

// Pictures of 1920 x 1080: the clip from 3.082 s has 14 frames of 3 MB, the file fails part-way.
constexpr Footage kLargeFootage{1920, 1080, 60, 15, 1, Codec::Mjpeg, 0};
constexpr Footage kSmallFootage{160, 120, 90, 15, 1, Codec::Mjpeg, 0};
constexpr const char* kShortClips = "[Config]\nAutoCapt=1\nCaptureTime=2\nSensitivity=5\nMinFreeMB=0\n";
// One clip, which the end of the footage ends.
constexpr const char* kLongClip = "[Config]\nAutoCapt=1\nCaptureTime=100\nSensitivity=5\nMinFreeMB=0\n";

INSTANTIATE_TEST_SUITE_P(
    Clips, ReplayCliDiskFull,
    ::testing::Values(
        DiskFullCase{"TmpfsFullInTheFirstClip", Filling::Tmpfs, kLargeFootage, kShortClips, 2 * 1024 * 1024},
        DiskFullCase{"LimitInTheFirstClip", Filling::FileSizeLimit, kLargeFootage, kShortClips, 1500000},
        // The clip's frames fit, its index at the end of the footage does not.
        DiskFullCase{"LimitAtTheEndOfTheFootage", Filling::FileSizeLimit, kSmallFootage, kLongClip, -100},
        DiskFullCase{"TmpfsFullAtTheEndOfTheFootage", Filling::Tmpfs, kSmallFootage, kLongClip, -8192}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// An AVI cut inside its header: decodebin drops the demuxer's error when the demuxer fails while
// it is still being plugged in, so nothing at all reaches the replay in a few runs out of a
// hundred, more often when several run at once. Every run must end with exit 2 and one line,
// never wait for ever (each is ended after a minute, exit 124). scripts/replay-cut-header.sh
// runs the same a thousand times.
TEST(ReplayCli, AviCutInsideItsHeaderAlwaysEndsWithExitTwo)
{
    TempDir dir;
    const std::string whole = dir / "whole.avi";
    WriteDemoAvi(whole, Footage{160, 120, 30, 15, 1, Codec::Mjpeg, 0});
    constexpr int kRuns = 24;   // side by side
    for (size_t bytes : {size_t{400}, size_t{600}, size_t{976}}) {
        SCOPED_TRACE(testing::Message() << "cut after " << bytes << " bytes");
        const std::string cut = dir / ("cut" + std::to_string(bytes) + ".avi");
        WritePrefix(whole, cut, bytes);
        const RunResult r = RunCommand("{ for i in $(seq " + std::to_string(kRuns) + "); do (timeout 60 " + Quote(kExe) +
                                           " " + Quote(cut) + " >/dev/null 2>" + Quote(dir / "err.") +
                                           "$i; echo $?) & done; wait; }",
                                       dir);
        EXPECT_EQ(Lines(r.out), std::vector<std::string>(kRuns, "2"));
        for (int i = 1; i <= kRuns; ++i) {
            const auto lines = Lines(ReadText(dir / ("err." + std::to_string(i))));
            ASSERT_EQ(lines.size(), 1u) << "run " << i;
            EXPECT_EQ(lines[0].rfind("suvane-replay: " + cut + ": ", 0), 0u) << lines[0];
        }
    }
}

struct StopCase {
    const char* name;
    int signal;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

class ReplayCliStopped : public ::testing::TestWithParam<StopCase> {};

// SIGTERM or SIGINT while a clip is being written: the clip is finished and kept with its
// event, nothing unfinished stays, and the exit code is 128 + the signal. The replay's output
// goes into a small pipe that the test stops reading once the clip has begun, so the replay
// cannot run ahead to the end of the footage meanwhile.
TEST_P(ReplayCliStopped, ClipInProgressIsFinishedWithItsEvent)
{
    const StopCase& c = GetParam();
    TempDir dir;
    const Footage f{160, 120, 900, 15, 1, Codec::Mjpeg, 0};   // 60 s
    const std::string video = dir / "room.avi";
    const std::string profile = dir / "Suvane.ini";
    const std::string clips = dir / "clips";
    const std::string err = dir / "stderr.txt";
    fs::create_directory(clips);
    WriteDemoAvi(video, f);
    WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=100\nSensitivity=5\nMinFreeMB=0\n");

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{kExe, "--profile", profile, "--clips", clips, video};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kExe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // Lines up to the pass that starts the clip.
    FILE* lines = fdopen(out[0], "r");
    ASSERT_NE(lines, nullptr);
    char line[8192];
    bool started = false;
    while (!started && std::fgets(line, sizeof line, lines))
        started = std::strstr(line, "\"record\":true") != nullptr;
    ASSERT_TRUE(started);
    bool writing = false;   // the unfinished clip is there
    for (int i = 0; i < 3000 && !writing; ++i) {
        for (const auto& entry : fs::directory_iterator(clips))
            writing = writing || entry.path().filename().string().find(".part") != std::string::npos;
        if (!writing)
            usleep(10000);
    }
    ASSERT_TRUE(writing);
    ASSERT_EQ(kill(pid, c.signal), 0);
    while (std::fgets(line, sizeof line, lines)) {
    }
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    std::vector<std::string> errLines;
    for (const std::string& l : Lines(ReadText(err)))
        if (l.rfind("QStandardPaths: ", 0) != 0)
            errLines.push_back(l);
    ASSERT_EQ(errLines.size(), 1u) << ReadText(err);
    EXPECT_NE(errLines[0].find(std::string("stopped by SIG") + sigabbrev_np(c.signal)), std::string::npos) << errLines[0];

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00-00-03-082.avi", "00-00-03-082.jpg", std::string(kEventLogName)}));
    const Probe p = FfProbe(clips + "/00-00-03-082.avi", dir);
    EXPECT_EQ(p.codec, "mjpeg");
    EXPECT_GT(p.frames, 0);
    EXPECT_LT(p.frames, ExpectedClipFrames(f, 3082, 100)) << "the clip ends where the replay was stopped";
    const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].clip, "00-00-03-082.avi");
}

INSTANTIATE_TEST_SUITE_P(Signals, ReplayCliStopped,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Int", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
