// A sink of the event hub that keeps every record it is handed, for tests: any thread may take.
#pragma once

#include <mutex>
#include <vector>

#include "event_hub.h"

class Collect : public EventSink {
public:
    explicit Collect(std::vector<EventNotice>& into) : m_into(into) {}
    bool Wants(EventKind) const override { return true; }
    void Take(const EventNotice& notice) override
    {
        std::lock_guard lock(m_mutex);
        m_into.push_back(notice);
    }

private:
    std::mutex m_mutex;
    std::vector<EventNotice>& m_into;
};
