// WaitUntil for tests without an event loop: polls the condition until it holds or the time is up.
#pragma once

#include <chrono>
#include <thread>

template <class F>
bool WaitUntilPlain(F done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
