#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "fake_ports.h"

namespace {

class TriggerTest : public ::testing::Test {
protected:
    AppRecord app;
    FakePorts fake;
    PassState state = PassState::AtLoopStart(0);

    // Runs the triggers once per rate, 100 ms apart; returns the alarm count.
    int AlarmsFor(std::initializer_list<int> rates)
    {
        for (int rate : rates) {
            fake.clock.now += 100;
            RunTriggers(app, state, rate, fake.ports);
        }
        return fake.alarm.starts;
    }
};

TEST_F(TriggerTest, AlarmOnRisingEdgeAboveTwo)
{
    app.m_bBeep = 1;
    struct Case { std::vector<int> rates; int alarms; };
    const Case cases[] = {{{0, 5}, 1}, {{0, 5, 0, 3}, 2}, {{0, 2, 5}, 0}, {{3}, 1}, {{5, 7, 9}, 1}, {{0, 3, 3, 0, 4}, 2}};
    for (const Case& c : cases) {
        state = PassState::AtLoopStart(0);
        fake.alarm.starts = 0;
        for (int rate : c.rates)
            RunTriggers(app, state, rate, fake.ports);
        EXPECT_EQ(fake.alarm.starts, c.alarms) << "rates starting " << c.rates.front() << " of " << c.rates.size();
    }
}

TEST_F(TriggerTest, BeepOffStillFollowsTheRate)
{
    app.m_bBeep = 0;
    AlarmsFor({0, 5});
    EXPECT_EQ(fake.alarm.starts, 0);
    EXPECT_EQ(state.nPrevRate, 5);
    app.m_bBeep = 1;
    EXPECT_EQ(AlarmsFor({6, 7}), 0);   // no sound until the rate has fallen to 0 once
    EXPECT_EQ(AlarmsFor({0, 4}), 1);
}

TEST_F(TriggerTest, RecordingHeldOffAtStartAndAfterEachStart)
{
    app.m_bAutoCapt = 1;
    app.m_nAutoCaptMethod = 0;
    app.m_nThresholdObjectNumber = 1;
    state.nLabelEnd = 3;   // one object
    fake.capture.callDuration = 20;
    for (uint32_t t = 0; t <= 20000; t += 100) {
        fake.clock.now = t;
        RunTriggers(app, state, 5, fake.ports);
    }
    // Strictly more than 3000 ms after the loop start; then more than 7000 ms after each call
    // returned (3 s of recording + 3 s + 1 s).
    ASSERT_EQ(fake.capture.startTicks.size(), 3u);
    EXPECT_EQ(fake.capture.startTicks[0], 3100u);
    EXPECT_EQ(fake.capture.startTicks[1], 10200u);   // returned at 3120; 10120 is not more than 7000 later
    EXPECT_EQ(fake.capture.startTicks[2], 17300u);
}

TEST_F(TriggerTest, RecordingConditions)
{
    struct Case { int method, objects, rate, thresholdObjects, thresholdRate; bool fires; };
    const Case cases[] = {
        {0, 1, 0, 1, 10, true},  {0, 0, 50, 1, 10, false}, {0, 3, 0, 4, 10, false},
        {1, 0, 10, 1, 10, true}, {1, 5, 9, 1, 10, false},  {2, 9, 99, 1, 1, false}, {-1, 9, 99, 1, 1, false},
    };
    for (const Case& c : cases) {
        app.m_bAutoCapt = 1;
        app.m_nAutoCaptMethod = c.method;
        app.m_nThresholdObjectNumber = c.thresholdObjects;
        app.m_nThresholdRate = c.thresholdRate;
        state = PassState::AtLoopStart(0);
        state.nLabelEnd = FIRST_LABEL + c.objects;
        fake.capture.startTicks.clear();
        fake.clock.now = 5000;
        RunTriggers(app, state, c.rate, fake.ports);
        EXPECT_EQ(!fake.capture.startTicks.empty(), c.fires) << "method " << c.method << " objects " << c.objects
                                                             << " rate " << c.rate;
    }
    app.m_bAutoCapt = 0;
    app.m_nAutoCaptMethod = 0;
    state = PassState::AtLoopStart(0);
    state.nLabelEnd = 5;
    fake.capture.startTicks.clear();
    RunTriggers(app, state, 50, fake.ports);
    EXPECT_TRUE(fake.capture.startTicks.empty());
}

TEST_F(TriggerTest, HandEditedRecordingLengthDoesNotBreakTheHoldOff)
{
    app.m_bAutoCapt = 1;
    app.m_nCaptureTime = INT32_MAX;
    state.nLabelEnd = 3;
    fake.clock.now = 4000;
    RunTriggers(app, state, 5, fake.ports);
    ASSERT_EQ(fake.capture.startTicks.size(), 1u);
    fake.clock.now += 100000;
    RunTriggers(app, state, 5, fake.ports);
    EXPECT_EQ(fake.capture.startTicks.size(), 1u);   // still held off, not wrapped into the past
}

// The ticks from which (inclusive) to which (exclusive) one object is seen.
struct MovingSpan {
    uint32_t from, to;
};

TEST_F(TriggerTest, ExtensionWhileMovingEndsCaptureTimeAfterTheLastHoldUpToTheLongest)
{
    app.m_bAutoCapt = 1;
    app.m_nCaptureTime = 3;
    app.m_nMaxClipTime = 10;
    struct Case {
        int extend;
        MovingSpan moving;
        std::vector<uint32_t> starts;
        uint32_t lastEnd;   // the end the last extension asked for (0: none asked)
    };
    const Case cases[] = {
        // Off: the clip spacing of the Parts, however long it moves.
        {0, {3000, 12000}, {3100, 10200}, 0},
        // Moving 3.1 s to 8 s: the clip ends 3 s after the last pass that saw movement (7.9 s).
        {1, {3000, 8000}, {3100}, 10900},
        // Moving 3 s to 30 s: cut at 10 s after the start (13.1 s); the next start more than
        // 4 s after that end; its own end (27.2 s) holds off the rest.
        {1, {3000, 30000}, {3100, 17200}, 0},
    };
    // Passes 100 ms apart from 0 to 30 s.
    for (const Case& c : cases) {
        app.m_bExtendWhileMoving = c.extend;
        state = PassState::AtLoopStart(0);
        fake.capture.startTicks.clear();
        fake.capture.extensions.clear();
        for (uint32_t t = 0; t <= 30000; t += 100) {
            fake.clock.now = t;
            state.nLabelEnd = t >= c.moving.from && t < c.moving.to ? FIRST_LABEL + 1 : FIRST_LABEL;
            RunTriggers(app, state, 5, fake.ports);
        }
        EXPECT_EQ(fake.capture.startTicks, c.starts) << "extend " << c.extend << " until " << c.moving.to;
        if (c.extend != 1) {
            EXPECT_TRUE(fake.capture.extensions.empty());
            continue;
        }
        ASSERT_FALSE(fake.capture.extensions.empty());
        for (size_t i = 1; i < fake.capture.extensions.size(); ++i)
            EXPECT_LT(fake.capture.extensions[i - 1].first, fake.capture.extensions[i].first);
        // No extension reaches past MaxClipTime after its clip's start.
        for (const auto& [tick, remaining] : fake.capture.extensions) {
            uint32_t clipStart = 0;
            for (uint32_t s : c.starts)
                if (s <= tick)
                    clipStart = s;
            EXPECT_LE(tick + remaining, clipStart + 10000) << "at " << tick;
            EXPECT_LE(remaining, 3000u);
        }
        if (c.lastEnd != 0 && c.starts.size() == 1) {
            const auto& [tick, remaining] = fake.capture.extensions.back();
            EXPECT_EQ(tick + remaining, c.lastEnd);
        }
    }
}

TEST(PassWithTriggers, FirstPassAlarmsAndDetectionOffRunsNoTrigger)
{
    EngineFixture f(320, 240);
    FakePorts fake;
    f.app.m_bBeep = 1;
    EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    fake.clock.now = 100;
    RunDetectionPassIfDue(f.analyzer, f.ring, f.W, f.H, f.state, nullptr, fake.ports);
    EXPECT_EQ(fake.alarm.starts, 1);   // the first frame against white

    f.app.m_bMotion = 0;
    EngineFixture::Fill(f.app.m_imgFrame, 255, 255, 255);
    fake.clock.now = 200;
    RunDetectionPassIfDue(f.analyzer, f.ring, f.W, f.H, f.state, nullptr, fake.ports);
    EXPECT_EQ(f.state.nPrevRate, 100);
}

}  // namespace
