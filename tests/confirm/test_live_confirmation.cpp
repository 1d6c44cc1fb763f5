// The live events with an object detector: real OpenCV on the repository's crops of real
// footage, checked on the detector's thread while the event's passes go on. What reaches the
// keeping and the alerting sinks through the hub's confirmation gate, the event's line fields,
// its picture and what becomes of the clip, for each ObjectFilter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "collecting_sink.h"
#include "app_record.h"
#include "event_hub.h"
#include "fixture_pictures.h"
#include "live_events.h"

namespace fs = std::filesystem;
using namespace fixture_pictures;

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kX = 100, kY = 40;

struct FakeClock : TickSource {
    uint32_t now = 100000;
    uint32_t GetTickCount() override { return now; }
};
struct FakeRecorder : AutoCaptureStarter {
    void StartAutoCapture() override {}
};

std::vector<EventKind> Kinds(const std::vector<EventNotice>& notices)
{
    std::vector<EventKind> kinds;
    for (const EventNotice& n : notices)
        kinds.push_back(n.kind);
    return kinds;
}

// The camera frame of the passes: the fixture pasted into the picture.
void LoadFrame(CDibImage& frame, const std::vector<uint8_t>& picture)
{
    frame.Create(kW, kH);
    std::copy(picture.begin(), picture.end(), frame.m_pBits);
}

// The program's hub with its confirmation gate, what reaches the keeping and the alerting
// sinks collected.
struct GatedHub {
    GatedHub(std::vector<EventNotice>& records, std::vector<EventNotice>& alerts)
    {
        hub.AddGate(&gate);
        hub.Subscribe(std::make_unique<Collect>(records), SinkRole::Record, OwnThread("records"));
        hub.Subscribe(std::make_unique<Collect>(alerts), SinkRole::Alert, OwnThread("alerts"));
    }
    ConfirmationGate gate;   // outlives the hub that asks it
    EventHub hub;
};

// Passes 300 ms apart over the moving box, each followed by the checks taken and the cycle;
// framed: the event's picture gets a green frame where one is composed.
void RunPasses(LiveEvents& events, FakeClock& clock, CDibImage& frame, DetectedObject& object, int passes,
               bool framed)
{
    for (int pass = 0; pass < passes; ++pass) {
        PassFacts facts{clock.now, kW, kH, 40 + pass, 10 + pass, &object, 1};
        facts.frame = &frame;
        facts.minObjectCells = 1;
        if (DrawSurface* surface = events.AfterPass(facts)) {
            if (framed)
                surface->FrameRect(RECT{0, 0, kW, kH}, GdiColor{0, 255, 0});
            events.PictureComposed();
        }
        events.DrainChecks();
        clock.now += 300;
        events.AtCycle(clock.now);
    }
}

}  // namespace

TEST(LiveConfirmation, EachFilterOnAPersonAndOnFoliage)
{
    using K = EventKind;
    struct Case {
        const char* name;
        int32_t filter;
        bool keep;
        const char* fixture;
        std::vector<K> records;   // what the keeping sinks get
        std::vector<K> alerts;    // what the alerting sinks get
        bool checked;             // the line has the confirmation's fields
        bool confirmed;
        bool clipStays;
        int alarms;               // tones played for a trigger's alarm held for the confirmation
    };
    const std::vector<K> plain = {K::MotionStarted, K::MotionUpdated, K::MotionEnded};
    const std::vector<K> confirmedRun = {K::MotionStarted, K::MotionUpdated, K::MotionConfirmed, K::MotionUpdated,
                                         K::MotionEnded};
    const Case cases[] = {
        {"off: as without a detector", 0, false, "person.jpg", plain, plain, false, false, true, 0},
        {"mark: a person confirms", 1, false, "person.jpg", confirmedRun, confirmedRun, true, true, true, 0},
        {"mark: foliage is recorded, not confirmed", 1, false, "foliage.jpg", plain, plain, true, false, true, 0},
        {"require: a person lets the held alerts through", 2, false, "person.jpg", confirmedRun, confirmedRun, true,
         true, true, 1},
        {"require: foliage leaves no clip, line nor alert", 2, false, "foliage.jpg",
         {K::MotionStarted, K::MotionUpdated, K::MotionWithdrawn}, {}, false, false, false, 0},
        {"require, keep: foliage is kept and marked, no alert", 2, true, "foliage.jpg", plain, {}, true, false, true, 0},
    };
    const fs::path dir = fs::temp_directory_path() / ("suvane-live-confirm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "2026-01-02-03-04-05-006.avi").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> picture = PasteDib(Load(c.fixture), kX, kY, kW, kH);
        ASSERT_EQ(picture.size(), size_t(kW) * kH * 3);
        AppRecord app;
        CDibImage frame;
        LoadFrame(frame, picture);
        FakeClock clock;
        FakeRecorder recorder;
        std::vector<EventNotice> records, alerts;
        int alarms = 0;
        std::ofstream(clip) << "clip";
        {
            GatedHub gated(records, alerts);
            EventHub& hub = gated.hub;
            LiveEvents events(app, recorder, [&] { return clip; }, clock, hub);
            events.SetConfirmation([&] { return ConfirmSetup{c.filter, c.keep, DetectorSettings{}}; },
                                   [](const std::string& why) { ADD_FAILURE() << why; }, [&] { ++alarms; });
            // The trigger's alarm comes in the pass that starts the recording.
            const bool held = events.HoldsAlarm();
            EXPECT_EQ(held, c.filter == 2);
            events.StartAutoCapture();
            // The moving box over the fixture, as the engine frames it, on passes 300 ms apart.
            DetectedObject object{};
            object.rcBox = c.fixture == std::string("person.jpg") ? RECT{kX + 10, kY + 10, kX + 118, kY + 170}
                                                                 : RECT{kX + 20, kY, kX + 150, kY + 180};
            object.nCells = 40;
            RunPasses(events, clock, frame, object, 5, true);
            events.ClipEnded(clip, true, WallClockMs() + 1500, 0);
            events.Finish();
            hub.Finish();
        }
        // Updates come with every pass that raises the peaks: compare the kinds without repeats.
        auto squeeze = [](std::vector<K> kinds) {
            kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
            return kinds;
        };
        EXPECT_EQ(squeeze(Kinds(records)), c.records);
        EXPECT_EQ(squeeze(Kinds(alerts)), c.alerts);
        EXPECT_EQ(alarms, c.alarms);
        EXPECT_EQ(fs::exists(clip), c.clipStays);
        const auto end = std::find_if(records.begin(), records.end(), [](const EventNotice& n) {
            return n.kind == K::MotionEnded;
        });
        if (end != records.end()) {
            EXPECT_EQ(end->record.checked, c.checked);
            EXPECT_EQ(end->record.confirmed, c.confirmed);
            if (c.confirmed) {
                ASSERT_FALSE(end->record.classes.empty());
                EXPECT_EQ(end->record.classes.front().first, "person");
                EXPECT_GE(end->record.classes.front().second, 50);
                // The box lies on the fixture's people.
                EXPECT_GE(end->record.confirmedBox.left, kX);
                EXPECT_LE(end->record.confirmedBox.right, kX + 160);
                EXPECT_GT(end->record.confirmedMs, 0);
                // The picture is the best confirmation's pass, its box framed in magenta.
                ASSERT_FALSE(end->picture.isNull());
                const RECT& b = end->record.confirmedBox;
                const QImage p = end->picture.convertToFormat(QImage::Format_RGB888);
                EXPECT_EQ(p.pixelColor(b.left, (b.top + b.bottom) / 2), QColor(255, 0, 255));
            }
        } else {
            EXPECT_FALSE(c.clipStays);
        }
        fs::remove(clip);
    }
    fs::remove_all(dir);
}

// A model that cannot be loaded is told once, and the filter is then off: the held alerts and
// the tone come, the clip and its line stay, without the confirmation's fields.
TEST(LiveConfirmation, AModelThatCannotLoadFailsOpenOnce)
{
    const fs::path dir = fs::temp_directory_path() / ("suvane-live-confirm-bad-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "2026-01-02-03-04-05-006.avi").string();
    const std::string model = (dir / "broken.onnx").string();
    std::ofstream(model) << "not a model";
    const std::vector<uint8_t> picture = PasteDib(Load("person.jpg"), kX, kY, kW, kH);
    AppRecord app;
    CDibImage frame;
    LoadFrame(frame, picture);
    FakeClock clock;
    FakeRecorder recorder;
    std::vector<EventNotice> records, alerts;
    int alarms = 0, failures = 0;
    std::ofstream(clip) << "clip";
    {
        GatedHub gated(records, alerts);
        EventHub& hub = gated.hub;
        LiveEvents events(app, recorder, [&] { return clip; }, clock, hub);
        events.SetConfirmation([&] { return ConfirmSetup{2, false, DetectorSettings{model, "", 50}}; },
                               [&](const std::string&) { ++failures; }, [&] { ++alarms; });
        for (int event = 0; event < 2; ++event) {
            if (event == 0)
                EXPECT_TRUE(events.HoldsAlarm());
            events.StartAutoCapture();
            DetectedObject object{};
            object.rcBox = RECT{kX + 10, kY + 10, kX + 118, kY + 170};
            object.nCells = 40;
            RunPasses(events, clock, frame, object, 3, false);
            events.ClipEnded(clip, true, WallClockMs() + 1500, 0);
            EXPECT_FALSE(events.HoldsAlarm()) << "the filter is off once the detector failed";
        }
        events.Finish();
        hub.Finish();
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(alarms, 1) << "the tone held at the first event";
    EXPECT_TRUE(fs::exists(clip));
    int ends = 0, alertEnds = 0;
    for (const EventNotice& n : records)
        if (n.kind == EventKind::MotionEnded) {
            ++ends;
            EXPECT_FALSE(n.record.checked);
        }
    for (const EventNotice& n : alerts)
        alertEnds += n.kind == EventKind::MotionEnded;
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(alertEnds, 2);
    fs::remove_all(dir);
}
