// The one route of what happens. Whoever sees something happen (the worker's passes, the
// automatic recording, the log writer when an event's files are written) publishes it to the
// hub as a plain record; the hub hands each record to the sinks that want it, each on a thread
// or queue of its own, so publishing never waits for a sink. The log writer, the desktop
// notifier, the commands and the event list are sinks; the program subscribes them where it
// is put together, and whoever publishes knows none of them.
//
// A sink takes the records it wants in the order they were published, so an event's start
// always reaches a sink before its end. Whether a record reaches a sink at all is decided once,
// here, by the gate: a sink that alerts someone (a notification, a command) can be held back
// while those that keep the record (the log, the list) still get it. The gate is asked at an
// event's first record and its answer holds for the whole event, so no sink ever sees an end
// whose start it did not see, nor misses the end of a start it saw.
//
// At the end of the program (Finish) every record published so far is handed over, with what
// the sinks publish while they take them (the log writer's "written"), before the sinks are
// stopped: the last event's line, picture, notification and end command are never lost.
#pragma once

#include <QImage>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_record.h"

class QObject;

enum class EventKind {
    MotionStarted,     // an automatic recording began an event (its first pass seen)
    MotionUpdated,     // a pass raised the event's peak count or rate
    MotionEnded,       // its clip is finished: the record as it will be logged, with its picture
    MotionLogged,      // its line and picture are written (or failed: written is false)
    MotionWithdrawn,   // its clip could not be kept: there is no event after all
};

// One thing that happened. Plain values only: a sink may keep it as long as it likes.
struct EventNotice {
    EventKind kind = EventKind::MotionStarted;
    uint64_t event = 0;      // numbers the events of this run; every record of one event carries it
    EventRecord record;      // so far (started, updated, withdrawn), as logged (ended, logged)
    std::string folder;      // the folder of the event's clip, picture and log
    QImage picture;          // ended: the event's picture (null when none was composed)
    bool written = false;    // logged: the files were written
};

// Who is told: sinks that keep the record (log, list, timeline) and sinks that alert someone
// (notifications, commands, MQTT, the tray). The gate tells them apart.
enum class SinkRole { Record, Alert };

// A sink: one job behind one interface.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Whether the sink takes records of kind (asked once, when it is subscribed).
    virtual bool Wants(EventKind kind) const = 0;
    // One record, on the sink's own thread, in the order of publishing; never two at once.
    virtual void Take(const EventNotice& notice) = 0;
    // The program ends: every record has been taken. Called once, on the thread of Finish,
    // never while Take runs.
    virtual void Stop() {}
};

// Decides whether records reach the sinks of a role. Today every record passes; being armed or
// a confirmation required will close it for the alerting sinks. Asked on the publisher's thread.
class EventGate {
public:
    virtual ~EventGate() = default;
    virtual bool Lets(const EventNotice& notice, SinkRole role) const = 0;
};

// Where a sink takes its records: a thread of its own (named), or the thread of a Qt object
// (the user-interface thread for sinks that show windows, notifications or read settings of it).
struct SinkThread {
    std::string name;            // of a thread of its own; empty with context
    QObject* context = nullptr;  // the records are taken on its thread, from its event loop
};
inline SinkThread OwnThread(std::string name) { return SinkThread{std::move(name), nullptr}; }
inline SinkThread ThreadOf(QObject* context) { return SinkThread{{}, context}; }

class EventHub {
public:
    EventHub();
    ~EventHub();   // Finish
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Adds a sink (before anything is published). Returns it, for tests and the few callers
    // that ask a sink something (the commands running).
    template <class Sink>
    Sink& Subscribe(std::unique_ptr<Sink> sink, SinkRole role, const SinkThread& where)
    {
        Sink& added = *sink;
        Add(std::move(sink), role, where);
        return added;
    }
    // The gate from now on (null: every record passes). Owned by the caller.
    void SetGate(const EventGate* gate);

    // Hands notice to the sinks that want it and that the gate lets it reach. Any thread; never
    // waits for a sink. After Finish has begun, only what a sink publishes while taking a record
    // is still handed over.
    void Publish(const EventNotice& notice);

    // Waits until every record published so far (and what the sinks published meanwhile) has
    // been taken. Records for a Qt object's thread are taken by this call when it runs on that
    // thread, else by that thread's event loop.
    void Drain();
    // Drain, then stop every sink. Idempotent; on the thread the Qt objects of the sinks live in.
    void Finish();

    class Queue;

private:
    void Add(std::unique_ptr<EventSink> sink, SinkRole role, const SinkThread& where);
    // Delivers what is queued; true when any queue delivered something.
    bool DrainRound();
    // The gate's answer for notice's event, asked at its first record and kept until its last;
    // m_mutex held.
    struct Verdict {
        bool records = true;   // the record-keeping sinks get it
        bool alerts = true;    // the alerting sinks get it
    };
    Verdict VerdictLocked(const EventNotice& notice);

    struct Subscriber {
        std::unique_ptr<Queue> queue;
        SinkRole role = SinkRole::Record;
        std::vector<EventKind> kinds;
    };
    std::mutex m_mutex;   // guards everything below
    std::vector<Subscriber> m_subscribers;
    const EventGate* m_gate = nullptr;
    std::map<uint64_t, Verdict> m_verdicts;   // of the events under way, by event
    bool m_finishing = false;
    bool m_finished = false;
};
