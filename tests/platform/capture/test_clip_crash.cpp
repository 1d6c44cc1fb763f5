// A process killed while it writes a clip (SIGKILL at several moments), and the start-up repair
// that makes the clip whole under its final name: read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "avi_probe.h"
#include "clip_file.h"
#include "clip_repair.h"
#include "probe_process.h"

namespace fs = std::filesystem;

namespace {

struct CrashCase {
    const char* codec;
    const char* name;        // the final name of the clip
    double killAfterSeconds;
};

// All six writers are killed first, so one repair pass meets six unfinished clips of differing
// codecs and lengths in the same folder, as a start-up would after several crashes.
TEST(ClipCrash, KilledWriterLeavesAClipThatTheStartUpRepairFinishes)
{
    const CrashCase cases[] = {
        {"mjpeg", "2026-05-01-10-00-00-000.avi", 0.3}, {"mjpeg", "2026-05-01-10-00-01-000.avi", 1.5},
        {"mjpeg", "2026-05-01-10-00-02-000.avi", 3.2}, {"raw", "2026-05-01-10-00-03-000.avi", 1.2},
        {"h264", "2026-05-01-10-00-04-000.mkv", 1.2},  {"h264", "2026-05-01-10-00-05-000.mkv", 2.5},
    };
    TempDir dir("clip-crash");
    // Measured recording times, in the same order as cases. A failed ASSERT leaves the test, so
    // the second loop can rely on written[i] belonging to cases[i].
    std::vector<double> written;
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " killed after " << c.killAfterSeconds << " s");
        const std::string final = dir / c.name;
        ProbeProcess child({CLIP_WRITER_PROBE, final, c.codec});
        ASSERT_TRUE(child.Started());
        // Blocks until the child reports that it is recording, which keeps its launch time out of
        // the measured length.
        ASSERT_EQ(child.ReadLine(), "recording");
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(c.killAfterSeconds));
        child.Kill();
        // Measured after the kill rather than taken from killAfterSeconds, because sleep_for may
        // oversleep.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The child must have ended before the files are looked at, or they could still change.
        ASSERT_NE(child.Wait(), -1);
        written.push_back(seconds);
        EXPECT_FALSE(fs::exists(final)) << "a half-written clip never carries its final name";
        EXPECT_TRUE(fs::exists(UnfinishedClipPath(final)));
    }
    // A file of another name beside them is left alone.
    std::ofstream(dir / "notes.avi.txt") << "mine";

    const std::vector<RepairedClip> repaired = RepairUnfinishedClips(dir.Path().string());
    // Six entries for six clips also shows that notes.avi.txt was not reported.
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
        // A negative duration means the probe gave none, so the length is then taken from
        // ContainerDuration.
        const double duration = probe.duration >= 0 ? probe.duration : ContainerDuration(final);
        // For the clip killed at about 0.3 s this accepts anything up to about 1.3 s, even zero,
        // so the frame count above is what proves that it holds pictures.
        EXPECT_NEAR(duration, written[i], 1.0) << probe.output;
        EXPECT_EQ(DecodeErrors(final), "");
    }
    EXPECT_TRUE(fs::exists(dir / "notes.avi.txt"));
    EXPECT_TRUE(RepairUnfinishedClips(dir.Path().string()).empty()) << "nothing is left to repair";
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
    };
    // Each temporary stream closes at the end of its statement, so the bytes are written out
    // before the repair reads them.
    for (const auto& c : cases)
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
    const std::vector<RepairedClip> repaired = RepairUnfinishedClips(dir.Path().string());
    // Removed clips are reported too, one entry for each file.
    ASSERT_EQ(repaired.size(), std::size(cases));
    for (const RepairedClip& r : repaired) {
        EXPECT_TRUE(r.removed) << r.path;
        EXPECT_FALSE(r.finished) << r.path;
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "no empty or unreadable file under a final name";
}

}  // namespace
