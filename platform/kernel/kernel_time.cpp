/*
 * Turns the monotonic and wall clocks into tick counts, deadlines and calendar fields.
 * GetTickCount and GetLocalTime read a clock and leave the arithmetic to converters that take a
 * timespec, so these work on fixed times too. Sleep waits on a monotonic deadline, so setting the
 * wall clock does not change its length.
 */
#include "kernel_time.h"

#include <cerrno>
#include <sched.h>
#include <time.h>
#include <unistd.h>

uint32_t TickCountFromTimespec(const timespec& monotonic)
{
    // Summed in 64 bits before the cut: 4294967 s and 296000000 ns make 4294967296 ms, which
    // becomes 0.
    const uint64_t ms = static_cast<uint64_t>(monotonic.tv_sec) * 1000u
                      + static_cast<uint64_t>(monotonic.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return TickCountFromTimespec(now);
}

uint32_t SystemTickSource::GetTickCount()
{
    // Without the :: the method would call itself.
    return ::GetTickCount();
}

timespec MonotonicDeadline(uint32_t ms)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000u);
    deadline.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    // Both parts are below one second, so one carry is enough: 700000000 ns plus 500 ms becomes 1
    // s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

void Sleep(uint32_t ms)
{
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == INFINITE) {
        // pause() returns after a signal handler has run, hence the loop.
        for (;;)
            pause();
    }
    // An absolute deadline, so that a signal handler running in between neither cuts the
    // pause short nor stretches it.
    const timespec deadline = MonotonicDeadline(ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

SYSTEMTIME LocalTimeFromTimespec(const timespec& realtime)
{
    const time_t seconds = realtime.tv_sec;
    tm local{};
    SYSTEMTIME st;
    // A failed conversion returns the record with every field 0.
    if (!localtime_r(&seconds, &local))
        return st;
    st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    st.wDay = static_cast<uint16_t>(local.tm_mday);
    st.wHour = static_cast<uint16_t>(local.tm_hour);
    st.wMinute = static_cast<uint16_t>(local.tm_min);
    // A leap second (tm_sec 60) shows as 59, the range the record allows.
    st.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    st.wMilliseconds = static_cast<uint16_t>(realtime.tv_nsec / 1000000L);
    return st;
}

SYSTEMTIME GetLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalTimeFromTimespec(now);
}
