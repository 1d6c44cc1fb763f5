// A camera lost and back as events of the hub: the loss published at once, told once it has
// lasted the notice time and never again for the attempts in between, its return with how long
// it was away and whether the loss was told; the log writer writes both lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include "camera_health.h"
#include "event_gates.h"
#include "event_hub.h"
#include "event_log.h"
#include "event_writer.h"

namespace fs = std::filesystem;

namespace {

// Keeps every record it takes, on the user-interface thread.
class KeptSink : public EventSink {
public:
    // The hub owns the sink, so the records go to a vector of the test, declared before the hub so
    // that it outlives it.
    explicit KeptSink(std::vector<EventNotice>& kept) : m_kept(kept) {}
    bool Wants(EventKind kind) const override
    {
        return kind == EventKind::CameraLost || kind == EventKind::CameraLostTold || kind == EventKind::CameraBack;
    }
    void Take(const EventNotice& notice) override { m_kept.push_back(notice); }

private:
    std::vector<EventNotice>& m_kept;
};

// WaitTold runs the event loop until CameraLostTold is the newest record kept; the other two call
// straight into CameraHealth.
enum class Step { Lost, WaitTold, Back };

struct Case {
    const char* name;
    // 600000 is ten minutes, far longer than a case runs, so the loss stays untold; 0 makes it due
    // at once.
    int32_t tellAfterMs;
    std::vector<Step> steps;
    std::vector<EventKind> published;
    std::vector<bool> backTold;   // of each CameraBack, in order
};

// Runs the event loop in slices of up to 20 ms until done() holds or 30 s have passed. done() is
// asked once more at the end, so it must bear being called again after it was true.
bool ProcessUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(CameraHealth, ALossIsPublishedOnceToldOnceAndEndedByItsReturn)
{
    using K = EventKind;
    // In the second case the Lost after WaitTold adds no record: the kinds stay Lost, LostTold,
    // Back, and the return carries told = true.
    const Case cases[] = {
        {"short loss, tried again meanwhile", 600000, {Step::Lost, Step::Lost, Step::Lost, Step::Back},
         {K::CameraLost, K::CameraBack}, {false}},
        {"long loss, tried again after it was told", 0, {Step::Lost, Step::WaitTold, Step::Lost, Step::Back},
         {K::CameraLost, K::CameraLostTold, K::CameraBack}, {true}},
        {"a return without a loss", 0, {Step::Back, Step::Back}, {}, {}},
        {"two losses", 600000, {Step::Lost, Step::Back, Step::Lost, Step::Back, Step::Back},
         {K::CameraLost, K::CameraBack, K::CameraLost, K::CameraBack}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EventNotice> kept;
        EventHub hub;
        // Records are taken on this thread, so kept is read below without a lock.
        hub.Subscribe(std::make_unique<KeptSink>(kept), SinkRole::Alert, ThreadOf(QCoreApplication::instance()));
        const std::string folder = "/never/written";
        // Both callbacks capture by reference; folder and c outlive health, which is declared
        // after them and after the hub.
        CameraHealth health(hub, [&] { return folder; }, [&] { return c.tellAfterMs; });
        // Quotes and non-ASCII letters must reach each record unchanged.
        health.SetCamera("裏口 \"2\"");
        for (const Step step : c.steps) {
            if (step == Step::Lost)
                health.Lost();
            else if (step == Step::Back)
                health.Back();
            else
                ASSERT_TRUE(ProcessUntil([&] {
                    // Drain comes before the look at kept, so a record published in the last slice
                    // is seen in this round.
                    hub.Drain();
                    return !kept.empty() && kept.back().kind == K::CameraLostTold;
                }));
        }
        hub.Drain();
        std::vector<EventKind> kinds;
        std::vector<bool> told;
        for (const EventNotice& n : kept) {
            kinds.push_back(n.kind);
            EXPECT_EQ(n.record.camera, "裏口 \"2\"");
            EXPECT_EQ(n.folder, folder);
            if (n.kind == K::CameraBack) {
                // Gathered from returns alone, so the list lines up with backTold: two losses give
                // {false, false}.
                told.push_back(n.told);
                EXPECT_EQ(n.record.kind, kKindCameraBack);
                // A return keeps the start of its loss; its end is that start plus the time away.
                EXPECT_EQ(n.record.endMs, n.record.startMs + n.record.awayMs);
                // Zero is allowed: Lost and Back can fall within the same millisecond.
                EXPECT_GE(n.record.awayMs, 0);
            } else {
                EXPECT_EQ(n.record.kind, kKindCameraLost);
            }
        }
        EXPECT_EQ(kinds, c.published);
        EXPECT_EQ(told, c.backTold);
        // Each loss is one event: its records share a number, the next loss has another.
        for (size_t k = 1; k < kept.size(); ++k) {
            // Only CameraLost opens a new event. For Lost, Back, Lost, Back this is true, false,
            // true for k = 1, 2, 3.
            const bool sameLoss = kept[k].kind != K::CameraLost;
            // Compares two truth values, so a number wrongly shared between losses fails as well
            // as one that changes within a loss.
            EXPECT_EQ(kept[k].event == kept[k - 1].event, sameLoss) << k;
            // Start times are compared within one loss only, since two quick losses may start in
            // the same millisecond.
            if (sameLoss)
                EXPECT_EQ(kept[k].record.startMs, kept[k - 1].record.startMs) << k;
        }
        hub.Finish();
    }
}

// A loss that begins while the copy is disarmed is kept in the log and told to no one, even
// when the copy is armed again before the loss is due to be told; nor is its return.
TEST(CameraHealth, WhileDisarmedALossAndItsReturnAreOnlyLogged)
{
    using K = EventKind;
    struct Case {
        const char* name;
        bool disarmedAtLoss;
        std::vector<K> alerted;
        bool backTold;
    } cases[] = {
        {"armed", false, {K::CameraLost, K::CameraLostTold, K::CameraBack}, true},
        {"disarmed, armed again before it is told", true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EventNotice> alerted, logged;
        DisarmedGate gate;
        EventHub hub;
        // The hub is given a pointer, so the gate is declared before it and outlives it.
        hub.AddGate(&gate);
        hub.Subscribe(std::make_unique<KeptSink>(alerted), SinkRole::Alert, ThreadOf(QCoreApplication::instance()));
        // The Record sink gets the loss even when disarmed, which makes it the one to wait on
        // below.
        hub.Subscribe(std::make_unique<KeptSink>(logged), SinkRole::Record, ThreadOf(QCoreApplication::instance()));
        bool disarmed = c.disarmedAtLoss;
        CameraHealth health(hub, [] { return std::string("/never/written"); }, [] { return 0; });
        health.SetDisarmed([&] { return disarmed; });
        health.Lost();
        // Armed again before the event loop runs, so the state at Lost() decides, not the one when
        // the notice falls due.
        disarmed = false;
        ASSERT_TRUE(ProcessUntil([&] {
            hub.Drain();
            return !logged.empty() && logged.back().kind == K::CameraLostTold;
        }));
        health.Back();
        hub.Drain();
        std::vector<K> alertedKinds, loggedKinds;
        for (const EventNotice& n : alerted)
            alertedKinds.push_back(n.kind);
        for (const EventNotice& n : logged)
            loggedKinds.push_back(n.kind);
        EXPECT_EQ(loggedKinds, (std::vector<K>{K::CameraLost, K::CameraLostTold, K::CameraBack}));
        EXPECT_EQ(alertedKinds, c.alerted);
        // The last record logged is the return. When disarmed it says told = false although
        // CameraLostTold was logged: told means that an alert went out.
        EXPECT_EQ(logged.back().told, c.backTold);
        hub.Finish();
    }
}

TEST(CameraHealth, TheLogWriterWritesTheLossAndTheReturnAsLinesOfTheirKind)
{
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string ending in six
    // of them.
    std::string pattern = (fs::temp_directory_path() / "suvane-camera-health.XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    {
        EventHub hub;
        // The writer works on a thread of its own, so the file is read only after Finish and the
        // end of this block.
        hub.Subscribe(std::make_unique<EventWriter>(hub), SinkRole::Record, OwnThread("event writer"));
        // With ten minutes to the notice no CameraLostTold comes up, which leaves two lines to
        // expect.
        CameraHealth health(hub, [&] { return dir.string(); }, [] { return 600000; });
        health.SetCamera("玄関");
        health.Lost();
        health.Back();
        hub.Finish();
    }
    std::ifstream in(EventLogPath(dir.string()));
    std::vector<EventRecord> read;
    for (std::string line; std::getline(in, line);) {
        EXPECT_FALSE(ParseEventLine(line)) << "no motion event: " << line;
        // A line that does not parse is left out here and shows as a wrong count below.
        if (const auto r = ParseLogLine(line))
            read.push_back(*r);
    }
    // Stops the test here on a wrong count, because the lines below index both records.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].kind, kKindCameraLost);
    EXPECT_EQ(read[1].kind, kKindCameraBack);
    EXPECT_EQ(read[0].camera, "玄関");
    EXPECT_EQ(read[1].startMs, read[0].startMs);
    EXPECT_TRUE(ReadEventLog(EventLogPath(dir.string())).empty()) << "the readers of motion events skip them";
    fs::remove_all(dir);
}

}  // namespace
