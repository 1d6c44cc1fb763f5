// What the engine asks of the world around it: a lock, a clock, an alarm and the
// automatic recording. The platform and the view fill these in; tests use fakes.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class SyncLock {
public:
    virtual ~SyncLock() = default;
    // Waits at most timeoutMs (INFINITE: no limit); true when the caller now holds the lock.
    virtual bool Wait(uint32_t timeoutMs) = 0;
    virtual void Release() = 0;
    // Waits without limit, unless stop becomes 1 first: then false. A lock that another
    // process shares (and may hold for as long as it likes) looks at stop while it waits; the
    // default is Wait(INFINITE), for locks of one process only.
    virtual bool WaitUnlessStopped(const std::atomic<int32_t>& stop)
    {
        (void)stop;
        return Wait(INFINITE);
    }
};

class TickSource {
public:
    virtual ~TickSource() = default;
    // Milliseconds, unsigned 32-bit, wrapping; differences are compared as signed 32-bit.
    virtual uint32_t GetTickCount() = 0;
};

class AlarmStarter {
public:
    virtual ~AlarmStarter() = default;
    // Starts the alarm tone on its own thread and returns at once.
    virtual void StartAlarm() = 0;
};

class AutoCaptureStarter {
public:
    virtual ~AutoCaptureStarter() = default;
    // Starts an automatic recording and returns as soon as it has started.
    virtual void StartAutoCapture() = 0;
    // The running automatic recording ends no sooner than remainingMs from now.
    virtual void ExtendAutoCapture(uint32_t remainingMs) { (void)remainingMs; }
};

// Signed 32-bit difference of two tick counts, as the schedule compares them.
inline int32_t TickDiff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}
