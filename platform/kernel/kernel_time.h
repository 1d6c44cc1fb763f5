// The clocks the program reads: the millisecond tick count, Sleep, and the local time of day.
#pragma once

#include <cstdint>
#include <ctime>

#include "ports.h"

// Milliseconds of CLOCK_MONOTONIC, as an unsigned 32-bit count that wraps after about
// 49.7 days. Compare two counts with TickDiff (ports.h), never with < or >.
uint32_t GetTickCount();

// The tick count a monotonic time stands for: whole milliseconds, truncated, modulo 2^32.
uint32_t TickCountFromTimespec(const timespec& monotonic);

// The system's clock for the engine's schedule.
class SystemTickSource final : public TickSource {
public:
    uint32_t GetTickCount() override;
};

// The CLOCK_MONOTONIC time ms milliseconds from now, for the calls that wait until an
// absolute deadline.
timespec MonotonicDeadline(uint32_t ms);

// Blocks the calling thread for at least ms milliseconds (signals do not cut it short).
// 0 gives the rest of the time slice to another thread; INFINITE never returns.
void Sleep(uint32_t ms);

// A calendar time in the local time zone, with the fields of the Windows record it
// replaces. wDayOfWeek counts from Sunday (0); wMonth from January (1).
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// The local time now, to the millisecond.
SYSTEMTIME GetLocalTime();

// The local time a wall-clock time (CLOCK_REALTIME) stands for, in the current time zone
// (TZ as last read by tzset).
SYSTEMTIME LocalTimeFromTimespec(const timespec& realtime);
