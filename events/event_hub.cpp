/*
 * Routes each published notice, once per role, through the gates and into a queue per sink.
 * Publish works under the hub's mutex, which is taken before a queue's own, so all sinks see one
 * order of records. A queue either runs its own thread or borrows that of a Qt object. Finish
 * drains round after round until no sink has taken anything more, then closes the hub and stops
 * the sinks. The verdict kept for an event ties its later records to the first answer.
 */
#include "event_hub.h"

#include <QObject>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

namespace {
// Set while a sink takes a record on this thread: what it publishes then is part of what the
// hub hands over before the sinks stop.
thread_local bool t_takingRecord = false;

// Events whose last record never came (their clip never ended) are forgotten beyond this many.
constexpr size_t kOpenEvents = 64;

// Sets the flag for the length of one Take and clears it on every way out, an exception included.
struct TakingRecord {
    TakingRecord() { t_takingRecord = true; }
    ~TakingRecord() { t_takingRecord = false; }
};

bool EndsEvent(EventKind kind)
{
    // MotionEnded is not among them: MotionLogged still follows it, and the verdict must last
    // until then.
    return kind == EventKind::MotionLogged || kind == EventKind::MotionWithdrawn || kind == EventKind::CameraBack ||
           kind == EventKind::TamperEnded;
}
}  // namespace

// A sink with the records waiting for it.
class EventHub::Queue {
public:
    explicit Queue(std::unique_ptr<EventSink> sink) : m_sink(std::move(sink)) {}
    virtual ~Queue() = default;
    virtual void Post(const EventNotice& notice) = 0;
    // Hands over what waits; true when anything was handed over since the last call.
    virtual bool Drain() = 0;
    // No more records; the sink is stopped.
    virtual void Stop() = 0;

protected:
    std::unique_ptr<EventSink> m_sink;
};

namespace {

// A thread of the sink's own.
class ThreadQueue final : public EventHub::Queue {
public:
    ThreadQueue(std::unique_ptr<EventSink> sink, std::string name) : Queue(std::move(sink))
    {
        m_thread = std::thread([this, name = std::move(name)] {
            // Linux allows 15 characters and the terminator for a thread's name; a longer one
            // would be refused whole, so it is cut.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            Run();
        });
    }
    ~ThreadQueue() override { Stop(); }

    void Post(const EventNotice& notice) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_waiting.push_back(notice);
        }
        m_wake.notify_all();
    }

    bool Drain() override
    {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough: the last record leaves it before Take begins, so the wait
        // also covers the one being taken.
        m_idle.wait(lock, [&] { return m_waiting.empty() && !m_busy; });
        return std::exchange(m_takenSinceDrain, false);
    }

    void Stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            m_stop = m_stopped = true;
        }
        m_wake.notify_all();
        // Joined before the sink is stopped, so Stop cannot meet a Take still running. The thread
        // first takes everything that was waiting.
        if (m_thread.joinable())
            m_thread.join();
        m_sink->Stop();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;   // stopped, and everything taken
            EventNotice notice = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_busy = true;
            // Take runs without the lock: publishers can go on posting, and a sink may itself
            // publish from Take, which can post to this same queue.
            lock.unlock();
            {
                TakingRecord taking;
                m_sink->Take(notice);
            }
            lock.lock();
            m_busy = false;
            m_takenSinceDrain = true;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<EventNotice> m_waiting;
    bool m_busy = false;
    bool m_takenSinceDrain = false;
    bool m_stop = false;      // the thread ends once everything waiting is taken
    bool m_stopped = false;   // Stop has begun
    std::thread m_thread;
};

// The thread of a Qt object: its event loop takes the records, or Drain on that thread does.
class ContextQueue final : public EventHub::Queue {
public:
    ContextQueue(std::unique_ptr<EventSink> sink, QObject* context) : Queue(std::move(sink)), m_waker(new QObject)
    {
        // Calls queued for the waker run on the thread it lives on, so moving it there is what
        // brings TakeWaiting to the context's thread.
        m_waker->moveToThread(context->thread());
    }
    ~ContextQueue() override
    {
        Stop();
        delete m_waker;   // a wake-up still queued for it is dropped with it
    }

    void Post(const EventNotice& notice) override
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_waiting.push_back(notice);
        // One wake-up serves any number of records: ten posts before the event loop turns queue a
        // single call, which takes all ten.
        if (!std::exchange(m_wakePosted, true))
            QMetaObject::invokeMethod(m_waker, [this] { TakeWaiting(); }, Qt::QueuedConnection);
    }

    bool Drain() override
    {
        if (QThread::currentThread() == m_waker->thread())
            TakeWaiting();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_takenSinceDrain, false);
    }

    void Stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return;
            m_stopped = true;
            // Finish drains before it stops the queues, so only records posted outside that order
            // are dropped here.
            m_waiting.clear();
        }
        m_sink->Stop();
    }

private:
    void TakeWaiting()
    {
        if (m_taking)
            return;   // a sink that ran the event loop in its Take: the outer call goes on
        m_taking = true;
        for (;;) {
            EventNotice notice;
            {
                std::lock_guard lock(m_mutex);
                // Cleared under the same lock as the check for an empty queue: a record posted
                // just after it finds the flag down and queues a new wake-up, so none is left
                // lying.
                m_wakePosted = false;
                if (m_waiting.empty() || m_stopped)
                    break;
                notice = std::move(m_waiting.front());
                m_waiting.pop_front();
                m_takenSinceDrain = true;
            }
            TakingRecord taking;
            m_sink->Take(notice);
        }
        m_taking = false;
    }

    QObject* m_waker;        // lives on the context's thread
    std::mutex m_mutex;      // guards the four below
    std::deque<EventNotice> m_waiting;
    bool m_wakePosted = false;
    bool m_takenSinceDrain = false;
    bool m_stopped = false;
    bool m_taking = false;   // the context's thread only
};

}  // namespace

EventHub::EventHub() = default;

EventHub::~EventHub() { Finish(); }

void EventHub::Add(std::unique_ptr<EventSink> sink, SinkRole role, const SinkThread& where)
{
    Subscriber subscriber;
    subscriber.role = role;
    // Each kind has to be listed here to be offered to a sink; one added to the enum alone would
    // reach nobody.
    for (EventKind kind : {EventKind::MotionStarted, EventKind::MotionUpdated, EventKind::MotionEnded,
                           EventKind::MotionLogged, EventKind::MotionWithdrawn, EventKind::MotionConfirmed,
                           EventKind::CameraLost, EventKind::CameraLostTold, EventKind::CameraBack,
                           EventKind::TamperStarted, EventKind::TamperLogged, EventKind::TamperEnded})
        if (sink->Wants(kind))
            subscriber.kinds.push_back(kind);
    if (where.context)
        subscriber.queue = std::make_unique<ContextQueue>(std::move(sink), where.context);
    else
        subscriber.queue = std::make_unique<ThreadQueue>(std::move(sink), where.name.empty() ? "event sink" : where.name);
    std::lock_guard lock(m_mutex);
    m_subscribers.push_back(std::move(subscriber));
}

void EventHub::SetGate(const EventGate* gate)
{
    std::lock_guard lock(m_mutex);
    m_gates.clear();
    if (gate)
        m_gates.push_back(gate);
}

void EventHub::AddGate(const EventGate* gate)
{
    std::lock_guard lock(m_mutex);
    if (gate)
        m_gates.push_back(gate);
}

GateAnswer EventHub::AskLocked(const EventNotice& notice, SinkRole role) const
{
    GateAnswer answer = GateAnswer::Pass;
    // A Hold does not end the loop, since a later gate may still answer Drop, which outweighs it.
    for (const EventGate* gate : m_gates) {
        const GateAnswer a = gate->Decide(notice, role);
        if (a == GateAnswer::Drop)
            return GateAnswer::Drop;
        if (a == GateAnswer::Hold)
            answer = GateAnswer::Hold;
    }
    return answer;
}

void EventHub::PostLocked(const EventNotice& notice, SinkRole role)
{
    for (Subscriber& s : m_subscribers)
        if (s.role == role && std::find(s.kinds.begin(), s.kinds.end(), notice.kind) != s.kinds.end())
            s.queue->Post(notice);
}

void EventHub::RouteLocked(const EventNotice& notice, SinkRole role, RoleVerdict& verdict, bool first)
{
    if (first || verdict.answer == GateAnswer::Hold) {
        const GateAnswer answer = AskLocked(notice, role);
        // The held records go out before the current one, which is posted below, so the sink still
        // sees the start first. The exchange leaves the list empty, so nothing is handed over
        // twice.
        if (answer == GateAnswer::Pass)
            for (const EventNotice& held : std::exchange(verdict.held, {}))
                PostLocked(held, role);
        verdict.answer = answer;
    }
    switch (verdict.answer) {
    case GateAnswer::Pass:
        PostLocked(notice, role);
        break;
    case GateAnswer::Hold:
        if (EndsEvent(notice.kind))
            verdict.held.clear();   // ended while held: none of it is handed over
        else
            verdict.held.push_back(notice);
        break;
    case GateAnswer::Drop:
        verdict.held.clear();
        break;
    }
}

void EventHub::Publish(const EventNotice& notice)
{
    std::lock_guard lock(m_mutex);
    // Once finishing, a record is accepted only from a thread that is inside a Take; once
    // finished, from none.
    if (m_finished || (m_finishing && !t_takingRecord))
        return;
    auto found = m_verdicts.find(notice.event);
    const bool first = found == m_verdicts.end();
    // An event whose first record is also its last gets this passing verdict, so no entry is made
    // for it in the map.
    Verdict scratch;
    Verdict* verdict = &scratch;
    if (first && !EndsEvent(notice.kind)) {
        // The map is ordered by event number, so the entry with the lowest number goes. If that
        // event still sends a record, it counts as a first one and the gates are asked anew.
        while (m_verdicts.size() >= kOpenEvents)
            m_verdicts.erase(m_verdicts.begin());
        verdict = &m_verdicts[notice.event];
    } else if (!first) {
        verdict = &found->second;
    }
    RouteLocked(notice, SinkRole::Record, verdict->records, first);
    RouteLocked(notice, SinkRole::Alert, verdict->alerts, first);
    if (EndsEvent(notice.kind))
        m_verdicts.erase(notice.event);
}

bool EventHub::DrainRound()
{
    std::vector<Queue*> queues;
    {
        // Only the pointers are collected under the lock. Draining with it held would block a sink
        // that publishes from its Take.
        std::lock_guard lock(m_mutex);
        for (Subscriber& s : m_subscribers)
            queues.push_back(s.queue.get());
    }
    bool any = false;
    for (Queue* queue : queues)
        any = queue->Drain() || any;
    return any;
}

void EventHub::Drain()
{
    // A sink late in a round may publish to a queue already drained in it. Its Take makes the
    // round return true, and the next round collects that record.
    while (DrainRound()) {
    }
}

void EventHub::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finishing)
            return;
        // Set before draining, so that outside publishers cannot keep the rounds going for ever.
        m_finishing = true;
    }
    Drain();
    std::vector<Queue*> queues;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        for (Subscriber& s : m_subscribers)
            queues.push_back(s.queue.get());
    }
    for (Queue* queue : queues)
        queue->Stop();
}
