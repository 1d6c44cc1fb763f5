// The gate of the armed state; the hub asks it beside its other gates (a confirmation still
// required, ...), and a record reaches the sinks of a role only when every gate lets it.
#pragma once

#include "event_hub.h"

// Motion seen while the copy was disarmed, and a camera covered or turned while it was, is kept
// (the log, the list, the timeline) but tells no one: no notification, no command, nothing sent out.
class DisarmedGate : public EventGate {
public:
    bool Lets(const EventNotice& notice, SinkRole role) const override
    {
        return role == SinkRole::Record || (notice.record.kind != kDisarmedKind && !notice.disarmed);
    }
};
