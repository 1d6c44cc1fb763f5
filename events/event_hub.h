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
    MotionConfirmed,   // an object detector confirmed the event (the record with its confirmation)
    CameraLost,        // the camera is lost (its line is written at once)
    CameraLostTold,    // it has been away for the time a loss is told after (notification, command)
    CameraBack,        // it delivers again: how long it was away, and whether its loss was told
    TamperStarted,     // the picture looks covered or turned: its line and picture are to be written
    TamperLogged,      // they are written (the picture's name cleared when it could not be)
    TamperEnded,       // the picture is normal again: how long it lasted
};

// Where an event stands with an object detector's confirmation, as its publisher says.
enum class Confirmation {
    NotAsked,   // no confirmation is looked for (the filter off, or the detector failed)
    Awaited,    // the event's alerts wait for a confirmation
    Confirmed,  // confirmed, or confirmation is only marked
};

// One thing that happened. Plain values only: a sink may keep it as long as it likes.
struct EventNotice {
    EventKind kind = EventKind::MotionStarted;
    uint64_t event = 0;      // numbers the events of this run; every record of one event carries it
    EventRecord record;      // so far (started, updated, withdrawn), as logged (ended, logged)
    std::string folder;      // the folder of the event's clip, picture and log
    QImage picture;          // ended: the event's picture (null when none was composed)
    bool written = false;    // logged: the files were written
    Confirmation confirmation = Confirmation::NotAsked;
    bool told = false;       // camera back: its loss was told (CameraLostTold came before)
    bool disarmed = false;   // seen while the copy was disarmed: kept, told to no one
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

// What a gate says of an event's records for the sinks of a role.
enum class GateAnswer {
    Pass,   // they reach the sinks, for the whole event
    Drop,   // they never do, for the whole event
    Hold,   // not yet: they are kept, and the gate is asked again at the event's next record;
            // a later Pass hands them over in order, a Drop or the event's end drops them
};

// Decides whether records reach the sinks of a role (being disarmed, a confirmation still
// awaited). Asked on the publisher's thread, at an event's first record and, while it holds
// them, at each record after it. The hub combines its gates: any Drop drops, else any Hold
// holds.
class EventGate {
public:
    virtual ~EventGate() = default;
    virtual bool Lets(const EventNotice&, SinkRole) const { return true; }
    virtual GateAnswer Decide(const EventNotice& notice, SinkRole role) const
    {
        return Lets(notice, role) ? GateAnswer::Pass : GateAnswer::Drop;
    }
};

// Holds an event's alerts while its confirmation is awaited; they are handed over when it is
// confirmed and dropped when it ends unconfirmed. The keeping sinks get every record.
class ConfirmationGate final : public EventGate {
public:
    GateAnswer Decide(const EventNotice& notice, SinkRole role) const override
    {
        return role == SinkRole::Alert && notice.confirmation == Confirmation::Awaited ? GateAnswer::Hold
                                                                                        : GateAnswer::Pass;
    }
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
    // The gate from now on (null: every record passes), in place of every gate. Owned by the caller.
    void SetGate(const EventGate* gate);
    // One more gate, asked with the others. Owned by the caller.
    void AddGate(const EventGate* gate);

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
    // The gates' answer for notice's event and role: asked at its first record and kept until its
    // last, or asked again while it holds; m_mutex held.
    struct RoleVerdict {
        GateAnswer answer = GateAnswer::Pass;
        std::vector<EventNotice> held;   // while the answer is Hold
    };
    struct Verdict {
        RoleVerdict records;   // the record-keeping sinks
        RoleVerdict alerts;    // the alerting sinks
    };
    GateAnswer AskLocked(const EventNotice& notice, SinkRole role) const;
    // Posts notice to the sinks of role that want it.
    void PostLocked(const EventNotice& notice, SinkRole role);
    // Passes notice on to role's sinks as the verdict says, asking the gates again while they hold.
    void RouteLocked(const EventNotice& notice, SinkRole role, RoleVerdict& verdict, bool first);

    struct Subscriber {
        std::unique_ptr<Queue> queue;
        SinkRole role = SinkRole::Record;
        std::vector<EventKind> kinds;
    };
    std::mutex m_mutex;   // guards everything below
    std::vector<Subscriber> m_subscribers;
    std::vector<const EventGate*> m_gates;
    std::map<uint64_t, Verdict> m_verdicts;   // of the events under way, by event
    bool m_finishing = false;
    bool m_finished = false;
};
