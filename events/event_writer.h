// The log writer: a sink of the event hub that writes each finished event's line and picture
// beside its clip, then publishes that they are written. Subscribed on a thread of its own, so
// that neither the JPEG encoding nor the fsyncs ever hold up the detection worker.
#pragma once

#include "event_hub.h"

class EventWriter : public EventSink {
public:
    // hub: where "written" is published (the hub the writer is subscribed to).
    explicit EventWriter(EventHub& hub) : m_hub(hub) {}

    // A camera lost or back is a line of its own, written as it comes; so are a tamper's start
    // (with its picture, then "written" is published) and its end.
    bool Wants(EventKind kind) const override
    {
        return kind == EventKind::MotionEnded || kind == EventKind::CameraLost || kind == EventKind::CameraBack ||
               kind == EventKind::TamperStarted || kind == EventKind::TamperEnded;
    }
    void Take(const EventNotice& notice) override;

private:
    EventHub& m_hub;
};
