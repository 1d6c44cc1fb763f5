// The event hub: every sink takes the records it wants in the order they were published (an
// event's start before its end), publishing never waits for a sink, the end of the program
// hands everything over (with what the sinks publish meanwhile) before the sinks stop, and the
// gate holds back the sinks of a role, once per event. The log writer as the hub's sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "event_hub.h"
#include "event_log.h"
#include "event_writer.h"

namespace fs = std::filesystem;

namespace {

// What a sink took: kind and event of each record, and where Stop came.
struct Taken {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EventNotice> notices;
    int stoppedAfter = -1;   // how many records were taken when Stop came
    std::thread::id takenOn;
    bool concurrent = false; // two Takes at once

    size_t Count()
    {
        std::lock_guard lock(mutex);
        return notices.size();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return notices.size() >= count; });
    }
};

class RecordingSink : public EventSink {
public:
    RecordingSink(Taken& taken, std::vector<EventKind> kinds) : m_taken(taken), m_kinds(std::move(kinds)) {}
    bool Wants(EventKind kind) const override
    {
        return std::find(m_kinds.begin(), m_kinds.end(), kind) != m_kinds.end();
    }
    void Take(const EventNotice& notice) override
    {
        if (m_inTake.exchange(true))
            m_taken.concurrent = true;
        {
            std::lock_guard lock(m_taken.mutex);
            m_taken.notices.push_back(notice);
            m_taken.takenOn = std::this_thread::get_id();
        }
        m_taken.changed.notify_all();
        m_inTake = false;
    }
    void Stop() override
    {
        std::lock_guard lock(m_taken.mutex);
        m_taken.stoppedAfter = static_cast<int>(m_taken.notices.size());
    }

private:
    Taken& m_taken;
    std::vector<EventKind> m_kinds;
    std::atomic<bool> m_inTake{false};
};

// Stands in for the log writer: each end it takes, it publishes as logged (after a pause, so the
// end of the program finds it still at work).
class RelayingSink : public EventSink {
public:
    explicit RelayingSink(EventHub& hub) : m_hub(hub) {}
    bool Wants(EventKind kind) const override { return kind == EventKind::MotionEnded; }
    void Take(const EventNotice& notice) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EventNotice logged = notice;
        logged.kind = EventKind::MotionLogged;
        logged.written = true;
        m_hub.Publish(logged);
    }

private:
    EventHub& m_hub;
};

// A sink that stays in its Take until released.
class StuckSink : public EventSink {
public:
    bool Wants(EventKind) const override { return true; }
    void Take(const EventNotice&) override
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

EventNotice Notice(EventKind kind, uint64_t event)
{
    EventNotice n;
    n.kind = kind;
    n.event = event;
    n.record.startMs = 1766396400000 + static_cast<int64_t>(event) * 1000;
    n.record.clip = "clip-" + std::to_string(event) + ".avi";
    return n;
}

const std::vector<EventKind> kEveryKind = {EventKind::MotionStarted, EventKind::MotionUpdated, EventKind::MotionEnded,
                                           EventKind::MotionLogged, EventKind::MotionWithdrawn,
                                           EventKind::MotionConfirmed};

// The kinds, in order, that one event's records reached a sink with.
std::map<uint64_t, std::vector<EventKind>> ByEvent(const std::vector<EventNotice>& notices)
{
    std::map<uint64_t, std::vector<EventKind>> by;
    for (const EventNotice& n : notices)
        by[n.event].push_back(n.kind);
    return by;
}

TEST(EventHub, EachSinkTakesWhatItWantsInPublishingOrderOnItsOwnThread)
{
    struct Case {
        const char* name;
        std::vector<EventKind> kinds;
    };
    const Case cases[] = {
        {"everything", kEveryKind},
        {"starts and ends", {EventKind::MotionStarted, EventKind::MotionEnded}},
        {"ends only", {EventKind::MotionEnded}},
    };
    std::vector<std::unique_ptr<Taken>> taken;
    EventHub hub;
    for (const Case& c : cases) {
        taken.push_back(std::make_unique<Taken>());
        hub.Subscribe(std::make_unique<RecordingSink>(*taken.back(), c.kinds), SinkRole::Record, OwnThread(c.name));
    }
    // Two publishers at once, as the worker and the recorder's end publish; each event's records
    // come from one of them, in its order.
    constexpr uint64_t kEvents = 200;
    auto publish = [&](uint64_t first) {
        for (uint64_t e = first; e < kEvents; e += 2)
            for (EventKind kind : {EventKind::MotionStarted, EventKind::MotionUpdated, EventKind::MotionUpdated,
                                   EventKind::MotionEnded})
                hub.Publish(Notice(kind, e));
    };
    std::thread a(publish, 0), b(publish, 1);
    a.join();
    b.join();
    hub.Drain();

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Taken& t = *taken[i];
        std::vector<EventKind> expected;
        for (EventKind kind : {EventKind::MotionStarted, EventKind::MotionUpdated, EventKind::MotionUpdated,
                               EventKind::MotionEnded})
            if (std::find(cases[i].kinds.begin(), cases[i].kinds.end(), kind) != cases[i].kinds.end())
                expected.push_back(kind);
        const auto by = ByEvent(t.notices);
        ASSERT_EQ(by.size(), kEvents);
        for (const auto& [event, kinds] : by)
            ASSERT_EQ(kinds, expected) << "event " << event;
        EXPECT_FALSE(t.concurrent);
        EXPECT_NE(t.takenOn, std::this_thread::get_id());
    }
    EXPECT_NE(taken[0]->takenOn, taken[1]->takenOn) << "each sink on a thread of its own";
}

TEST(EventHub, APublisherNeverWaitsForASinkStuckInItsWork)
{
    Taken other;   // outlives the hub and its threads
    EventHub hub;
    auto& stuck = hub.Subscribe(std::make_unique<StuckSink>(), SinkRole::Alert, OwnThread("stuck"));
    hub.Subscribe(std::make_unique<RecordingSink>(other, kEveryKind), SinkRole::Record, OwnThread("other"));

    hub.Publish(Notice(EventKind::MotionStarted, 1));
    {
        std::unique_lock lock(stuck.mutex);
        ASSERT_TRUE(stuck.changed.wait_for(lock, std::chrono::seconds(30), [&] { return stuck.entered; }));
    }
    // The stuck sink holds its first record; every later one is still published at once and
    // reaches the other sink.
    for (uint64_t e = 2; e <= 50; ++e)
        hub.Publish(Notice(EventKind::MotionEnded, e));
    EXPECT_TRUE(other.WaitFor(50));
    {
        std::lock_guard lock(stuck.mutex);
        stuck.released = true;
    }
    stuck.changed.notify_all();
}

TEST(EventHub, FinishHandsOverEverythingAndWhatTheSinksPublishBeforeTheSinksStop)
{
    Taken ends;
    constexpr uint64_t kEvents = 40;
    {
        EventHub hub;
        hub.Subscribe(std::make_unique<RelayingSink>(hub), SinkRole::Record, OwnThread("relay"));
        hub.Subscribe(std::make_unique<RecordingSink>(ends, std::vector{EventKind::MotionStarted, EventKind::MotionLogged}),
                      SinkRole::Alert, OwnThread("ends"));
        for (uint64_t e = 1; e <= kEvents; ++e) {
            hub.Publish(Notice(EventKind::MotionStarted, e));
            hub.Publish(Notice(EventKind::MotionEnded, e));
        }
        hub.Finish();   // at once: the relay is still at its first ends
        EXPECT_EQ(ends.stoppedAfter, static_cast<int>(2 * kEvents)) << "stopped only after the last record";

        // Nothing reaches a sink once the hub is finished.
        hub.Publish(Notice(EventKind::MotionStarted, kEvents + 1));
        hub.Finish();
    }
    const auto by = ByEvent(ends.notices);
    ASSERT_EQ(by.size(), kEvents);
    for (const auto& [event, kinds] : by)
        EXPECT_EQ(kinds, (std::vector{EventKind::MotionStarted, EventKind::MotionLogged})) << "event " << event;
}

// A gate for this test: closed for one role while `closed` says so.
class TestGate : public EventGate {
public:
    bool Lets(const EventNotice&, SinkRole role) const override { return !(closed.load() && role == closedRole); }
    std::atomic<bool> closed{false};
    SinkRole closedRole = SinkRole::Alert;
};

TEST(EventHub, TheGateHoldsBackTheSinksOfARoleForWholeEvents)
{
    enum class When { Never, Always, AfterTheStart, BeforeTheStartThenOpen };
    struct Case {
        const char* name;
        SinkRole closedRole;
        When when;
        bool recordSinkGetsIt;
        bool alertSinkGetsIt;
    };
    const Case cases[] = {
        {"open: every record passes", SinkRole::Alert, When::Never, true, true},
        {"closed for alerts", SinkRole::Alert, When::Always, true, false},
        {"closed for records", SinkRole::Record, When::Always, false, true},
        {"closed after the start: the end follows its start", SinkRole::Alert, When::AfterTheStart, true, true},
        {"open after the start: no end without its start", SinkRole::Alert, When::BeforeTheStartThenOpen, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Taken record, alert;
        TestGate gate;
        gate.closedRole = c.closedRole;
        {
            EventHub hub;
            hub.SetGate(&gate);
            hub.Subscribe(std::make_unique<RecordingSink>(record, kEveryKind), SinkRole::Record, OwnThread("record"));
            hub.Subscribe(std::make_unique<RecordingSink>(alert, kEveryKind), SinkRole::Alert, OwnThread("alert"));
            gate.closed = c.when == When::Always || c.when == When::BeforeTheStartThenOpen;
            hub.Publish(Notice(EventKind::MotionStarted, 7));
            gate.closed = c.when == When::Always || c.when == When::AfterTheStart;
            hub.Publish(Notice(EventKind::MotionUpdated, 7));
            hub.Publish(Notice(EventKind::MotionEnded, 7));
            hub.Publish(Notice(EventKind::MotionLogged, 7));
            // The next event is asked anew.
            gate.closed = false;
            hub.Publish(Notice(EventKind::MotionStarted, 8));
            hub.Finish();
        }
        const std::vector<EventKind> whole = {EventKind::MotionStarted, EventKind::MotionUpdated,
                                              EventKind::MotionEnded, EventKind::MotionLogged};
        for (auto [taken, getsIt] : {std::pair{&record, c.recordSinkGetsIt}, std::pair{&alert, c.alertSinkGetsIt}}) {
            auto by = ByEvent(taken->notices);
            EXPECT_EQ(by[7], getsIt ? whole : std::vector<EventKind>{});
            EXPECT_EQ(by[8], std::vector{EventKind::MotionStarted});
        }
    }
}

// A gate that drops alerts while `drops` says so (as being disarmed would), asked with the
// confirmation's gate.
class DroppingGate : public EventGate {
public:
    GateAnswer Decide(const EventNotice&, SinkRole role) const override
    {
        return role == SinkRole::Alert && drops.load() ? GateAnswer::Drop : GateAnswer::Pass;
    }
    std::atomic<bool> drops{false};
};

// A gate that holds an event's alerts lets them through when it opens part-way, in their order
// and before what follows, and drops them when it closes part-way or the event ends held.
TEST(EventHub, AGateHoldsAlertsUntilItOpensOrClosesPartWay)
{
    using K = EventKind;
    enum class Then { Confirmed, EndsUnconfirmed, DroppedWhileHeld, WithdrawnWhileHeld, NeverHeld };
    struct Case {
        const char* name;
        Then then;
        std::vector<K> alertGets;
    };
    const std::vector<K> confirmedWhole = {K::MotionStarted, K::MotionUpdated, K::MotionConfirmed, K::MotionUpdated,
                                           K::MotionEnded, K::MotionLogged};
    const Case cases[] = {
        {"held, then opened part-way by the confirmation", Then::Confirmed, confirmedWhole},
        {"held to its end: nothing reaches the alerts", Then::EndsUnconfirmed, {}},
        {"held, then closed part-way by another gate", Then::DroppedWhileHeld, {}},
        {"held, then withdrawn", Then::WithdrawnWhileHeld, {}},
        {"nothing awaited: every record passes", Then::NeverHeld, confirmedWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Taken record, alert;
        ConfirmationGate confirmation;
        DroppingGate dropping;
        std::vector<K> published;
        {
            EventHub hub;
            hub.SetGate(&confirmation);
            hub.AddGate(&dropping);
            hub.Subscribe(std::make_unique<RecordingSink>(record, kEveryKind), SinkRole::Record, OwnThread("record"));
            hub.Subscribe(std::make_unique<RecordingSink>(alert, kEveryKind), SinkRole::Alert, OwnThread("alert"));
            Confirmation state = c.then == Then::NeverHeld ? Confirmation::NotAsked : Confirmation::Awaited;
            const auto publish = [&](K kind) {
                EventNotice n = Notice(kind, 7);
                n.confirmation = state;
                hub.Publish(n);
                published.push_back(kind);
            };
            publish(K::MotionStarted);
            publish(K::MotionUpdated);
            if (c.then == Then::Confirmed || c.then == Then::NeverHeld) {
                if (c.then == Then::Confirmed)
                    state = Confirmation::Confirmed;
                publish(K::MotionConfirmed);
            }
            if (c.then == Then::DroppedWhileHeld) {
                dropping.drops = true;
                publish(K::MotionUpdated);
                dropping.drops = false;
                state = Confirmation::Confirmed;   // too late: the event's alerts are dropped
                publish(K::MotionConfirmed);
            } else {
                publish(K::MotionUpdated);
            }
            if (c.then == Then::WithdrawnWhileHeld) {
                publish(K::MotionWithdrawn);
            } else {
                publish(K::MotionEnded);
                publish(K::MotionLogged);
            }
            // The next event is asked anew: nothing of the last one is left held.
            EventNotice next = Notice(K::MotionStarted, 8);
            hub.Publish(next);
            hub.Finish();
        }
        auto by = ByEvent(alert.notices);
        EXPECT_EQ(by[7], c.alertGets);
        EXPECT_EQ(by[8], std::vector{K::MotionStarted});
        // The keeping sinks get every record, held or not.
        EXPECT_EQ(ByEvent(record.notices)[7], published);
    }
}

// The log writer takes each end, writes its line and picture, and publishes them as logged: with
// the record as logged, or not written when the folder cannot take them.
TEST(EventHub, TheLogWriterPublishesEachEventAsLogged)
{
    const fs::path dir = fs::temp_directory_path() / ("suvane-hub-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::string folder;
        bool written;
    };
    const Case cases[] = {{"a folder that takes them", dir.string(), true},
                          {"no such folder", (dir / "missing" / "deeper").string(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Taken logged;
        EventNotice ended = Notice(EventKind::MotionEnded, 3);
        ended.folder = c.folder;
        ended.record.endMs = ended.record.startMs + 2500;
        ended.record.peakObjects = 2;
        {
            EventHub hub;
            hub.Subscribe(std::make_unique<EventWriter>(hub), SinkRole::Record, OwnThread("event writer"));
            hub.Subscribe(std::make_unique<RecordingSink>(logged, std::vector{EventKind::MotionLogged}),
                          SinkRole::Alert, OwnThread("logged"));
            hub.Publish(ended);
            hub.Finish();
        }
        ASSERT_EQ(logged.notices.size(), 1u);
        const EventNotice& n = logged.notices[0];
        EXPECT_EQ(n.event, 3u);
        EXPECT_EQ(n.written, c.written);
        EXPECT_EQ(n.record, ended.record);
        EXPECT_EQ(n.folder, c.folder);
        const std::vector<EventRecord> log = ReadEventLog(EventLogPath(c.folder));
        EXPECT_EQ(log, c.written ? std::vector{ended.record} : std::vector<EventRecord>{});
    }
    fs::remove_all(dir);
}

}  // namespace
