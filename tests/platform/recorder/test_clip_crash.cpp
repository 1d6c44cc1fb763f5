// A process killed while it writes a clip (SIGKILL at several moments), and the start-up repair
// that makes the clip whole under its final name: read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "avi_probe.h"
#include "clip_file.h"
#include "clip_repair.h"
#include "probe_process.h"

namespace fs = std::filesystem;

namespace {

// Makes unfinished clips in two ways, by killing a real writer process and by cutting a whole clip
// short, then runs RepairUnfinishedClips over the folder that holds them. Each test judges the
// result twice: by the RepairedClip records the call returns, and by what lies on the disk
// afterwards under the unfinished and the final names. The number of records is part of what is
// checked, so every test works in a folder of its own, and the clips must be in place, their
// writers ended, before the repair runs.
struct CrashCase {
    const char* codec;
    const char* name;        // the final name of the clip
    // Counted from the child's "recording" line, not from the start of the process.
    double killAfterSeconds;
};

TEST(ClipCrash, KilledWriterLeavesAClipThatTheStartUpRepairFinishes)
{
    // The names differ because all six clips gather in one folder and a single repair call handles
    // them together.
    const CrashCase cases[] = {
        {"mjpeg", "2026-05-01-10-00-00-000.avi", 0.3}, {"mjpeg", "2026-05-01-10-00-01-000.avi", 1.5},
        {"mjpeg", "2026-05-01-10-00-02-000.avi", 3.2}, {"raw", "2026-05-01-10-00-03-000.avi", 1.2},
        {"h264", "2026-05-01-10-00-04-000.mkv", 1.2},  {"h264", "2026-05-01-10-00-05-000.mkv", 2.5},
    };
    TempDir dir("clip-crash");
    // Runs parallel to cases: written[i] is the measured length of cases[i].
    std::vector<double> written;
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " killed after " << c.killAfterSeconds << " s");
        const std::string final = dir / c.name;
        ProbeProcess child({CLIP_WRITER_PROBE, final, c.codec});
        ASSERT_TRUE(child.Started());
        // The child prints this after its first written frame, so even the 0.3 s case is killed
        // with a clip under way and not during start-up.
        ASSERT_EQ(child.ReadLine(), "recording");
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(c.killAfterSeconds));
        child.Kill();
        // Measured rather than taken from the case, since sleep_for may sleep longer than asked;
        // the repaired clip's duration is compared with this.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The child must have ended before its files are looked at.
        ASSERT_NE(child.Wait(), -1);
        written.push_back(seconds);
        EXPECT_FALSE(fs::exists(final)) << "a half-written clip never carries its final name";
        EXPECT_TRUE(fs::exists(UnfinishedClipPath(final)));
    }
    // A file of another name beside them is left alone.
    std::ofstream(dir / "notes.avi.txt") << "mine";

    const std::vector<RepairedClip> repaired = RepairUnfinishedClips(dir.Path().string());
    // One record for each clip and none for notes.avi.txt, although its name contains ".avi".
    ASSERT_EQ(repaired.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CrashCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.codec << " killed after " << written[i] << " s");
        const std::string final = dir / c.name;
        EXPECT_TRUE(fs::exists(final));
        EXPECT_FALSE(fs::exists(UnfinishedClipPath(final)));
        const AviProbe probe = ProbeAvi(final);
        ASSERT_TRUE(probe.readable) << probe.output;
        EXPECT_GT(probe.frames, 0);
        // A negative probe duration means none was reported, and the container is asked instead.
        // With the tolerance of 1.0 s, the clip killed after 0.3 s would pass with any length up
        // to about 1.3 s, so the frame count above is what shows that it holds a picture.
        const double duration = probe.duration >= 0 ? probe.duration : ContainerDuration(final);
        EXPECT_NEAR(duration, written[i], 1.0) << probe.output;
        EXPECT_EQ(DecodeErrors(final), "");
    }
    EXPECT_TRUE(fs::exists(dir / "notes.avi.txt"));
    EXPECT_TRUE(RepairUnfinishedClips(dir.Path().string()).empty()) << "nothing is left to repair";
}

// A file that can't be opened reads as an empty string, so comparing with known, non-empty bytes
// also notices a file that has gone.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A clip of `frames` frames at 15 per second as the recorder writes it (Motion JPEG in AVI, or
// H.264 in Matroska), cut to `share` of its bytes as a kill would leave it.
std::string MakeCutClip(const std::string& path, int frames, double share)
{
    // Searched for anywhere in the path, because the names passed here may end in ".part", which
    // is what extension() would return.
    const bool mkv = path.find(".mkv") != std::string::npos;
    const std::string whole = path + ".whole";
    RunCommand("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
               " ! video/x-raw,width=160,height=120,framerate=15/1 ! videoconvert ! video/x-raw,format=I420 ! " +
               (mkv ? "x264enc ! h264parse ! matroskamux" : "jpegenc ! avimux") +
               " ! filesink location=" + ShellQuote(whole) + " 2>&1");
    const std::string bytes = ReadAll(whole);
    std::filesystem::remove(whole);
    // The fraction is rounded down: 0.6 of 1001 bytes keeps 600. What is lost is the end of the
    // file, where the muxers write their index.
    const std::string cut = bytes.substr(0, static_cast<size_t>(bytes.size() * share));
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // when the function returns.
    std::ofstream(path, std::ios::binary) << cut;
    return cut;
}

TEST(ClipCrash, RepairLeavesLinksAndOtherFilesAloneAndWritesNothingOutside)
{
    TempDir dir("clip-hostile");
    const fs::path outside = dir.Path() / "outside";
    const fs::path folder = dir.Path() / "recordings";
    fs::create_directories(outside);
    fs::create_directories(folder);
    // The link targets are cut clips that could themselves be repaired, so a repair that followed
    // a link would change their bytes.
    const std::string victimAvi = MakeCutClip((outside / "victim.avi").string(), 20, 0.6);
    const std::string victimMkv = MakeCutClip((outside / "victim.mkv").string(), 20, 0.6);
    const std::string sharedAvi = MakeCutClip((outside / "shared.avi").string(), 20, 0.6);
    const std::string f = folder.string() + "/";
    // Keep the entries in name order and in their places: the names are compared with a sorted
    // list below, and entries 0, 4, 5 and 6 are looked up by index.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
    } hostile[] = {
        {"2026-05-02-10-00-00-000.avi.part", [&](const std::string& p) { fs::create_symlink(outside / "victim.avi", p); }},
        {"2026-05-02-10-00-01-000.mkv.part", [&](const std::string& p) { fs::create_symlink(outside / "victim.mkv", p); }},
        {"2026-05-02-10-00-02-000.avi.part", [&](const std::string& p) { fs::create_hard_link(outside / "shared.avi", p); }},
        {"2026-05-02-10-00-03-000.avi.part", [&](const std::string& p) { fs::create_symlink(outside / "none.avi", p); }},
        {"2026-05-02-10-00-04-000.avi.part", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"2026-05-02-10-00-05-000.mkv.part", [&](const std::string& p) { fs::create_directory(p); }},
        // Where the copy of the Matroska clip below was once made: a dangling link to outside.
        {"2026-05-02-10-00-06-000.mkv.remux.part",
         [&](const std::string& p) { fs::create_symlink(outside / "created.mkv", p); }},
    };
    for (const auto& h : hostile)
        h.make(f + h.name);
    // Real unfinished clips beside them are repaired as ever.
    MakeCutClip(f + "2026-05-02-10-00-06-000.mkv.part", 30, 0.7);
    MakeCutClip(f + "2026-05-02-10-00-07-000.avi.part", 30, 0.7);

    const std::vector<RepairedClip> repaired = RepairUnfinishedClips(folder.string());
    std::vector<std::string> leftAlone;
    for (const RepairedClip& r : repaired) {
        // Left alone excludes both other outcomes, and the record must give a reason.
        if (r.leftAlone) {
            leftAlone.push_back(fs::path(r.path).filename().string());
            EXPECT_FALSE(r.finished || r.removed) << r.path;
            EXPECT_NE(r.why, "") << r.path;
        } else {
            EXPECT_TRUE(r.finished) << r.path;
        }
    }
    // Sorted so that the test doesn't depend on the order in which the repair visits the folder.
    std::sort(leftAlone.begin(), leftAlone.end());
    std::vector<std::string> expected;
    for (const auto& h : hostile)
        expected.push_back(h.name);
    EXPECT_EQ(leftAlone, expected);

    // Nothing outside changed, and nothing new is there.
    EXPECT_EQ(ReadAll((outside / "victim.avi").string()), victimAvi);
    EXPECT_EQ(ReadAll((outside / "victim.mkv").string()), victimMkv);
    // A hard link looks like a regular file; writing through it would show up here.
    EXPECT_EQ(ReadAll((outside / "shared.avi").string()), sharedAvi);
    EXPECT_FALSE(fs::exists(outside / "created.mkv"));
    EXPECT_FALSE(fs::exists(outside / "none.avi"));
    // Every hostile entry is where it was, as it was; none got a clip's name.
    EXPECT_EQ(fs::read_symlink(f + hostile[0].name), outside / "victim.avi");
    EXPECT_EQ(fs::read_symlink(f + hostile[6].name), outside / "created.mkv");
    // Still two names for one file: had the entry been replaced or deleted, the count would be 1.
    EXPECT_EQ(fs::hard_link_count(outside / "shared.avi"), 2u);
    EXPECT_TRUE(fs::is_fifo(f + hostile[4].name));
    EXPECT_TRUE(fs::is_directory(f + hostile[5].name));
    for (const auto& h : hostile) {
        const std::string final = FinalClipPath(f + h.name);
        // symlink_status doesn't follow links, so even a dangling link under the final name would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(final))) << final;
    }
    // The first of these was repaired although the link ending in ".mkv.remux.part" stood beside
    // it.
    for (const char* name : {"2026-05-02-10-00-06-000.mkv", "2026-05-02-10-00-07-000.avi"}) {
        const AviProbe probe = ProbeAvi(f + name);
        EXPECT_TRUE(probe.readable) << name << probe.output;
        EXPECT_GT(probe.frames, 0) << name;
    }
}

TEST(ClipCrash, RepairedClipNeverReplacesAFinishedOne)
{
    TempDir dir("clip-taken");
    for (const char* name : {"2026-05-03-10-00-00-000.avi", "2026-05-03-10-00-01-000.mkv"}) {
        SCOPED_TRACE(name);
        const std::string final = dir / name;
        // A finished clip of 61 frames, and a cut one of the same name.
        RunCommand("gst-launch-1.0 -q videotestsrc num-buffers=61 ! video/x-raw,width=160,height=120,framerate=15/1 ! "
                   "videoconvert ! video/x-raw,format=I420 ! " +
                   std::string(fs::path(final).extension() == ".mkv" ? "x264enc ! h264parse ! matroskamux"
                                                                      : "jpegenc ! avimux") +
                   " ! filesink location=" + ShellQuote(final) + " 2>&1");
        const std::string finished = ReadAll(final);
        ASSERT_EQ(ProbeAvi(final).frames, 61);
        MakeCutClip(UnfinishedClipPath(final), 40, 0.5);

        const std::vector<RepairedClip> repaired = RepairUnfinishedClips(dir.Path().string());
        // In the second round the folder already holds both clips of the first, so a count of 1
        // also shows that finished clips are not taken up again.
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_TRUE(repaired[0].finished);
        EXPECT_EQ(repaired[0].path, AlternativeClipPath(final, 1));
        EXPECT_EQ(ReadAll(final), finished) << "the finished clip is untouched";
        const AviProbe probe = ProbeAvi(repaired[0].path);
        EXPECT_GT(probe.frames, 0) << probe.output;
        // Fewer than the 40 frames encoded, since half the bytes were cut; this also tells the
        // clip from the finished one with 61.
        EXPECT_LT(probe.frames, 40) << probe.output;
        EXPECT_FALSE(fs::exists(UnfinishedClipPath(final)));
    }
}

TEST(ClipCrash, UnfinishedClipsThatHoldNothingAreRemoved)
{
    TempDir dir("clip-empty");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"2026-05-01-11-00-00-000.avi.part", ""},
        {"2026-05-01-11-00-01-000.avi.part", "RIFF\x10\0\0\0AVI LIST"},
        {"2026-05-01-11-00-02-000.mkv.part", ""},
        {"2026-05-01-11-00-03-000.mkv.part", "\x1a\x45\xdf\xa3 not much"},
        // Headers and a movie list of empty video chunks only: no frame to show.
        {"2026-05-01-11-00-04-000.avi.part", [] {
             using namespace std::string_literals;
             // The s suffix takes the length from the literal, so the zero bytes stay in the
             // string.
             std::string b = "RIFF\0\0\0\0AVI LIST\4\0\0\0hdrlLIST\0\0\0\0movi"s;
             // Each chunk is an id and a zero length, 8 bytes, so the file grows to 1,600,036
             // bytes without one frame: size alone must not count as content.
             for (int i = 0; i < 200000; ++i)
                 b += "00dc\0\0\0\0"s;
             return b;
         }()},
    };
    for (const auto& c : cases)
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    const std::vector<RepairedClip> repaired = RepairUnfinishedClips(dir.Path().string());
    ASSERT_EQ(repaired.size(), std::size(cases));
    for (const RepairedClip& r : repaired) {
        EXPECT_TRUE(r.removed) << r.path;
        EXPECT_FALSE(r.finished) << r.path;
    }
    // Covers both names at once: neither the unfinished files nor anything made from them remains.
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "no empty or unreadable file under a final name";
}

}  // namespace
