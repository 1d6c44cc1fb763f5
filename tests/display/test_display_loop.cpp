#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app_record.h"
#include "display_fixture.h"

namespace {

using Log = std::vector<std::string>;

// A lock that writes every wait and release into a shared journal.
struct JournalLock : SyncLock {
    std::string name;
    std::vector<std::string>& journal;
    bool grant = true;
    int held = 0;
    JournalLock(std::string n, std::vector<std::string>& j) : name(std::move(n)), journal(j) {}
    bool Wait(uint32_t timeout) override
    {
        journal.push_back(name + (timeout == INFINITE ? " wait" : " wait-timed"));
        if (grant)
            ++held;
        return grant;
    }
    void Release() override
    {
        journal.push_back(name + " release");
        --held;
    }
};

// The loop over a 16 x 8 camera picture (L = 8: two cells wide, one high), on a fake clock
// that starts at 1000 and moves only when the loop sleeps (or a test moves it).
struct LoopTest : ::testing::Test {
    EngineFixture f{16, 8, 8};
    std::atomic<int32_t> width{16}, height{8}, bDiff{0}, bBack{0}, bStop{0};
    std::vector<std::string> journal;
    JournalLock frameLock{"frame", journal};
    JournalLock drawLock{"draw", journal};
    RecordingFront front;
    FakePorts fakes;
    FakeSleeper sleeper{fakes.clock};
    FixedLocalClock localClock;
    DisplayLoop loop{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, &frameLock, &drawLock, front},
                     DisplayPorts{fakes.clock, sleeper, localClock, fakes.alarm, fakes.capture}};

    LoopTest()
    {
        fakes.clock.now = 1000;
        f.app.m_bEasyInfo = 1;
        f.app.m_nRefreshTime = 100;
        EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);   // black against the white background
    }
};

TEST(Pacing, SleepsTheRestOfTheCycleOrOneMillisecond)
{
    struct Case { uint32_t last, now, sleep; };
    for (const Case c : {Case{1000, 1000, 67},    // a fresh cycle: all of it
                         Case{1000, 1066, 1},     // remaining 1
                         Case{1000, 1030, 37},
                         Case{1000, 1067, 1},     // remaining 0: used up
                         Case{1000, 1500, 1},     // overrun
                         Case{1000, 999, 1},      // clock went back: remaining 68
                         Case{0xFFFFFFF0u, 0xFFFFFFF0u, 67},
                         Case{0xFFFFFFF0u, 0x10u, 35},   // across the wrap of the tick count
                         Case{0xFFFFFFF0u, 0x40u, 1}})
        EXPECT_EQ(PacingSleepMs(c.last, c.now), c.sleep) << c.last << " " << c.now;
    // The longer cycle of a lost camera.
    EXPECT_EQ(PacingSleepMs(1000, 1000, kPausedCycleMs), 500u);
    EXPECT_EQ(PacingSleepMs(1000, 1100, kPausedCycleMs), 400u);
    EXPECT_EQ(PacingSleepMs(1000, 1600, kPausedCycleMs), 1u);
}

TEST_F(LoopTest, BeginSetsUpThePassState)
{
    fakes.clock.now = 5000;
    loop.Begin();
    EXPECT_EQ(loop.State().dwLastCycle, 5000u);
    EXPECT_EQ(loop.State().dwLastDetect, 5000u);
    EXPECT_EQ(loop.State().dwHoldUntil, 7000u);
    EXPECT_EQ(loop.State().nLabelEnd, FIRST_LABEL);
    EXPECT_EQ(loop.State().nMovingCells, 0);
    EXPECT_EQ(loop.State().nPrevRate, 0);
}

TEST_F(LoopTest, StopAskedForBeforeTheStartIsHonoured)
{
    // The user-interface thread may stop the worker before its loop got going: the set-up
    // must not overwrite that request, or the loop would never end.
    f.app.m_pObjects = std::make_unique<DetectedObject[]>(1);
    bStop = 1;
    loop.Run();
    EXPECT_EQ(bStop.load(), 1);
    EXPECT_EQ(sleeper.sleeps.size(), 1u);
    EXPECT_EQ(front.publishes, 0);
    EXPECT_EQ(f.app.m_pObjects, nullptr);

    // Whoever starts the loop again clears the flag first.
    loop.ClearStop();
    sleeper.afterSleep = [&] {
        if (sleeper.sleeps.size() == 3)
            bStop = 1;
    };
    loop.Run();
    EXPECT_EQ(front.publishes, 1);
}

TEST_F(LoopTest, CyclesArePacedFromTheTickAfterTheSleep)
{
    loop.Begin();
    uint32_t work = 0;   // how long the drawing of a cycle takes on the fake clock
    front.onPublish = [&] { fakes.clock.now += work; };

    // Each cycle sleeps what the drawing of the cycle before left of 67 ms, or 1 ms when
    // nothing is left; its start is the tick after the sleep.
    struct Step { uint32_t sleep, cycleStart, work; };
    const Step steps[] = {{67, 1067, 30}, {37, 1134, 66}, {1, 1201, 67}, {1, 1269, 200}, {1, 1470, 0},
                          {67, 1537, 0}};
    for (const Step& s : steps) {
        work = s.work;
        ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
        EXPECT_EQ(sleeper.sleeps.back(), s.sleep) << s.cycleStart;
        EXPECT_EQ(loop.State().dwLastCycle, s.cycleStart);
    }
    EXPECT_EQ(front.publishes, 6);
}

TEST_F(LoopTest, StopFlagEndsTheLoopBeforeAnyWork)
{
    loop.Begin();
    ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
    journal.clear();
    loop.RequestStop();
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::Stopped);
    EXPECT_EQ(sleeper.sleeps.size(), 2u);   // the pacing still ran
    EXPECT_TRUE(journal.empty());           // no pass, no drawing
    EXPECT_EQ(front.publishes, 1);
}

TEST_F(LoopTest, RunEndsInTheCycleThatSeesTheFlag)
{
    sleeper.afterSleep = [&] {
        if (sleeper.sleeps.size() == 4)
            bStop = 1;   // set by the user-interface thread during the fourth pause
    };
    f.app.m_pObjects = std::make_unique<DetectedObject[]>(1);
    loop.Run();
    EXPECT_EQ(sleeper.sleeps.size(), 4u);
    EXPECT_EQ(front.publishes, 3);
    // The end releases the object table under the frame lock.
    EXPECT_EQ(f.app.m_pObjects, nullptr);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(Log(journal.end() - 2, journal.end()), (Log{"frame wait", "frame release"}));
    EXPECT_EQ(frameLock.held, 0);
    EXPECT_EQ(drawLock.held, 0);
}

TEST_F(LoopTest, DrawsUnderBothLocksTakenInOrder)
{
    int frameHeld = -1, drawHeld = -1;
    front.onPublish = [&] {
        frameHeld = frameLock.held;
        drawHeld = drawLock.held;
    };
    loop.Begin();
    ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
    EXPECT_EQ(frameHeld, 1);
    EXPECT_EQ(drawHeld, 1);
    // 67 ms after the start: no pass is due yet with a refresh time of 100.
    EXPECT_EQ(loop.LastPass(), PassOutcome::NotDue);
    EXPECT_EQ(journal, (Log{"frame wait", "draw wait", "draw release", "frame release"}));
}

TEST_F(LoopTest, FailedDrawLockSkipsDrawingButNotPacing)
{
    loop.Begin();
    drawLock.grant = false;
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::LockFailed);
    EXPECT_EQ(front.publishes, 0);
    EXPECT_EQ(frameLock.held, 0);   // the frame lock was given back
    EXPECT_EQ(journal, (Log{"frame wait", "draw wait", "frame release"}));

    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::LockFailed);
    EXPECT_EQ(sleeper.sleeps, (std::vector<uint32_t>{67, 67}));
    EXPECT_EQ(loop.State().dwLastCycle, 1134u);

    drawLock.grant = true;
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
    EXPECT_EQ(front.publishes, 1);
}

TEST_F(LoopTest, FailedFrameLockSkipsPassAndDrawing)
{
    loop.Begin();
    frameLock.grant = false;
    fakes.clock.now += 100;   // a pass is due in the first cycle
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::LockFailed);
    EXPECT_EQ(loop.LastPass(), PassOutcome::LockFailed);
    EXPECT_EQ(journal, (Log{"frame wait", "frame wait"}));   // the pass, then the drawing
    EXPECT_EQ(front.publishes, 0);
    EXPECT_EQ(sleeper.sleeps, (std::vector<uint32_t>{1}));   // the start was 100 ms ago

    // The pass tries again only when the refresh time has passed anew.
    frameLock.grant = true;
    journal.clear();
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
    EXPECT_EQ(loop.LastPass(), PassOutcome::NotDue);
    EXPECT_EQ(journal, (Log{"frame wait", "draw wait", "draw release", "frame release"}));
}

// With a refresh time of 0 or below every cycle runs a pass, and the first cycle paces like
// every other: the first pass comes after a full cycle's sleep, not at the loop's start.
TEST_F(LoopTest, EveryCycleRunsAPassFromTheFirstPacedOne)
{
    for (const int32_t refresh : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(refresh);
        f.app.m_nRefreshTime = refresh;
        fakes.clock.now = 1000;
        sleeper.sleeps.clear();
        loop.Begin();
        for (const uint32_t start : {1067u, 1134u, 1201u}) {
            ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
            EXPECT_EQ(sleeper.sleeps.back(), 67u);
            EXPECT_EQ(loop.LastPass(), PassOutcome::Ran);
            EXPECT_EQ(loop.State().dwLastDetect, start);
        }
        EXPECT_EQ(sleeper.sleeps.size(), 3u);
    }
}

TEST_F(LoopTest, NoSurfaceDrawsNothingAndReleasesBoth)
{
    front.haveSurface = false;
    loop.Begin();
    EXPECT_EQ(loop.RunOneCycle(), CycleOutcome::NoSurface);
    EXPECT_EQ(front.publishes, 0);
    EXPECT_EQ(frameLock.held, 0);
    EXPECT_EQ(drawLock.held, 0);
}

TEST_F(LoopTest, PassRunsWhenDueAndItsResultIsDrawn)
{
    loop.Begin();
    ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);   // 67 ms: not due
    EXPECT_EQ(loop.LastPass(), PassOutcome::NotDue);
    EXPECT_EQ(front.lastLog, (Log{"Font 15 " + kFace, "TextColor 0/255/0", "BkColor 0/0/0", "BkTransparent 1",
                                  "Pen 1 0/255/0", "TextOut 5,2 2026/12/22  01:02:03",
                                  "TextOut 5,-24 Object Number = 0", "TextOut 5,-8 The Rate of Moving Object = 0%"}));

    ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);   // 134 ms: the first pass
    EXPECT_EQ(loop.LastPass(), PassOutcome::Ran);
    EXPECT_EQ(loop.State().dwLastDetect, 1134u);
    // Both cells moved (black against white) and form one object of two cells.
    EXPECT_EQ(loop.State().nMovingCells, 2);
    EXPECT_EQ(loop.State().nLabelEnd, FIRST_LABEL + 1);
    const Log& log = front.lastLog;
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("FrameRect (0,0,9,9) 255/255/0"));
    EXPECT_TRUE(has("FrameRect (8,0,17,9) 255/255/0"));
    EXPECT_TRUE(has("TextOut 5,-24 Object Number = 1"));
    EXPECT_TRUE(has("TextOut 5,-8 The Rate of Moving Object = 100%"));
    EXPECT_TRUE(has("TextOut -69,-1 Moving Object Detected"));
    // The pass takes the frame lock on its own, before the drawing takes both.
    EXPECT_EQ(Log(journal.end() - 6, journal.end()),
              (Log{"frame wait", "frame release", "frame wait", "draw wait", "draw release", "frame release"}));
}

TEST_F(LoopTest, PictureFollowsTogglesAndFrameSizeEveryCycle)
{
    f.app.m_bEasyInfo = 0;
    loop.Begin();
    struct Step { int32_t diff, back; const uint8_t* bits; };
    const Step steps[] = {{0, 0, f.app.m_imgFrame.m_pBits}, {1, 0, f.app.m_imgDiff.m_pBits},
                          {0, 1, f.app.m_imgBackground.m_pBits}, {2, 0, nullptr}};
    for (const Step& s : steps) {
        front.surface.stretches.clear();
        bDiff = s.diff;
        bBack = s.back;
        ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
        if (s.bits) {
            ASSERT_EQ(front.surface.stretches.size(), 1u);
            EXPECT_EQ(front.surface.stretches[0].bits, s.bits);
        } else {
            EXPECT_TRUE(front.surface.stretches.empty());
        }
    }

    // A new video format: the next cycle paints at the new size.
    bDiff = 0;
    {
        frameLock.Wait(INFINITE);
        drawLock.Wait(INFINITE);
        f.Resize(24, 16);
        width = 24;
        height = 16;
        drawLock.Release();
        frameLock.Release();
    }
    front.surface.stretches.clear();
    ASSERT_EQ(loop.RunOneCycle(), CycleOutcome::Drawn);
    ASSERT_EQ(front.surface.stretches.size(), 1u);
    EXPECT_EQ(front.surface.stretches[0].destWidth, 24);
    EXPECT_EQ(front.surface.stretches[0].destHeight, 16);
}

TEST_F(LoopTest, WithoutImagesTheLoopStillDrawsTheTexts)
{
    // Before a camera is connected: no images, frame size 0 x 0, no grid.
    AppRecord app;
    app.m_bEasyInfo = 1;
    CObjectAnalyzer analyzer{&app};
    FrameRing ring;
    std::atomic<int32_t> zero{0}, zeroH{0};
    DisplayLoop bare{DisplayView{analyzer, ring, zero, zeroH, bDiff, bBack, bStop, &frameLock, &drawLock, front},
                     DisplayPorts{fakes.clock, sleeper, localClock, fakes.alarm, fakes.capture}};
    bare.Begin();
    for (int i = 0; i < 2; ++i)   // the second cycle is due for a pass
        ASSERT_EQ(bare.RunOneCycle(), CycleOutcome::Drawn);
    EXPECT_EQ(bare.LastPass(), PassOutcome::NoPicture);
    EXPECT_TRUE(front.surface.stretches.empty());
    EXPECT_EQ(front.lastLog.back(), "TextOut 5,-16 The Rate of Moving Object = 0%");
}

}  // namespace

// With the camera's frame feed, a due pass compares each stored frame once: between two frames
// (a camera's bursts, a slow camera) the pass waits, and the picture keeps the last pass's
// cells instead of losing them to a comparison of a frame with itself. A restart asked for
// (the camera came back) makes the next stored frame the background and the whole ring, with
// and without the averaged background.
TEST_F(LoopTest, WithAFeedEachFrameIsComparedOnceAndARestartStartsTheBackgroundAgain)
{
    for (const int32_t ave : {0, 1}) {
        SCOPED_TRACE(ave);
        EngineFixture g{16, 8, 8};
        g.app.m_bAve = ave;
        g.app.m_nRefreshTime = 0;   // due every cycle
        FrameFeed feed;
        DisplayLoop fed{DisplayView{g.analyzer, g.ring, width, height, bDiff, bBack, bStop, nullptr, nullptr, front,
                                    nullptr, &feed},
                        DisplayPorts{fakes.clock, sleeper, localClock, fakes.alarm, fakes.capture}};
        fed.Begin();
        auto yellowFrames = [&] {
            return std::count_if(front.lastLog.begin(), front.lastLog.end(),
                                 [](const std::string& l) { return l.rfind("FrameRect", 0) == 0 && l.ends_with("255/255/0"); });
        };
        auto store = [&](uint8_t level) {
            EngineFixture::Fill(g.app.m_imgFrame, level, level, level);
            feed.stored.fetch_add(1);
        };
        struct Step {
            int storeLevel;          // -1: no new frame before the cycle
            bool restart;            // the camera came back before the cycle
            PassOutcome outcome;
            int32_t movingCells;
            long yellowInPicture;    // in the picture the window shows
            CycleOutcome drawn;      // a cycle without anything new leaves the picture as it is
        };
        const Step steps[] = {
            {-1, false, PassOutcome::NoNewFrame, 0, 0, CycleOutcome::Drawn},       // nothing stored yet
            {0, false, PassOutcome::Ran, 2, 2, CycleOutcome::Drawn},               // black against the white background
            {-1, false, PassOutcome::NoNewFrame, 2, 2, CycleOutcome::Unchanged},   // the same frame: its cells stay shown
            {-1, false, PassOutcome::NoNewFrame, 2, 2, CycleOutcome::Unchanged},
            {-1, true, PassOutcome::NoNewFrame, 2, 2, CycleOutcome::Unchanged},    // back, but no frame yet
            {200, false, PassOutcome::Ran, 0, 0, CycleOutcome::Drawn},             // another scene: it is the background
            {-1, false, PassOutcome::NoNewFrame, 0, 0, CycleOutcome::Unchanged},
            {0, false, PassOutcome::Ran, 2, 2, CycleOutcome::Drawn},               // and what moves from it is seen
        };
        for (size_t k = 0; k < std::size(steps); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            const Step& s = steps[k];
            if (s.restart)
                feed.RestartBackground();
            if (s.storeLevel >= 0)
                store(static_cast<uint8_t>(s.storeLevel));
            front.surface.log.clear();
            ASSERT_EQ(fed.RunOneCycle(), s.drawn);
            EXPECT_EQ(fed.LastPass(), s.outcome);
            EXPECT_EQ(fed.State().nMovingCells, s.movingCells);
            EXPECT_EQ(yellowFrames(), s.yellowInPicture);
            if (k == 5) {
                const uint32_t n = g.app.m_imgFrame.m_nBitsSize;
                EXPECT_EQ(std::memcmp(g.app.m_imgBackground.m_pBits, g.app.m_imgFrame.m_pBits, n), 0);
                if (ave == 1) {
                    for (int slot = 0; slot < FrameRing::kSlots; ++slot)
                        EXPECT_EQ(std::memcmp(g.ring.Slot(slot).m_pBits, g.app.m_imgFrame.m_pBits, n), 0) << slot;
                } else {
                    EXPECT_FALSE(g.ring.Allocated()) << "no ring without the averaged background";
                }
                EXPECT_EQ(feed.restartAfter.load(), 0u) << "done once";
            }
        }
        fed.End();
    }
}

// With the camera's frame feed the loop composes a picture only when something it shows
// changed: a stored frame, a pass, a toggle, a switch of the record, the time stamp's second,
// a redraw asked for; and at least once a second all the same. While the window shows nothing,
// no picture is composed, passes go on, and the first cycle after it shows again composes.
TEST_F(LoopTest, WithAFeedOnlyAChangeOfWhatIsShownComposesAPicture)
{
    f.app.m_nRefreshTime = 0;   // a pass is due every cycle: it runs on each new frame
    FrameFeed feed;
    std::atomic<int32_t> shown{1};
    DisplayLoop fed{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, nullptr, nullptr, front,
                                nullptr, &feed, &shown},
                    DisplayPorts{fakes.clock, sleeper, localClock, fakes.alarm, fakes.capture}};
    fed.Begin();
    const auto store = [&] { feed.stored.fetch_add(1); };
    struct Step {
        const char* what;
        std::function<void()> before;
        CycleOutcome outcome;
    };
    const std::vector<Step> steps = {
        {"the first picture", [] {}, CycleOutcome::Drawn},
        {"nothing new", [] {}, CycleOutcome::Unchanged},
        {"nothing new again", [] {}, CycleOutcome::Unchanged},
        {"a frame", store, CycleOutcome::Drawn},                         // and its pass
        {"no frame", [] {}, CycleOutcome::Unchanged},
        {"the difference shown", [&] { bDiff = 1; }, CycleOutcome::Drawn},
        {"the same", [] {}, CycleOutcome::Unchanged},
        {"the camera picture again", [&] { bDiff = 0; }, CycleOutcome::Drawn},
        {"the time stamp's next second", [&] { localClock.time.second += 1; }, CycleOutcome::Drawn},
        {"the same second", [] {}, CycleOutcome::Unchanged},
        {"the information texts off", [&] { f.app.m_bEasyInfo = 0; }, CycleOutcome::Drawn},
        {"cell frames off", [&] { f.app.m_bMotionArea = 0; }, CycleOutcome::Drawn},
        {"a covered camera's banner", [&] { f.app.m_nTamperShown = 1; }, CycleOutcome::Drawn},
        {"the banner gone", [&] { f.app.m_nTamperShown = 0; }, CycleOutcome::Drawn},
        {"a redraw asked for", [&] { fed.RequestRedraw(); }, CycleOutcome::Drawn},
        {"nothing", [] {}, CycleOutcome::Unchanged},
        {"another frame size", [&] { width = 8; }, CycleOutcome::Drawn},
        {"the frame size back", [&] { width = 16; }, CycleOutcome::Drawn},
        {"hidden", [&] { shown = 0; }, CycleOutcome::Hidden},
        {"hidden, a frame", store, CycleOutcome::Hidden},
        {"hidden, nothing", [] {}, CycleOutcome::Hidden},
        {"shown again", [&] { shown = 1; }, CycleOutcome::Drawn},
        {"shown, nothing", [] {}, CycleOutcome::Unchanged},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int publishes = front.publishes;
        s.before();
        EXPECT_EQ(fed.RunOneCycle(), s.outcome);
        EXPECT_EQ(front.publishes, publishes + (s.outcome == CycleOutcome::Drawn ? 1 : 0));
        if (std::string_view(s.what).ends_with("a frame"))
            EXPECT_EQ(fed.LastPass(), PassOutcome::Ran) << "detection goes on";
    }

    // Unchanged, the picture is composed again once a second: 15 cycles of 67 ms pass 1000 ms.
    int composed = 0, cycles = 0;
    for (; cycles < 60; ++cycles)
        composed += fed.RunOneCycle() == CycleOutcome::Drawn ? 1 : 0;
    EXPECT_EQ(composed, 4) << "60 cycles of 67 ms";

    // A frame every cycle composes every cycle, as before.
    for (int k = 0; k < 5; ++k) {
        store();
        EXPECT_EQ(fed.RunOneCycle(), CycleOutcome::Drawn);
    }
    fed.End();
}

// The cycles of a lost camera over ten seconds (no frames, the passes paused, the time stamp
// shown): two cycles a second, one picture for each second of the time stamp; and cycles of
// 67 ms again once the camera is back.
TEST_F(LoopTest, ALostCameraWakesTwiceASecondAndComposesOncePerSecondOfTheTimeStamp)
{
    FrameFeed feed;
    std::atomic<int32_t> paused{1};
    DisplayLoop fed{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, nullptr, nullptr, front,
                                &paused, &feed},
                    DisplayPorts{fakes.clock, sleeper, localClock, fakes.alarm, fakes.capture}};
    fed.Begin();
    // The local time follows the fake clock, which moves as the loop sleeps.
    sleeper.afterSleep = [&] { localClock.time.second = 3 + static_cast<int>((fakes.clock.now - 1000) / 1000); };
    while (fakes.clock.now < 11000)
        ASSERT_NE(fed.RunOneCycle(), CycleOutcome::Stopped);
    EXPECT_EQ(sleeper.sleeps.size(), 20u);
    EXPECT_TRUE(std::all_of(sleeper.sleeps.begin(), sleeper.sleeps.end(), [](uint32_t ms) { return ms == 500; }));
    EXPECT_GE(front.publishes, 10);   // one for each new second
    EXPECT_LE(front.publishes, 11);

    paused = 0;
    ASSERT_NE(fed.RunOneCycle(), CycleOutcome::Stopped);
    ASSERT_NE(fed.RunOneCycle(), CycleOutcome::Stopped);
    EXPECT_EQ(sleeper.sleeps.back(), kDisplayCycleMs);
    fed.End();
}
