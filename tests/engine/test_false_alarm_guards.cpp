// The false-alarm guards: at their defaults the triggers of every pass are those of the plain
// rules (a straightforward form of them below), on random scenes; each guard on its own case.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "fake_ports.h"
#include "false_alarm_guards.h"

namespace {

// The triggers without guards, as plainly as they can be said: the alarm when the rate rises
// from 0 to above 2, the recording on its level outside the hold-off.
struct PlainTriggers {
    int32_t prevRate = 0;
    uint32_t holdUntil = 0;
    bool Alarm(const DetectionRecord& app, int32_t rate)
    {
        const bool alarm = prevRate == 0 && rate > 2 && app.m_bBeep == 1;
        prevRate = rate;
        return alarm;
    }
    bool Record(const DetectionRecord& app, int32_t rate, int32_t objects, uint32_t now)
    {
        if (app.m_bAutoCapt != 1)
            return false;
        const int32_t method = app.m_nAutoCaptMethod;
        const bool level = (method == 0 && objects >= app.m_nThresholdObjectNumber) ||
                           (method == 1 && rate >= app.m_nThresholdRate);
        if (!level || static_cast<int32_t>(now - holdUntil) <= 1000)
            return false;
        holdUntil = now + static_cast<uint32_t>((app.m_nCaptureTime + 3) * 1000);
        return true;
    }
};

// A scene of the fixture's size: a textured background and some blocks of colour.
struct Block { int x, y, w, h, r, g, b; };
// brightness is added at the left edge, brightness + gradient at the right.
void DrawScene(EngineFixture& f, int brightness, const std::vector<Block>& blocks, uint32_t noiseSeed = 0,
               int gradient = 0)
{
    std::mt19937 noise(noiseSeed);
    for (int y = 0; y < f.H; ++y)
        for (int x = 0; x < f.W; ++x) {
            const int base = std::clamp(40 + (x * 7 + y * 13) % 90 + brightness + gradient * x / f.W, 0, 255);
            const int n = noiseSeed ? static_cast<int>(noise() % 200) : 0;
            const int noisy = std::min(base + n, 255);
            EngineFixture::SetRgb(f.app.m_imgFrame, x, y, noisy, noisy, noisy);
        }
    for (const Block& k : blocks)
        for (int y = std::max(k.y, 0); y < std::min(k.y + k.h, f.H); ++y)
            for (int x = std::max(k.x, 0); x < std::min(k.x + k.w, f.W); ++x)
                EngineFixture::SetRgb(f.app.m_imgFrame, x, y, k.r, k.g, k.b);
}

// A record at 160 x 120 (L = 8) that beeps and records on the rate, a clock past the hold-off
// of the loop start, and one pass every 100 ms.
struct GuardFixture {
    EngineFixture f{160, 120, 8};
    FakePorts fake;
    PassState state;
    GuardFixture()
    {
        f.app.m_bBeep = 1;
        f.app.m_bAutoCapt = 1;
        f.app.m_nAutoCaptMethod = 1;
        f.app.m_nThresholdRate = 5;
        f.app.m_nCaptureTime = 1;
        fake.clock.now = 100000;
        state = PassState::AtLoopStart(fake.clock.now - 10000);
    }
    struct Events { int alarms = 0, recordings = 0; };
    // One pass on the frame as it stands.
    Events Pass()
    {
        const int alarms = fake.alarm.starts;
        const size_t recordings = fake.capture.startTicks.size();
        fake.clock.now += 100;
        EXPECT_EQ(RunDetectionPassIfDue(f.analyzer, f.ring, f.W, f.H, state, nullptr, fake.ports), PassOutcome::Ran);
        return {fake.alarm.starts - alarms, static_cast<int>(fake.capture.startTicks.size() - recordings)};
    }
    // n passes on the frame as it stands, their events added up.
    Events Passes(int n)
    {
        Events total;
        for (int i = 0; i < n; ++i) {
            const Events e = Pass();
            total.alarms += e.alarms;
            total.recordings += e.recordings;
        }
        return total;
    }
    // Enough passes on a still scene for every background, also the averaged one, to hold it.
    void Settle(int brightness = 0)
    {
        DrawScene(f, brightness, {});
        for (int i = 0; i < 14; ++i)
            Pass();
        fake.clock.now += 20000;   // past any hold-off
    }
};

TEST(FalseAlarmGuards, DefaultsGiveThePlainTriggersOnRandomScenes)
{
    std::mt19937 random(20261222);
    int alarms = 0, recordings = 0;
    for (int scene = 0; scene < 12; ++scene) {
        GuardFixture g;
        DetectionRecord& app = g.f.app;
        EXPECT_EQ(app.m_nLightChangeRate.load(), 0);
        EXPECT_EQ(app.m_nMinMovingPasses.load(), 1);
        EXPECT_EQ(app.m_nMinObjectCells.load(), 1);
        app.m_bAve = static_cast<int32_t>(random() % 2);
        app.m_nAutoCaptMethod = static_cast<int32_t>(random() % 2);
        app.m_nThresholdObjectNumber = 1 + static_cast<int32_t>(random() % 3);
        app.m_nThresholdRate = 1 + static_cast<int32_t>(random() % 20);
        app.m_nSensitivity = 10 + static_cast<int32_t>(random() % 30);
        g.state = PassState::AtLoopStart(g.fake.clock.now);
        PlainTriggers plain;
        plain.holdUntil = g.fake.clock.now + 2000;
        std::vector<Block> blocks;
        for (int pass = 0; pass < 60; ++pass) {
            // Blocks come, move and go; now and then a light step or a noisy frame.
            if (random() % 4 == 0)
                blocks.push_back({static_cast<int>(random() % 160), static_cast<int>(random() % 120),
                                  1 + static_cast<int>(random() % 40), 1 + static_cast<int>(random() % 30), 250, 20,
                                  static_cast<int>(random() % 256)});
            if (!blocks.empty() && random() % 5 == 0)
                blocks.erase(blocks.begin());
            for (Block& b : blocks)
                b.x += static_cast<int>(random() % 9) - 4;
            const int light = random() % 10 == 0 ? 60 : 0;
            DrawScene(g.f, light, blocks, random() % 12 == 0 ? static_cast<uint32_t>(random() | 1) : 0);

            const GuardFixture::Events events = g.Pass();
            const int32_t rate = MovingRate(8, g.state.nMovingCells, g.f.W, g.f.H);
            const int32_t objects = g.state.nLabelEnd - FIRST_LABEL;
            const std::string where = "scene " + std::to_string(scene) + " pass " + std::to_string(pass);
            ASSERT_EQ(events.alarms, plain.Alarm(app, rate) ? 1 : 0) << where;
            ASSERT_EQ(events.recordings, plain.Record(app, rate, objects, g.fake.clock.now) ? 1 : 0) << where;
            ASSERT_FALSE(g.state.bLightChange) << where;
            ASSERT_EQ(CountedObjects(app, g.state), objects) << where;
            alarms += events.alarms;
            recordings += events.recordings;
        }
    }
    // The scenes set both triggers off often enough for the comparison to mean something.
    EXPECT_GT(alarms, 20);
    EXPECT_GT(recordings, 5);   // the hold-off lets one or two through a scene
}

TEST(FalseAlarmGuards, BrightnessStepIsALightChangeNotMovement)
{
    struct Case {
        int32_t lightChangeRate, ave;
        int alarms, recordings;   // over the step and the passes after it
    };
    const Case cases[] = {
        {0, 0, 1, 1},  {0, 1, 1, 1},      // without the guard the step sets everything off
        {50, 0, 0, 0}, {50, 1, 0, 0},     // with it nothing fires, also while the mean settles
        {100, 0, 1, 1},                   // a step that moves fewer cells than the share asked for
    };
    for (const Case& c : cases) {
        GuardFixture g;
        g.f.app.m_nLightChangeRate = c.lightChangeRate;
        g.f.app.m_bAve = c.ave;
        g.Settle();
        // The whole picture brighter, more so to the right, but a strip at the bottom that keeps
        // its colour: as the averaged background follows, the left settles first.
        DrawScene(g.f, 30, {{0, 112, 160, 8, 40, 40, 40}}, 0, 90);
        GuardFixture::Events total;
        for (int i = 0; i < 16; ++i) {
            const GuardFixture::Events e = g.Pass();
            total.alarms += e.alarms;
            total.recordings += e.recordings;
            if (i == 0 && c.lightChangeRate == 50) {
                EXPECT_TRUE(g.state.bLightChange);
            }
        }
        EXPECT_EQ(total.alarms, c.alarms) << c.lightChangeRate << " ave " << c.ave;
        EXPECT_EQ(total.recordings, c.recordings) << c.lightChangeRate << " ave " << c.ave;
        EXPECT_FALSE(g.state.bLightChange) << "quiet passes over";

        // Movement after the light has settled still fires.
        g.fake.clock.now += 20000;   // past the hold-off of a recording at the step
        DrawScene(g.f, 30, {{0, 112, 160, 8, 40, 40, 40}, {20, 20, 60, 50, 250, 10, 10}}, 0, 90);
        const GuardFixture::Events after = g.Pass();
        EXPECT_EQ(after.alarms, 1) << c.lightChangeRate << " ave " << c.ave;
        EXPECT_EQ(after.recordings, 1) << c.lightChangeRate << " ave " << c.ave;
    }
}

TEST(FalseAlarmGuards, LightChangeCountsTheCellsOfTheArea)
{
    GuardFixture g;
    g.f.app.m_nLightChangeRate = 50;
    // Only the left half is watched: the whole left half moving is a light change there.
    g.f.FillMask(0);
    for (int y = 0; y < g.f.H; ++y)
        for (int x = 0; x < 80; ++x)
            g.f.app.m_imgMask.m_pBits[(static_cast<size_t>(y) * g.f.W + x) * 3 + 2] = 1;
    EXPECT_EQ(CountAreaCells(g.f.app, g.f.W, g.f.H), 10 * 15);
    g.Settle();
    DrawScene(g.f, 0, {{0, 0, 80, 120, 250, 250, 250}});
    g.Pass();
    EXPECT_EQ(g.state.nMovingCells, 150);
    EXPECT_TRUE(g.state.bLightChange);
    g.f.FillMask(1);
    EXPECT_EQ(CountAreaCells(g.f.app, g.f.W, g.f.H), 20 * 15);
}

// The triggers on given rates: one noisy pass against movement that lasts.
TEST(FalseAlarmGuards, TriggersWaitForConsecutivePasses)
{
    struct Case {
        int32_t minMovingPasses;
        std::vector<int32_t> rates;
        std::vector<int> alarmAt, recordAt;   // passes (from 0) that fire
    };
    const Case cases[] = {
        {1, {0, 40, 0, 0}, {1}, {1}},             // as the plain rules: one noisy pass fires
        {2, {0, 40, 0, 0}, {}, {}},               // held back by the guard
        {2, {0, 40, 40, 40, 0}, {2}, {2}},        // movement that lasts fires on its second pass
        {3, {0, 40, 40, 0, 40, 40, 40}, {6}, {6}},
        {2, {0, 2, 40, 40}, {}, {3}},             // the alarm needs its run to start right after a 0
        {2, {0, 40, 1, 40, 40}, {}, {4}},         // a rate of 1 ends the alarm's run but starts none
        {20, std::vector<int32_t>(25, 40), {19}, {19}},   // the rate before the first pass counts as 0
    };
    for (const Case& c : cases) {
        AppRecord app;
        app.m_bBeep = 1;
        app.m_bAutoCapt = 1;
        app.m_nAutoCaptMethod = 1;
        app.m_nThresholdRate = 10;
        app.m_nCaptureTime = 100;   // one recording at most in these runs
        app.m_nMinMovingPasses = c.minMovingPasses;
        FakePorts fake;
        PassState state = PassState::AtLoopStart(0);
        fake.clock.now = 10000;
        std::vector<int> alarmAt, recordAt;
        for (size_t i = 0; i < c.rates.size(); ++i) {
            const int alarms = fake.alarm.starts;
            const size_t recordings = fake.capture.startTicks.size();
            fake.clock.now += 100;
            RunTriggers(app, state, c.rates[i], fake.ports);
            if (fake.alarm.starts != alarms)
                alarmAt.push_back(static_cast<int>(i));
            if (fake.capture.startTicks.size() != recordings)
                recordAt.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(alarmAt, c.alarmAt) << "passes " << c.minMovingPasses << ", " << c.rates.size() << " rates";
        EXPECT_EQ(recordAt, c.recordAt) << "passes " << c.minMovingPasses << ", " << c.rates.size() << " rates";
    }
}

// A noisy frame on the averaged background moves one pass only; the guard holds it back.
TEST(FalseAlarmGuards, NoisyFrameFiresNothingWithTwoPasses)
{
    for (const int32_t passes : {1, 2}) {
        GuardFixture g;
        g.f.app.m_bAve = 1;
        g.f.app.m_nMinMovingPasses = passes;
        g.Settle();
        DrawScene(g.f, 0, {}, 77);
        GuardFixture::Events total = g.Pass();
        ASSERT_GT(MovingRate(8, g.state.nMovingCells, g.f.W, g.f.H), 5) << "the noise moves";
        DrawScene(g.f, 0, {});
        const GuardFixture::Events after = g.Passes(5);
        total.alarms += after.alarms;
        total.recordings += after.recordings;
        EXPECT_EQ(total.alarms, passes == 1 ? 1 : 0) << passes;
        EXPECT_EQ(total.recordings, passes == 1 ? 1 : 0) << passes;
    }
}

TEST(FalseAlarmGuards, OneCellObjectIsNotCounted)
{
    for (const int32_t minCells : {1, 2}) {
        GuardFixture g;
        g.f.app.m_nAutoCaptMethod = 0;
        g.f.app.m_nThresholdObjectNumber = 1;
        g.f.app.m_nMinObjectCells = minCells;
        g.Settle();
        DrawScene(g.f, 0, {{40, 40, 8, 8, 250, 10, 10}});   // exactly one cell
        const GuardFixture::Events e = g.Pass();
        ASSERT_EQ(g.state.nLabelEnd - FIRST_LABEL, 1) << "the labelling still finds it";
        EXPECT_EQ(g.f.app.m_pObjects[0].nCells, 1);
        EXPECT_EQ(IsCountedObject(g.f.app, g.f.app.m_pObjects[0]), minCells == 1);
        EXPECT_EQ(CountedObjects(g.f.app, g.state), minCells == 1 ? 1 : 0);
        EXPECT_EQ(e.recordings, minCells == 1 ? 1 : 0) << minCells;
        EXPECT_EQ(g.state.nMovingCells, 1) << "the cell still moves";
    }
}

}  // namespace
