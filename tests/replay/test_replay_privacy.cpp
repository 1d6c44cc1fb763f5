// suvane-replay with the privacy masks of its profile: what moves inside a mask is never
// detected, and its clips and event pictures hold the masked pictures.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <regex>

#include "event_log.h"
#include "masked_pictures.h"
#include "replay_fixture.h"

using namespace replay_test;

namespace {

const std::string kExe = SUVANE_REPLAY_EXE;

RunResult Replay(const std::string& args, const TempDir& dir) { return RunCommand(Quote(kExe) + " " + args, dir); }

// The pass lines of a run (the summary, with its wall time, left out).
std::vector<std::string> PassLines(const std::string& out)
{
    std::vector<std::string> passes;
    for (const std::string& line : Lines(out))
        if (line.rfind("{\"pass\":", 0) == 0)
            passes.push_back(line);
    return passes;
}

int MovingCells(const std::string& passLine)
{
    std::smatch m;
    return std::regex_search(passLine, m, std::regex(R"("movingCells":(\d+))")) ? std::stoi(m[1]) : -1;
}

std::vector<std::string> FilesWithExtension(const std::string& dir, const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A still textured room with one dark square going to and fro in its upper left part: from
// x = 8 to 56 (16 pixels wide) at y = 16..31 of a 160 x 120 picture.
void SquareInACorner(int i, uint8_t* rgb, size_t stride)
{
    constexpr int W = 160, H = 120, kSide = 16;
    const int along = i % 24 < 12 ? i % 24 : 24 - i % 24;
    const int left = 8 + along * 4;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = rgb + stride * y + 3 * x;
            const bool square = x >= left && x < left + kSide && y >= 16 && y < 16 + kSide;
            const int v = 90 + ((x / 16 + y / 16) & 1) * 30 + (x * 7 + y * 13) % 11;
            p[0] = square ? 30 : static_cast<uint8_t>(v);
            p[1] = square ? 40 : static_cast<uint8_t>(v + 5);
            p[2] = square ? 150 : static_cast<uint8_t>(v - 10);
        }
}

std::vector<POINT> Doubled(std::vector<POINT> points)
{
    for (POINT& p : points) {
        p.x *= 2;
        p.y *= 2;
    }
    return points;
}

// Whatever moves wholly inside a mask is not seen: no moving cell, no alarm, no clip. The same
// mask elsewhere changes nothing the engine finds.
TEST(ReplayPrivacy, AnObjectWhollyInsideAMaskIsNotDetected)
{
    TempDir dir;
    const Footage f{160, 120, 90, 15, 1, Codec::Raw, 0};
    const std::string video = dir / "corner.avi";
    WriteDemoAvi(video, f, SquareInACorner);
    const std::vector<POINT> aroundThePath = {{2, 8}, {80, 6}, {78, 40}, {40, 46}, {4, 40}};
    std::vector<POINT> elsewhere = aroundThePath;
    for (POINT& p : elsewhere) {
        p.x += 70;
        p.y += 60;
    }
    struct Case {
        const char* name;
        std::string masks;
        bool seen;
    } const cases[] = {
        {"no mask", "", true},
        // Drawn at twice the footage's size, scaled by the replay as by the program.
        {"black mask around the path", MaskSection({320, 240, {{Doubled(aroundThePath), kPrivacyBlack}}}), false},
        {"pixelated mask around the path", MaskSection({160, 120, {{aroundThePath, kPrivacyPixelated}}}), false},
        {"the mask elsewhere", MaskSection({160, 120, {{elsewhere, kPrivacyBlack}}}), true},
    };
    std::vector<std::string> unmasked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = dir / "Suvane.ini";
        const std::string clips = dir / "clips";
        fs::remove_all(clips);
        fs::create_directory(clips);
        WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\n" + c.masks);
        const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The first pass compares with the background of before the footage (black), where every
        // cell moves but the masked ones: the passes after it tell what moves.
        std::vector<std::string> passes = PassLines(r.out);
        ASSERT_GT(passes.size(), 20u) << r.out;
        passes.erase(passes.begin());
        int moving = 0;
        for (const std::string& pass : passes) {
            ASSERT_GE(MovingCells(pass), 0) << pass;
            moving += MovingCells(pass);
        }
        if (!c.seen) {
            EXPECT_EQ(moving, 0) << "a moving cell inside the mask";
            for (const std::string& pass : passes)
                EXPECT_NE(pass.find("\"objects\":[],\"alarm\":false,\"record\":false"), std::string::npos) << pass;
            EXPECT_TRUE(FilesWithExtension(clips, ".avi").empty());
            EXPECT_TRUE(ReadEventLog(clips + "/" + kEventLogName).empty());
            continue;
        }
        EXPECT_GT(moving, 0);
        EXPECT_FALSE(FilesWithExtension(clips, ".avi").empty());
        if (unmasked.empty())
            unmasked = passes;
        else
            EXPECT_EQ(passes, unmasked) << "a mask over the still part changes nothing detection finds";
    }
}

// The clips of both codecs (their pre-capture second too) and the event pictures hold black in
// the black polygon, the blocks in the pixelated one and the footage's pictures elsewhere.
TEST(ReplayPrivacy, ClipsAndEventPicturesCarryTheMasks)
{
    TempDir dir;
    const Footage f{160, 120, 180, 15, 1, Codec::Raw, 0};
    const std::string video = dir / "room.avi";
    WriteDemoAvi(video, f);
    const PrivacyMasks masks{320,
                             240,
                             {{{{20, 20}, {130, 15}, {150, 70}, {90, 100}, {25, 80}}, kPrivacyBlack},
                              {{{150, 140}, {250, 130}, {270, 220}, {160, 225}}, kPrivacyPixelated}}};
    // The replay writes its clips in Motion JPEG (also for "raw") or H.264.
    for (const char* codec : {"mjpeg", "h264"}) {
        SCOPED_TRACE(codec);
        const std::string profile = dir / "Suvane.ini";
        const std::string clips = dir / "clips";
        fs::remove_all(clips);
        fs::create_directory(clips);
        WriteText(profile, "[Config]\nAutoCapt=1\nCaptureTime=2\nPreCaptureTime=1\nSensitivity=5\nAutoCaptMethod=1\n"
                           "ThresholdRate=1\nMotionArea=0\nObject=0\nMinFreeMB=0\nVideoCodec=" +
                               std::string(codec) + "\n" + MaskSection(masks));
        const RunResult r = Replay("--profile " + Quote(profile) + " --clips " + Quote(clips) + " " + Quote(video), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<EventRecord> events = ReadEventLog(clips + "/" + kEventLogName);
        ASSERT_FALSE(events.empty()) << r.out;
        for (const EventRecord& e : events) {
            SCOPED_TRACE(e.clip);
            std::string error;
            const std::vector<QImage> pictures = DecodeClipPictures(clips + "/" + e.clip, &error);
            ASSERT_GE(pictures.size(), 20u) << error;
            {
                SCOPED_TRACE("the first picture, of the second before");
                ExpectMaskedDemoPicture(pictures.front(), masks, f.width, f.height, MaskFidelity::Lossy, f.frames - 1);
            }
            {
                SCOPED_TRACE("the last picture");
                ExpectMaskedDemoPicture(pictures.back(), masks, f.width, f.height, MaskFidelity::Lossy, f.frames - 1);
            }
            SCOPED_TRACE("the event picture");
            ExpectMaskedDemoPicture(QImage(QString::fromStdString(clips + "/" + e.picture)), masks, f.width, f.height,
                                    MaskFidelity::Lossy, f.frames - 1);
        }
    }
}

}  // namespace
