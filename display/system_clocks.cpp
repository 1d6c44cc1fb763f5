/*
 * Pauses the calling thread and reads the system time as local calendar fields.
 */
#include "system_clocks.h"

#include <chrono>
#include <ctime>
#include <thread>

void SystemSleeper::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalTime SystemLocalClock::Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&now, &tm))
        return LocalTime{};
    // tm counts years from 1900 and months from 0.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
