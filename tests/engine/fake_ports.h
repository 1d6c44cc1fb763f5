// Fake clock, lock, alarm and recording for tests of the pass and its triggers.
#pragma once

#include <utility>
#include <vector>

#include "ports.h"

struct FakeClock : TickSource {
    uint32_t now = 0;
    uint32_t GetTickCount() override { return now; }
};

struct FakeAlarm : AlarmStarter {
    int starts = 0;
    void StartAlarm() override { ++starts; }
};

struct FakeAutoCapture : AutoCaptureStarter {
    FakeClock* clock = nullptr;
    uint32_t callDuration = 0;           // the clock advances this much during a call
    std::vector<uint32_t> startTicks;
    std::vector<std::pair<uint32_t, uint32_t>> extensions;   // (tick, remaining ms) of each call
    void ExtendAutoCapture(uint32_t remainingMs) override { extensions.push_back({clock ? clock->now : 0, remainingMs}); }
    void StartAutoCapture() override
    {
        startTicks.push_back(clock ? clock->now : 0);
        if (clock)
            clock->now += callDuration;
    }
};

struct FakeLock : SyncLock {
    bool grant = true;
    int held = 0;
    int waits = 0;
    bool Wait(uint32_t) override
    {
        ++waits;
        if (grant)
            ++held;
        return grant;
    }
    void Release() override { --held; }
};

struct FakePorts {
    FakeClock clock;
    FakeAlarm alarm;
    FakeAutoCapture capture;
    TriggerPorts ports{clock, alarm, capture};
    FakePorts() { capture.clock = &clock; }
};
