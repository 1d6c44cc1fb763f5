// The repair of AVI files cut part-way, on files written by GStreamer's own muxer and read back
// by ffprobe and ffmpeg, which no one here wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "avi_probe.h"
#include "avi_repair.h"
#include "clip_file.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPeriod = 1.0 / 15;

// A Motion-JPEG AVI file of `frames` frames at 15 per second, written by avimux.
std::vector<char> MakeAvi(const TempDir& dir, int frames, const char* encoder = "jpegenc")
{
    const std::string path = dir / "source.avi";
    RunCommand("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
               " ! video/x-raw,width=160,height=120,framerate=15/1 ! videoconvert ! video/x-raw,format=I420 ! " +
               encoder + " ! avimux ! filesink location=" + ShellQuote(path) + " 2>&1");
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(std::min(size, bytes.size())));
}

class AviRepairTest : public testing::Test {
protected:
    TempDir dir{"avi-repair"};
};

TEST_F(AviRepairTest, CutFilesKeepEveryWholeFrameWithAndWithoutIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 30);
    ASSERT_GT(whole.size(), 20000u);
    for (AviIndex index : {AviIndex::Drop, AviIndex::Rebuild}) {
        for (double share : {0.05, 0.2, 0.5, 0.77, 0.999}) {
            SCOPED_TRACE(testing::Message() << "share " << share << " index " << int(index));
            const std::string cut = dir / "cut.avi";
            const size_t cutSize = static_cast<size_t>(whole.size() * share);
            WriteFile(cut, whole, cutSize);
            const AviRepairResult r = RepairAvi(cut, index);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.indexed, index == AviIndex::Rebuild && r.frames > 0);
            EXPECT_EQ(r.size, fs::file_size(cut));
            if (index == AviIndex::Drop) {
                EXPECT_LE(r.size, cutSize) << "the file never grows";
            }
            if (r.frames == 0)
                continue;
            const AviProbe probe = ProbeAvi(cut);
            ASSERT_TRUE(probe.readable) << probe.output;
            EXPECT_EQ(probe.frames, long(r.frames)) << probe.output;
            EXPECT_LE(r.frames, 30u);
            EXPECT_NEAR(probe.duration, r.frames * kPeriod, kPeriod) << probe.output;
            EXPECT_EQ(DecodeErrors(cut), "");
        }
    }
}

TEST_F(AviRepairTest, FinishedFileIsLeftWithAllItsFramesAndAnIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 20);
    const std::string path = dir / "whole.avi";
    WriteFile(path, whole, whole.size());
    const AviRepairResult r = RepairAvi(path, AviIndex::Rebuild);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frames, 20u);
    EXPECT_TRUE(r.indexed);
    const AviProbe probe = ProbeAvi(path);
    EXPECT_EQ(probe.frames, 20) << probe.output;
    EXPECT_NEAR(probe.duration, 20 * kPeriod, kPeriod / 2) << probe.output;
    EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(AviRepairTest, WhatIsNoAviFileIsRefusedAndLeftAlone)
{
    const std::vector<char> whole = MakeAvi(dir, 5);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'}},
        {"empty", {}},
        {"header only", std::vector<char>(whole.begin(), whole.begin() + 64)},
        {"wave", [] {
             std::vector<char> b(64, 0);
             std::copy_n("RIFF\x38\0\0\0WAVE", 12, b.begin());
             return b;
         }()},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "other.avi";
        WriteFile(path, c.bytes, c.bytes.size());
        EXPECT_FALSE(RepairAvi(path, AviIndex::Rebuild).ok) << c.name;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.bytes)
            << c.name;
    }
    EXPECT_FALSE(RepairAvi(dir / "missing.avi", AviIndex::Rebuild).ok);
}

TEST_F(AviRepairTest, FullDiskWhileIndexingLeavesThePlayableFileWithoutIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 30);
    const std::string cut = dir / "cut.avi";
    // Cut right after a whole chunk, so that no room is left for an index.
    WriteFile(cut, whole, whole.size() / 2);
    const size_t cutSize = RepairAvi(cut, AviIndex::Drop).size;
    ASSERT_GT(cutSize, 0u);
    WriteFile(cut, whole, cutSize);
    AviRepairResult r;
    {
        FileSizeLimit limit(cutSize);   // the index cannot be appended
        ASSERT_TRUE(limit.Ok());
        r = RepairAvi(cut, AviIndex::Rebuild);
    }
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.indexed);
    EXPECT_LE(fs::file_size(cut), cutSize);
    const AviProbe probe = ProbeAvi(cut);
    EXPECT_EQ(probe.frames, long(r.frames)) << probe.output;
    EXPECT_EQ(DecodeErrors(cut), "");
}

TEST(ClipFileTest, FinishGivesTheFinalNameOnlyToTheWholeFile)
{
    TempDir dir("clip-file");
    const std::string final = dir / "2026-01-02-03-04-05-006.avi";
    const std::string unfinished = UnfinishedClipPath(final);
    EXPECT_EQ(FinalClipPath(unfinished), final);
    EXPECT_EQ(FinalClipPath(final), "");
    EXPECT_EQ(FinalClipPath(".part"), "");

    std::ofstream(unfinished) << "clip";
    std::string error;
    ASSERT_TRUE(FinishClipFile(unfinished, final, &error)) << error;
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_EQ(fs::file_size(final), 4u);

    // A step that fails leaves the file under its unfinished name and says why.
    std::ofstream(unfinished) << "next";
    EXPECT_FALSE(FinishClipFile(unfinished, dir / "missing/x.avi", &error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(fs::exists(unfinished));
    EXPECT_FALSE(FinishClipFile(dir / "gone.avi.part", dir / "gone.avi", &error));
}

}  // namespace
