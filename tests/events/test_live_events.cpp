// What the live events publish to the hub as a recording runs: the start at the event's first
// pass, the updates of passes that raise its peaks, the end with its picture once the clip is
// kept, and, for a clip that could not be kept after its start was published, the withdrawal
// of that start (so a notification shown at the start never stays without an end).
#include "collecting_sink.h"
#include "wait_until.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "app_record.h"
#include "event_gates.h"
#include "event_hub.h"
#include "live_events.h"

namespace fs = std::filesystem;

namespace {

struct FakeClock : TickSource {
    uint32_t now = 100000;
    uint32_t GetTickCount() override { return now; }
};
struct FakeRecorder : AutoCaptureStarter {
    int started = 0;
    void StartAutoCapture() override { ++started; }
};

DetectedObject Object(int32_t left, int32_t top, int32_t cells)
{
    DetectedObject o{};
    o.rcBox = RECT{left, top, left + 20, top + 20};
    o.nCells = cells;
    return o;
}

std::vector<EventKind> Kinds(const std::vector<EventNotice>& notices)
{
    std::vector<EventKind> kinds;
    for (const EventNotice& n : notices)
        kinds.push_back(n.kind);
    return kinds;
}

TEST(LiveEvents, WhatAnEventPublishesFromItsStartToItsEnd)
{
    enum class Clip { KeptAfterPasses, FailedAfterItsStart, FailedBeforeAnyPass };
    struct Case {
        const char* name;
        Clip clip;
        std::vector<EventKind> expected;
    };
    const Case cases[] = {
        {"kept", Clip::KeptAfterPasses,
         {EventKind::MotionStarted, EventKind::MotionUpdated, EventKind::MotionEnded}},
        {"failed once its start was told: the start is withdrawn", Clip::FailedAfterItsStart,
         {EventKind::MotionStarted, EventKind::MotionWithdrawn}},
        {"failed before its first pass: nothing was told", Clip::FailedBeforeAnyPass, {}},
    };
    const fs::path dir = fs::temp_directory_path() / ("suvane-live-events-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "2026-01-02-03-04-05-006.avi").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRecord app;
        app.m_nCaptureTime = 3;
        FakeClock clock;
        FakeRecorder recorder;
        std::vector<EventNotice> got;
        int64_t endMs = 0;
        {
            EventHub hub;
            hub.Subscribe(std::make_unique<Collect>(got), SinkRole::Record, OwnThread("collect"));
            LiveEvents events(app, recorder, [&] { return clip; }, clock, hub);
            events.StartAutoCapture();
            const DetectedObject one[] = {Object(10, 10, 4)};
            const DetectedObject two[] = {Object(10, 10, 4), Object(200, 100, 9)};
            if (c.clip != Clip::FailedBeforeAnyPass) {
                PassFacts facts{clock.now, 320, 240, 30, 5, one, 1};
                if (DrawSurface* surface = events.AfterPass(facts)) {
                    (void)surface;
                    events.PictureComposed();
                }
                clock.now += 67;
                events.AtCycle(clock.now);
            }
            if (c.clip == Clip::KeptAfterPasses) {
                PassFacts more{clock.now, 320, 240, 60, 12, two, 2};
                if (events.AfterPass(more))
                    events.PictureComposed();
                PassFacts same{clock.now + 67, 320, 240, 10, 3, one, 1};
                events.AfterPass(same);   // no new peak: no update
                std::ofstream(clip) << "clip";
            }
            endMs = WallClockMs() + 2000;
            events.ClipEnded(clip, c.clip == Clip::KeptAfterPasses, endMs, 0);
            events.Finish();
            hub.Finish();
        }
        EXPECT_EQ(Kinds(got), c.expected);
        EXPECT_EQ(recorder.started, 1);
        for (const EventNotice& n : got) {
            EXPECT_EQ(n.event, got.front().event) << "one event";
            EXPECT_EQ(n.folder, dir.string());
            EXPECT_EQ(n.record.clip, fs::path(clip).filename().string());
        }
        if (c.clip == Clip::KeptAfterPasses) {
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].record.peakObjects, 1) << "the start carries the pass that started it";
            EXPECT_EQ(got[1].record.peakObjects, 2);
            EXPECT_EQ(got[1].record.peakRate, 12);
            const EventNotice& end = got[2];
            EXPECT_EQ(end.record.peakObjects, 2);
            EXPECT_EQ(end.record.endMs, endMs) << "the clip's end";
            EXPECT_EQ(end.picture.size(), QSize(320, 240)) << "the picture of the pass with the most moving cells";
            EXPECT_EQ(end.record.picture, "2026-01-02-03-04-05-006.jpg");
        }
        fs::remove(clip);
    }
    fs::remove_all(dir);
}

// Disarmed, the motion is still an event for the log, the list and the timeline, but nothing
// records, and the gate keeps every record of it from the sinks that alert someone. Armed again,
// the next event records and alerts as before.
TEST(LiveEvents, DisarmedMotionIsLoggedWithoutClipAndAlertsNoOne)
{
    struct Case {
        const char* name;
        int32_t armed;
        int recordings;
        std::vector<EventKind> kept;     // what the log, the list and the timeline get
        std::vector<EventKind> alerts;   // what notifications, commands and MQTT get
    };
    const std::vector<EventKind> wholeEvent{EventKind::MotionStarted, EventKind::MotionEnded};
    const Case cases[] = {
        {"armed", 1, 1, wholeEvent, wholeEvent},
        {"disarmed", 0, 0, wholeEvent, {}},
    };
    const fs::path dir = fs::temp_directory_path() / ("suvane-live-disarmed-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "2026-01-02-03-04-05-006.avi").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRecord app;
        app.m_nCaptureTime = 3;
        app.m_bArmed = c.armed;
        FakeClock clock;
        FakeRecorder recorder;
        std::vector<EventNotice> kept;
        std::vector<EventNotice> alerts;
        {
            DisarmedGate disarmed;
            EventHub hub;
            hub.AddGate(&disarmed);
            hub.Subscribe(std::make_unique<Collect>(kept), SinkRole::Record, OwnThread("kept"));
            hub.Subscribe(std::make_unique<Collect>(alerts), SinkRole::Alert, OwnThread("alerts"));
            LiveEvents events(app, recorder, [&] { return recorder.started ? clip : std::string(); }, clock, hub);
            events.SetDisarmedFolder(dir.string());
            events.StartAutoCapture();
            EXPECT_TRUE(events.Running());
            const DetectedObject one[] = {Object(10, 10, 4)};
            PassFacts facts{clock.now, 320, 240, 30, 5, one, 1};
            // A disarmed event keeps no picture: it gives the worker no surface to compose on.
            EXPECT_EQ(events.AfterPass(facts) != nullptr, c.armed == 1);
            events.PictureComposed();
            clock.now += 67;
            events.AtCycle(clock.now);
            if (c.armed) {
                std::ofstream(clip) << "clip";
                events.ClipEnded(clip, true, WallClockMs() + 1000, 0);
            } else {
                clock.now += 2000;
                events.AtCycle(clock.now);
                EXPECT_TRUE(events.Running()) << "it lasts as long as its clip would";
                clock.now += 1000;
                events.AtCycle(clock.now);
            }
            EXPECT_FALSE(events.Running());
            hub.Finish();
        }
        EXPECT_EQ(recorder.started, c.recordings);
        EXPECT_EQ(Kinds(kept), c.kept);
        EXPECT_EQ(Kinds(alerts), c.alerts);
        ASSERT_EQ(kept.size(), 2u);
        const EventNotice& end = kept.back();
        EXPECT_EQ(end.folder, dir.string());
        EXPECT_EQ(end.record.kind, c.armed ? "" : kDisarmedKind);
        EXPECT_EQ(end.record.clip.empty(), c.armed == 0);
        EXPECT_EQ(end.picture.isNull(), c.armed == 0);
        if (!c.armed)
            EXPECT_EQ(end.record.endMs - end.record.startMs, 3067) << "as long as the clip would have been";
        const auto line = ParseEventLine(FormatEventLine(end.record));
        ASSERT_TRUE(line) << "its line reads back";
        EXPECT_EQ(line->kind, end.record.kind);
        fs::remove(clip);
    }
    fs::remove_all(dir);
}

// The armed state's gate keeps disarmed motion from the sinks that tell someone, and only that.
TEST(DisarmedGate, KeepsDisarmedMotionFromTheAlertsOnly)
{
    EventNotice disarmed;
    disarmed.record.kind = kDisarmedKind;
    const EventNotice motion;
    const DisarmedGate gate;
    struct Case {
        const char* name;
        const EventNotice* notice;
        bool record, alert;
    };
    const Case cases[] = {
        {"motion", &motion, true, true},
        {"disarmed motion", &disarmed, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate.Lets(*c.notice, SinkRole::Record), c.record);
        EXPECT_EQ(gate.Lets(*c.notice, SinkRole::Alert), c.alert);
    }
}

}  // namespace
