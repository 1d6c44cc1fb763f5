// What an event's checks found, as its line in the event log gives it: one mapping for the
// running program and suvane-replay, which write the same lines.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "event_record.h"
#include "object_check.h"

inline void FillConfirmation(EventRecord& record, const EventConfirmation& confirm)
{
    record.checked = true;
    record.confirmed = confirm.Confirmed();
    record.classes.clear();
    for (const auto& [name, score] : confirm.Classes())
        record.classes.emplace_back(name, static_cast<int32_t>(std::lround(std::clamp(score, 0.0f, 1.0f) * 100)));
    if (confirm.First()) {
        record.confirmedBox = confirm.First()->found.front().box;
        record.confirmedMs = confirm.First()->wallMs;
    }
}
