// The replay against the engine run directly on the same demo frames, the display-cycle
// schedule, --each-frame, detection off, the detection area, the decoder's pictures and the
// JSON lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <string_view>

#include "app_record.h"
#include "area_mask.h"
#include "detection_pass.h"
#include "frame_format.h"
#include "profile_file.h"
#include "profile_load.h"
#include "false_alarm_guards.h"
#include "replay.h"
#include "replay_fixture.h"
#include "video_decoder.h"

using namespace replay_test;

namespace {

class FakeClock : public TickSource {
public:
    uint32_t GetTickCount() override { return now; }
    uint32_t now = 0;
};

class FakeStarters : public AlarmStarter, public AutoCaptureStarter {
public:
    void StartAlarm() override { alarm = true; }
    void StartAutoCapture() override { record = true; }
    bool alarm = false;
    bool record = false;
};

// The frame on screen at a tick: the last one whose time is at or before it.
int64_t FrameAt(const Footage& f, int64_t tickMs)
{
    int64_t i = -1;
    while (i + 1 < f.frames && FramePtsNs(f, i + 1) <= tickMs * 1000000)
        ++i;
    return i;
}

// (tick, frame) of every pass the live loop would run: the loop starts at tick 0, each cycle
// begins after its pacing sleep, so cycles fall every 67 ms from tick 67; a pass when the
// refresh interval has passed since the last one, until the footage's end. Each frame is
// compared once: a due cycle whose frame the last pass compared runs none and leaves the pass
// due for the next cycle.
std::vector<std::pair<int64_t, int64_t>> NaiveSchedule(const Footage& f, int32_t refreshMs)
{
    std::vector<std::pair<int64_t, int64_t>> passes;
    const int64_t endNs = FramePtsNs(f, f.frames);
    int64_t lastPass = 0;
    int64_t lastFrame = -1;
    for (int64_t tick = 67; tick * 1000000 < endNs; tick += 67) {
        const int64_t frame = FrameAt(f, tick);
        if (tick - lastPass >= refreshMs && frame != lastFrame) {
            lastPass = tick;
            lastFrame = frame;
            passes.emplace_back(tick, frame);
        }
    }
    return passes;
}

// Frame times of a variable-rate footage (ms, frames + 1 values): the gaps taken in turn from
// `gaps`, with the footage's end one last gap after its last frame.
std::vector<int64_t> VariablePts(int frames, const std::vector<int64_t>& gaps)
{
    std::vector<int64_t> pts{0};
    for (int i = 0; i < frames; ++i)
        pts.push_back(pts.back() + gaps[static_cast<size_t>(i) % gaps.size()]);
    return pts;
}

// The engine's stages called one by one on demo frames, with the schedule worked out above:
// what the live program computes for a camera showing this footage. areaPoints, when given,
// replace the profile's area (already scaled to the frame).
std::vector<PassReport> RunEngineDirectly(const Footage& f, const std::string& profilePath,
                                          const std::optional<std::vector<POINT>>& areaPoints, bool eachFrame)
{
    AppRecord app;
    if (!profilePath.empty())
        LoadSettings(app, ProfileFile(profilePath));
    CObjectAnalyzer analyzer(&app);
    FrameRing ring;
    const int W = f.width, H = f.height;
    CreateFrameBuffers(app, ring, W, H);
    if (areaPoints)
        app.m_areaPoints = *areaPoints;
    RebuildAreaMask(app);

    std::vector<std::pair<int64_t, int64_t>> schedule;
    if (eachFrame) {
        for (int i = 0; i < f.frames; ++i)
            schedule.emplace_back(FramePtsNs(f, i) / 1000000, i);
    } else {
        schedule = NaiveSchedule(f, app.m_nRefreshTime.load());
    }

    PassState state = PassState::AtLoopStart(0);
    FakeClock clock;
    std::vector<PassReport> reports;
    for (auto [tick, frame] : schedule) {
        clock.now = static_cast<uint32_t>(tick);
        const std::vector<uint8_t> dib = RenderDemoFrameDib(f.firstFrame + static_cast<uint64_t>(frame), W, H);
        std::memcpy(app.m_imgFrame.m_pBits, dib.data(), dib.size());
        FakeStarters starters;
        TriggerPorts ports{clock, starters, starters};
        RunPixelStage(app, ring, state, W, H);
        if (app.m_bMotion.load() == 1) {
            RunCellStage(app, state, W, H);
            state.nLabelEnd = analyzer.LabelCells();
            RunBoxStage(app, state, W, H);
            RunLightChangeGuard(app, state, W, H);
            if (app.m_bTrace.load() == 1)
                analyzer.TrackObjects(app.m_imgFrame, app.m_imgBackground, 5, 5, state.nLabelEnd - FIRST_LABEL);
            RunTriggers(app, state, MovingRate(app.m_nLatticeSize.load(), state.nMovingCells, W, H), ports);
        }
        PassReport r;
        r.pass = static_cast<int64_t>(reports.size()) + 1;
        r.frame = frame;
        r.tick = tick;
        r.movingCells = state.nMovingCells;
        r.rate = MovingRate(app.m_nLatticeSize.load(), state.nMovingCells, W, H);
        for (int32_t k = 0; app.m_pObjects && k < state.nLabelEnd - FIRST_LABEL; ++k)
            if (app.m_pObjects[k].nCells >= app.m_nMinObjectCells.load())
                r.objects.push_back(app.m_pObjects[k]);
        r.lightChange = state.bLightChange;
        r.alarm = starters.alarm;
        r.record = starters.record;
        r.trace = app.m_bTrace.load() == 1;
        reports.push_back(std::move(r));
    }
    return reports;
}

std::vector<PassReport> Replay(const ReplayOptions& options, ReplayResult* resultOut = nullptr)
{
    std::vector<PassReport> reports;
    ReplayResult result = RunReplay(options, [&](const PassReport& r) {
        reports.push_back(r);
        return true;
    });
    EXPECT_EQ(result.exitCode, kReplayOk) << result.error;
    if (resultOut)
        *resultOut = result;
    return reports;
}

// Whole reports compared, with the first difference named.
void ExpectSameReports(const std::vector<PassReport>& got, const std::vector<PassReport>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_EQ(FormatPassJson(got[i]), FormatPassJson(want[i]));
        // Every field of the records, also those the JSON leaves out without "Trace".
        ASSERT_EQ(got[i].objects.size(), want[i].objects.size());
        for (size_t k = 0; k < got[i].objects.size(); ++k)
            EXPECT_EQ(std::memcmp(&got[i].objects[k], &want[i].objects[k], sizeof(DetectedObject)), 0) << "object " << k;
    }
}

struct EngineCase {
    const char* name;
    const char* profile;   // body of the [Config] section
    Footage footage;
    bool alarms = false;   // the case sounds the alarm at least once
    bool records = false;  // the case starts at least one recording
};

class ReplayMatchesEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(ReplayMatchesEngine, PassForPass)
{
    const EngineCase& c = GetParam();
    TempDir dir;
    const std::string video = dir / (std::string_view(c.footage.muxer) == "avimux" ? "clip.avi" : "clip.mkv");
    const std::string profile = dir / "Suvane.ini";
    WriteDemoAvi(video, c.footage);
    WriteText(profile, std::string("[Config]\n") + c.profile);

    for (bool eachFrame : {false, true}) {
        SCOPED_TRACE(eachFrame ? "--each-frame" : "display cycles");
        ReplayResult result;
        const auto got = Replay({video, profile, eachFrame, ""}, &result);
        const auto want = RunEngineDirectly(c.footage, profile, std::nullopt, eachFrame);
        ASSERT_FALSE(want.empty());
        ExpectSameReports(got, want);
        EXPECT_EQ(result.summary.frames, c.footage.frames);
        EXPECT_EQ(result.summary.passes, static_cast<int64_t>(want.size()));
        int64_t alarms = 0, records = 0;
        for (const PassReport& r : want) {
            alarms += r.alarm;
            records += r.record;
        }
        EXPECT_EQ(result.summary.alarms, alarms);
        EXPECT_EQ(result.summary.recordings, records);
        EXPECT_EQ(alarms > 0, c.alarms);
        EXPECT_EQ(records > 0, c.records);
        int64_t objects = 0;
        for (const PassReport& r : want)
            objects += static_cast<int64_t>(r.objects.size());
        EXPECT_GT(objects, 0) << "the footage shows movement";
    }
}

// Widths whose rows GStreamer pads (162 x 3 = 486 bytes, padded to 488) and one it does not.
const Footage kOdd{162, 122, 100, 15, 1, Codec::Raw, 0};
const Footage kTrace{98, 74, 40, 15, 1, Codec::Raw, 30};
const Footage kEven{160, 120, 70, 10, 1, Codec::Raw, 200};
// Slower than the display cycle: several cycles show the same frame.
const Footage kSlow{160, 120, 40, 5, 1, Codec::Raw, 60};
// A variable rate: bursts of frames a few ms apart, then pauses of up to a second.
const Footage kVariable{128, 96, 40, 15, 1, Codec::Raw, 20, "matroskamux", 0,
                        VariablePts(40, {15, 15, 320, 40, 900, 70, 133, 250})};

INSTANTIATE_TEST_SUITE_P(
    Settings, ReplayMatchesEngine,
    ::testing::Values(
        EngineCase{"Defaults", "", kOdd},
        // Alarm on the first rise, recordings on the object count after the hold-off.
        EngineCase{"BeepAndRecordByCount", "Beep=1\nAutoCapt=1\nCaptureTime=1\n", kOdd, true, true},
        EngineCase{"RecordByRate", "AutoCapt=1\nAutoCaptMethod=1\nThresholdRate=1\nCaptureTime=0\nSensitivity=2\n", kOdd, false, true},
        EngineCase{"AveragedBrightness", "Ave=1\nMethod=0\nSensitivity=5\n", kOdd},
        EngineCase{"HueWithSmallCells", "Method=3\nLatticeSize=7\nRefleshTime=250\n", kEven},
        EngineCase{"SkinEveryCycle", "Method=2\nRefleshTime=0\nLatticeSize=5\n", kEven},
        EngineCase{"SlowFootage", "Beep=1\nAutoCapt=1\nCaptureTime=1\n", kSlow, true, true},
        EngineCase{"VariableRate", "Beep=1\nAutoCapt=1\nCaptureTime=0\nRefleshTime=0\n", kVariable, true, true},
        EngineCase{"VariableRateAveragedTrace", "Ave=1\nTrace=1\n", kVariable},
        EngineCase{"Trace", "Trace=1\nSensitivity=10\n", kTrace},
        EngineCase{"TraceAveraged", "Trace=1\nAve=1\n", kTrace},
        // The false-alarm guards: the first pass against the white background is a light change;
        // the objects keep the rate above 0, so the alarm never rises again.
        EngineCase{"Guards", "LightChangeRate=30\nMinMovingPasses=2\nMinObjectCells=2\nBeep=1\nAutoCapt=1\n"
                   "CaptureTime=1\n", kOdd, false, true},
        EngineCase{"GuardsAveraged", "LightChangeRate=30\nMinMovingPasses=2\nMinObjectCells=2\nAve=1\nBeep=1\n"
                   "AutoCapt=1\nCaptureTime=0\n", kOdd, false, true}),
    [](const ::testing::TestParamInfo<EngineCase>& test) { return std::string(test.param.name); });

// Which frame each pass uses, at frame rates faster and slower than the display cycle.
TEST(ReplaySchedule, PassesUseTheFrameOnScreenAtTheirCycle)
{
    struct Case {
        int fpsN, fpsD;
        int frames;
        int refresh;
        std::vector<int64_t> ptsMs = {};   // not empty: a variable rate instead of fpsN/fpsD
    };
    const Case cases[] = {{15, 1, 40, 100}, {30, 1, 70, 100}, {25, 2, 20, 70},  {5, 1, 12, 300},
                          {30000, 1001, 50, 1000}, {15, 1, 20, 0}, {10, 1, 20, -5}, {5, 1, 12, 100},
                          {4, 1, 10, 0}, {15, 1, 24, 100, VariablePts(24, {10, 10, 10, 300, 60, 700})},
                          {15, 1, 24, 0, VariablePts(24, {10, 10, 10, 300, 60, 700})}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fpsN) + "/" + std::to_string(c.fpsD) + " fps, refresh " + std::to_string(c.refresh) +
                     (c.ptsMs.empty() ? "" : ", variable rate"));
        Footage f{48, 32, c.frames, c.fpsN, c.fpsD, Codec::Raw, 0};
        if (!c.ptsMs.empty()) {
            f.muxer = "matroskamux";
            f.ptsMs = c.ptsMs;
        }
        const std::string video = dir / (c.ptsMs.empty() ? "schedule.avi" : "schedule.mkv");
        const std::string profile = dir / "schedule.ini";
        WriteDemoAvi(video, f);
        WriteText(profile, "[Config]\nRefleshTime=" + std::to_string(c.refresh) + "\n");
        const auto got = Replay({video, profile, false, ""});
        const auto want = NaiveSchedule(f, c.refresh);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pass, static_cast<int64_t>(i) + 1);
            EXPECT_EQ(got[i].tick, want[i].first) << "pass " << i + 1;
            EXPECT_EQ(got[i].frame, want[i].second) << "pass " << i + 1;
        }
    }
}

// The default schedule at 15 frames per second: a pass every second cycle, on every second frame.
TEST(ReplaySchedule, DefaultsAtFifteenFramesPerSecond)
{
    TempDir dir;
    const std::string video = dir / "clip.avi";
    WriteDemoAvi(video, Footage{48, 32, 15, 15, 1, Codec::Raw, 0});
    const auto got = Replay({video, "", false, ""});
    std::vector<std::pair<int64_t, int64_t>> seen;
    for (const PassReport& r : got)
        seen.emplace_back(r.tick, r.frame);
    const std::vector<std::pair<int64_t, int64_t>> want{{134, 2}, {268, 4}, {402, 6}, {536, 8}, {670, 10}, {804, 12}, {938, 14}};
    EXPECT_EQ(seen, want);
}

// With a refresh interval of 0 or below every cycle runs a pass, the first one after the first
// pacing sleep like every other: none at tick 0, before the loop has waited at all.
TEST(ReplaySchedule, EveryCycleRunsAPassFromTheFirstPacedOne)
{
    TempDir dir;
    const std::string video = dir / "clip.avi";
    const std::string profile = dir / "p.ini";
    WriteDemoAvi(video, Footage{48, 32, 6, 15, 1, Codec::Raw, 0});
    for (const char* refresh : {"0", "-5", "-2147483648"}) {
        SCOPED_TRACE(std::string("RefleshTime=") + refresh);
        WriteText(profile, std::string("[Config]\nRefleshTime=") + refresh + "\n");
        std::vector<std::pair<int64_t, int64_t>> seen;
        for (const PassReport& r : Replay({video, profile, false, ""}))
            seen.emplace_back(r.tick, r.frame);
        const std::vector<std::pair<int64_t, int64_t>> want{{67, 1}, {134, 2}, {201, 3}, {268, 4}, {335, 5}};
        EXPECT_EQ(seen, want);
    }
}

TEST(ReplaySchedule, EachFrameRunsOnePassPerFrameAtItsTime)
{
    TempDir dir;
    const Footage f{48, 32, 20, 12, 1, Codec::Raw, 0};
    const std::string video = dir / "clip.avi";
    const std::string profile = dir / "p.ini";
    WriteDemoAvi(video, f);
    // A long refresh interval does not thin out the passes of --each-frame.
    WriteText(profile, "[Config]\nRefleshTime=5000\n");
    const auto got = Replay({video, profile, true, ""});
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(got[static_cast<size_t>(i)].frame, i);
        EXPECT_EQ(got[static_cast<size_t>(i)].tick, FramePtsNs(f, i) / 1000000);
    }
}

// Footage slower than the display cycle (5 fps, or a variable rate with pauses longer than two
// cycles after the refresh interval): on the default schedule every frame is compared once,
// on the first due cycle that shows it, and the passes find what --each-frame finds on the
// same frames; the cycles that show a frame already compared run no pass.
TEST(ReplaySlowFootage, EachFrameIsComparedOnceAndFindsWhatEachFrameFinds)
{
    struct Case {
        const char* name;
        const char* profile;   // body of the [Config] section
        Footage footage;
    };
    const Case cases[] = {
        {"5 fps, defaults", "", kSlow},
        {"5 fps, alarm, averaged background, trace", "Beep=1\nAve=1\nTrace=1\n", kSlow},
        {"3 fps, alarm, hue", "Beep=1\nMethod=3\n", Footage{96, 72, 16, 3, 1, Codec::Raw, 5}},
        {"variable rate, alarm", "Beep=1\n",
         Footage{128, 96, 20, 15, 1, Codec::Raw, 40, "matroskamux", 0, VariablePts(20, {250, 400, 1000, 300, 270})}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Footage& f = c.footage;
        const std::string video = dir / (std::string_view(f.muxer) == "avimux" ? "slow.avi" : "slow.mkv");
        const std::string profile = dir / "slow.ini";
        WriteDemoAvi(video, f);
        WriteText(profile, std::string("[Config]\n") + c.profile);
        ReplayResult cyclesResult, eachResult;
        const auto cycles = Replay({video, profile, false, ""}, &cyclesResult);
        const auto each = Replay({video, profile, true, ""}, &eachResult);
        ASSERT_EQ(each.size(), static_cast<size_t>(f.frames));
        ASSERT_EQ(cycles.size(), each.size()) << "one pass per frame";
        int64_t objects = 0;
        for (size_t i = 0; i < cycles.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(i + 1));
            const PassReport& got = cycles[i];
            const PassReport& want = each[i];
            EXPECT_EQ(got.frame, static_cast<int64_t>(i));
            EXPECT_EQ(want.frame, static_cast<int64_t>(i));
            // On the first cycle that shows the frame and runs a pass.
            EXPECT_GE(got.tick * 1000000, FramePtsNs(f, got.frame));
            EXPECT_LT(got.tick * 1000000, FramePtsNs(f, got.frame + 1));
            EXPECT_EQ(got.movingCells, want.movingCells);
            EXPECT_EQ(got.rate, want.rate);
            EXPECT_EQ(got.lightChange, want.lightChange);
            EXPECT_EQ(got.alarm, want.alarm);
            ASSERT_EQ(got.objects.size(), want.objects.size());
            for (size_t k = 0; k < got.objects.size(); ++k)
                EXPECT_EQ(std::memcmp(&got.objects[k], &want.objects[k], sizeof(DetectedObject)), 0) << "object " << k;
            objects += static_cast<int64_t>(got.objects.size());
        }
        EXPECT_GT(objects, 0) << "the footage shows movement";
        EXPECT_EQ(cyclesResult.summary.passes, eachResult.summary.passes);
        EXPECT_EQ(cyclesResult.summary.alarms, eachResult.summary.alarms);
        if (std::string_view(c.profile).find("Beep=1") != std::string_view::npos) {
            EXPECT_GT(cyclesResult.summary.alarms, 0);
        }
    }
}

// Detection off: the passes still come, with what the program keeps from no pass with
// detection on, and no trigger fires however the triggers are set.
TEST(ReplayMotionOff, PassesKeepTheirPlaceWithNothingDetected)
{
    TempDir dir;
    const Footage f{64, 48, 60, 15, 1, Codec::Raw, 0};
    const std::string video = dir / "clip.avi";
    const std::string profile = dir / "p.ini";
    WriteDemoAvi(video, f);
    WriteText(profile, "[Config]\nMotion=0\nBeep=1\nAutoCapt=1\nSensitivity=0\nTrace=1\n");
    ReplayResult result;
    const auto got = Replay({video, profile, false, ""}, &result);
    const auto want = NaiveSchedule(f, 100);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].second);
        EXPECT_EQ(got[i].movingCells, 0);
        EXPECT_EQ(got[i].rate, 0);
        EXPECT_TRUE(got[i].objects.empty());
        EXPECT_FALSE(got[i].alarm);
        EXPECT_FALSE(got[i].record);
    }
    EXPECT_EQ(result.summary.alarms, 0);
    EXPECT_EQ(result.summary.recordings, 0);
    // With detection on, the same footage moves at once (sensitivity 0: every cell).
    WriteText(profile, "[Config]\nBeep=1\nSensitivity=0\n");
    const auto on = Replay({video, profile, false, ""});
    ASSERT_FALSE(on.empty());
    EXPECT_GT(on[0].movingCells, 0);
    EXPECT_TRUE(on[0].alarm);
}

// The area is read with the program's rules: saved at half the frame size, it is doubled.
TEST(ReplayArea, ProfileAreaIsScaledToTheFrame)
{
    TempDir dir;
    const Footage f{160, 120, 60, 15, 1, Codec::Raw, 0};
    const std::string video = dir / "clip.avi";
    const std::string profile = dir / "p.ini";
    WriteDemoAvi(video, f);
    // Two rectangles saved at 80 x 60, corners in either order; the third pair is odd (count 5)
    // and reads a last point (0, 0) from missing keys.
    WriteText(profile,
              "[Config]\nWidth=80\nHeight=60\nDetectAreaNum=5\n"
              "DetectAreaPointx0=0\nDetectAreaPointy0=0\nDetectAreaPointx1=37\nDetectAreaPointy1=59\n"
              "DetectAreaPointx2=79\nDetectAreaPointy2=29\nDetectAreaPointx3=60\nDetectAreaPointy3=10\n"
              "DetectAreaPointx4=3\nDetectAreaPointy4=3\n");
    const std::vector<POINT> scaled{{0, 0}, {74, 118}, {158, 58}, {120, 20}, {6, 6}, {0, 0}};
    const auto got = Replay({video, profile, false, ""});
    const auto want = RunEngineDirectly(f, profile, scaled, false);
    ExpectSameReports(got, want);

    // Nothing is seen outside the area; the whole picture sees more.
    const auto whole = RunEngineDirectly(f, "", std::nullopt, false);
    int64_t inArea = 0, everywhere = 0;
    for (const PassReport& r : got)
        inArea += r.movingCells;
    for (const PassReport& r : whole)
        everywhere += r.movingCells;
    EXPECT_LT(inArea, everywhere);
    // Every object has a cell that reaches into one of the rectangles.
    auto overlaps = [](const RECT& box, const RECT& r) {
        return box.left <= r.right && box.right > r.left && box.top <= r.bottom && box.bottom > r.top;
    };
    for (const PassReport& r : got)
        for (const DetectedObject& o : r.objects)
            EXPECT_TRUE(overlaps(o.rcBox, {0, 0, 74, 118}) || overlaps(o.rcBox, {120, 20, 158, 58}))
                << "object outside the area at " << o.rcBox.left << "," << o.rcBox.top;
}

// The decoder's pictures are the demo frames byte for byte, padded rows repacked.
TEST(ReplayDecoder, RawFootageDecodesToTheExactFrames)
{
    TempDir dir;
    for (int width : {162, 161, 160}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const Footage f{width, 37, 6, 15, 1, Codec::Raw, 77};
        const std::string video = dir / "exact.avi";
        WriteDemoAvi(video, f);
        VideoDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.Open(video, error)) << error;
        std::vector<uint8_t> dib(3u * static_cast<size_t>(width) * 37u);
        for (int i = 0; i < f.frames; ++i) {
            DecodedFrame frame;
            ASSERT_EQ(decoder.Next(frame, error), DecodeStatus::Frame) << error;
            EXPECT_EQ(frame.index, i);
            EXPECT_EQ(frame.ptsNs, FramePtsNs(f, i));
            ASSERT_EQ(frame.width, width);
            ASSERT_EQ(frame.height, 37);
            ASSERT_TRUE(frame.CopyToDib(dib.data()));
            EXPECT_EQ(dib, RenderDemoFrameDib(f.firstFrame + static_cast<uint64_t>(i), width, 37)) << "frame " << i;
        }
        DecodedFrame frame;
        EXPECT_EQ(decoder.Next(frame, error), DecodeStatus::End) << error;
        EXPECT_EQ(decoder.DecodedEndNs(), FramePtsNs(f, f.frames));
    }
}

// A stage of the decoder (one that blacks out the top left corner, as a mask would) changes the
// picture both detection (CopyToDib) and the clips (the sample's buffer) take, on every frame.
TEST(ReplayDecoder, AStageChangesThePictureDetectionAndClipsTake)
{
    TempDir dir;
    constexpr int W = 161, H = 37, kCorner = 5;
    const Footage f{W, H, 4, 15, 1, Codec::Raw, 12};
    const std::string video = dir / "staged.avi";
    WriteDemoAvi(video, f);
    VideoDecoder decoder;
    std::vector<int64_t> times;
    decoder.AddStage("corner", [&](const StagePicture& picture, const FrameFacts& facts) {
        EXPECT_EQ(facts.source, nullptr) << "the decoder's pictures are BGR already";
        EXPECT_EQ(picture.width, W);
        EXPECT_EQ(picture.height, H);
        times.push_back(facts.timeMs);
        for (int y = 0; y < kCorner; ++y)
            std::fill_n(picture.rows.top + y * picture.rows.rowStep, 3 * kCorner, uint8_t{0});
        return true;
    });
    std::string error;
    ASSERT_TRUE(decoder.Open(video, error)) << error;
    std::vector<uint8_t> dib(3u * W * H);
    for (int i = 0; i < f.frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        DecodedFrame frame;
        ASSERT_EQ(decoder.Next(frame, error), DecodeStatus::Frame) << error;
        std::vector<uint8_t> expected = RenderDemoFrameDib(f.firstFrame + static_cast<uint64_t>(i), W, H);
        for (int y = 0; y < kCorner; ++y)   // bottom-up: the top rows come last
            std::fill_n(expected.begin() + 3 * W * (H - 1 - y), 3 * kCorner, uint8_t{0});
        ASSERT_TRUE(frame.CopyToDib(dib.data()));
        EXPECT_EQ(dib, expected) << "the picture detection takes";

        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, frame.Caps()));
        GstVideoFrame mapped;
        ASSERT_TRUE(gst_video_frame_map(&mapped, &info, frame.Buffer(), GST_MAP_READ));
        std::vector<uint8_t> clipRows(dib.size());
        RepackToDib(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)),
                    static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0)), W, H, clipRows.data());
        gst_video_frame_unmap(&mapped);
        EXPECT_EQ(clipRows, expected) << "the picture a clip takes";
        EXPECT_EQ(frame.ptsNs / 1000000, times.back());
    }
    EXPECT_EQ(times.size(), static_cast<size_t>(f.frames)) << "one run per decoded frame";
}

TEST(ReplayJson, FieldsInTheirOrder)
{
    PassReport r;
    r.pass = 3;
    r.frame = 12;
    r.tick = 402;
    r.movingCells = 21;
    r.rate = 4;
    DetectedObject a{};
    a.rcBox = {8, 16, 33, 41};
    a.rcTrace = {5, 16, 30, 41};
    a.nBestSum = 1234;
    a.nCells = 9;
    a.ptCenter = {-3, 0};
    DetectedObject b{};
    b.rcBox = {0, 0, 9, 9};
    b.nCells = 1;
    b.ptCenter = {4, 4};
    r.objects = {a, b};
    r.alarm = true;
    EXPECT_EQ(FormatPassJson(r),
              "{\"pass\":3,\"frame\":12,\"tick\":402,\"movingCells\":21,\"rate\":4,\"objects\":["
              "{\"box\":[8,16,33,41],\"cells\":9,\"center\":[-3,0]},{\"box\":[0,0,9,9],\"cells\":1,\"center\":[4,4]}],"
              "\"alarm\":true,\"record\":false}");
    r.trace = true;
    r.alarm = false;
    r.record = true;
    EXPECT_EQ(FormatPassJson(r),
              "{\"pass\":3,\"frame\":12,\"tick\":402,\"movingCells\":21,\"rate\":4,\"objects\":["
              "{\"box\":[8,16,33,41],\"cells\":9,\"center\":[-3,0],\"trace\":[5,16,30,41],\"bestSum\":1234},"
              "{\"box\":[0,0,9,9],\"cells\":1,\"center\":[4,4],\"trace\":[0,0,0,0],\"bestSum\":0}],"
              "\"alarm\":false,\"record\":true}");
    r.objects.clear();
    r.trace = false;
    EXPECT_EQ(FormatPassJson(r), "{\"pass\":3,\"frame\":12,\"tick\":402,\"movingCells\":21,\"rate\":4,\"objects\":[],"
                                 "\"alarm\":false,\"record\":true}");
    ReplaySummary s{300, 149, 1, 3, 2, 20000, 361};
    EXPECT_EQ(FormatSummaryJson(s), "{\"summary\":{\"frames\":300,\"passes\":149,\"alarms\":1,\"recordings\":3,"
                                    "\"clips\":2,\"footageMs\":20000,\"wallMs\":361}}");
}

TEST(ReplayJson, ClipNamesCountFromTheFootageStart)
{
    EXPECT_EQ(ClipFileName(0), "00-00-00-000.avi");
    EXPECT_EQ(ClipFileName(3082), "00-00-03-082.avi");
    EXPECT_EQ(ClipFileName(3600000 + 61 * 1000 + 7), "01-01-01-007.avi");
    EXPECT_EQ(ClipFileName(int64_t{123} * 3600000 + 59 * 60000 + 59999), "123-59-59-999.avi");
}

}  // namespace

// The tamper watch on footage: a lens covered (black or grey over nearly all the picture) or
// a blinding light from 2 s to 6 s of the demo scene is one tamper, started at the pass that
// first saw it and ended at the first pass after it, with the kind in the pass's line and the
// count in the summary; TamperAlarm 0 leaves every line as it was.
TEST(ReplayTamper, CoverOfTheFootageIsOneTamperWithItsStartAndEnd)
{
    struct Case {
        const char* name;
        int alarm;
        uint8_t fill;
        int fillPercent;
        bool covered;
    } cases[] = {
        {"black", 1, 0, 95, true}, {"grey", 1, 128, 95, true}, {"white", 1, 255, 100, true}, {"off", 0, 0, 95, false}};
    TempDir dir;
    const Footage f{160, 120, 150, 15, 1, Codec::Raw, 0};
    constexpr int kFrom = 30;   // frames: 2 s to 6 s
    constexpr int kTo = 90;
    const std::string profile = dir / "p.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string video = dir / (std::string(c.name) + ".avi");
        WriteDemoAvi(video, f, [&](int i, uint8_t* rgb, size_t stride) {
            RenderDemoFrameRgb(static_cast<uint64_t>(i), f.width, f.height, rgb, stride);
            if (i < kFrom || i >= kTo)
                return;
            const int w = f.width * (c.fillPercent == 100 ? 100 : 98) / 100;
            const int h = f.height * (c.fillPercent == 100 ? 100 : 97) / 100;
            for (int y = 0; y < h; ++y)
                std::fill_n(rgb + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 3, c.fill);
        });
        WriteText(profile, "[Config]\nTamperAlarm=" + std::to_string(c.alarm) + "\nTamperTime=2\n");
        ReplayResult result;
        const auto got = Replay({video, profile, false, ""}, &result);
        ASSERT_FALSE(got.empty());
        std::vector<const PassReport*> told;
        for (const PassReport& r : got)
            if (r.tamper)
                told.push_back(&r);
        const std::string summary = FormatSummaryJson(result.summary);
        if (c.alarm == 0) {
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(summary.find("tamper"), std::string::npos) << summary;
            for (const PassReport& r : got)
                EXPECT_EQ(FormatPassJson(r).find("tamper"), std::string::npos);
            continue;
        }
        const int64_t fromMs = FramePtsNs(f, kFrom) / 1000000;
        const int64_t toMs = FramePtsNs(f, kTo) / 1000000;
        // The first pass that compared a covered frame, and the first after the cover.
        const auto firstAtOrAfter = [&](int frame) {
            for (const PassReport& r : got)
                if (r.frame >= frame)
                    return r.tick;
            return int64_t{-1};
        };
        ASSERT_EQ(told.size(), 2u) << summary;
        EXPECT_TRUE(told[0]->tamperStarted);
        EXPECT_EQ(told[0]->tamperCovered, c.covered);
        EXPECT_EQ(told[0]->tamperTick, firstAtOrAfter(kFrom));
        EXPECT_GE(told[0]->tick, told[0]->tamperTick + 2000) << "told once it held for longer than 2 s";
        EXPECT_FALSE(told[1]->tamperStarted);
        EXPECT_EQ(told[1]->tamperTick, firstAtOrAfter(kTo));
        EXPECT_LE(told[0]->tamperTick - fromMs, 200);
        EXPECT_LE(told[1]->tamperTick - toMs, 200);
        EXPECT_EQ(result.summary.tamperStarts, 1);
        EXPECT_EQ(result.summary.tamperEnds, 1);
        EXPECT_NE(summary.find(",\"tamperAlarm\":1,\"tamperStarts\":1,\"tamperEnds\":1,"), std::string::npos) << summary;
        const std::string line = FormatPassJson(*told[0]);
        EXPECT_NE(line.find(",\"tamper\":{\"kind\":\"camera-covered\",\"start\":" + std::to_string(told[0]->tamperTick) + "}"),
                  std::string::npos)
            << line;
        EXPECT_NE(FormatPassJson(*told[1]).find("\"tamper\":{\"kind\":\"camera-covered\",\"end\":"), std::string::npos);
    }
}
