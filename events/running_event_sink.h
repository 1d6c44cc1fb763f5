// Whether an event runs, for whoever shows it (the tray icon): told once when the first event
// starts and once when the last one under way has ended or been withdrawn. An alerting sink, so
// that what the gates hold back (motion while disarmed, an event awaiting its confirmation) is
// not shown as an alarm either.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "event_hub.h"

class RunningEventSink : public EventSink {
public:
    explicit RunningEventSink(std::function<void(bool running)> changed) : m_changed(std::move(changed)) {}

    bool Wants(EventKind kind) const override
    {
        return kind == EventKind::MotionStarted || kind == EventKind::MotionEnded ||
               kind == EventKind::MotionWithdrawn;
    }
    void Take(const EventNotice& notice) override
    {
        const bool before = !m_running.empty();
        if (notice.kind == EventKind::MotionStarted)
            m_running.insert(notice.event);
        else
            m_running.erase(notice.event);
        const bool now = !m_running.empty();
        if (now != before && m_changed)
            m_changed(now);
    }
    // The program ends: nothing runs any more, and no one is told.
    void Stop() override { m_running.clear(); }

private:
    std::function<void(bool)> m_changed;
    std::set<uint64_t> m_running;   // the events started and not yet ended
};
