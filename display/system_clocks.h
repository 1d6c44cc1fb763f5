// The loop's sleep and local time on the running system.
#pragma once

#include "display_loop.h"

class SystemSleeper final : public Sleeper {
public:
    void Sleep(uint32_t ms) override;
};

// The local time zone's calendar time (TZ as the C library reads it).
class SystemLocalClock final : public LocalClock {
public:
    LocalTime Now() override;
};
