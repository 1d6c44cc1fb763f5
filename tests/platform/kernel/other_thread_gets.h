// For the tests of the named locks: whether another thread of this process could take a lock.
#pragma once

#include <thread>

#include "named_mutex.h"

// What another thread of this process gets from Wait(0) on the lock right now (and gives back).
inline bool OtherThreadGetsIt(NamedMutex& lock)
{
    bool got = false;
    std::thread other([&] {
        got = lock.Wait(0);
        if (got)
            lock.Release();
    });
    other.join();
    return got;
}
