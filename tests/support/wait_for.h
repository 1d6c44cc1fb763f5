// WaitFor for tests without an event loop: polls done every 5 ms until it holds or the time
// is up; true when it held.
#pragma once

#include <chrono>
#include <thread>

template <class F>
bool WaitFor(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
