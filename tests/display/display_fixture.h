// What the display tests share: a record with the buffers of one frame size, the view's
// fields as the loop sees them, and fakes for the window, the sleep and the local time.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "display_loop.h"
#include "engine_fixture.h"
#include "fake_ports.h"
#include "recording_surface.h"

inline const std::string kFace = "ＭＳ Ｐゴシック";

inline DetectedObject ObjectAt(int cx, int cy, int cells, RECT box = {}, RECT trace = {})
{
    DetectedObject o{};
    o.rcBox = box;
    o.rcTrace = trace;
    o.nCells = cells;
    o.ptCenter = POINT{cx, cy};
    return o;
}

// Puts objects into the record's table and makes nLabelEnd match it.
inline void SetObjects(DetectionRecord& app, PassState& pass, const std::vector<DetectedObject>& objects)
{
    app.m_pObjects = std::make_unique<DetectedObject[]>(objects.size());
    for (size_t k = 0; k < objects.size(); ++k)
        app.m_pObjects[k] = objects[k];
    pass.nLabelEnd = FIRST_LABEL + static_cast<int32_t>(objects.size());
}

// The view's front image: counts the pictures handed over and keeps the last log.
struct RecordingFront : FrontBuffer {
    RecordingSurface surface;
    bool haveSurface = true;
    int publishes = 0;
    std::vector<std::string> lastLog;
    std::function<void()> onPublish;   // runs inside Publish, with both locks held

    DrawSurface* OffscreenSurface() override { return haveSurface ? &surface : nullptr; }
    void Publish(const DrawSurface& s) override
    {
        ++publishes;
        lastLog = static_cast<const RecordingSurface&>(s).log;
        if (onPublish)
            onPublish();
    }
};

// Sleeps on the fake clock: every sleep moves it on by the time asked for.
struct FakeSleeper : Sleeper {
    FakeClock& clock;
    std::vector<uint32_t> sleeps;
    std::function<void()> afterSleep;
    explicit FakeSleeper(FakeClock& c) : clock(c) {}
    void Sleep(uint32_t ms) override
    {
        sleeps.push_back(ms);
        clock.now += ms;
        if (afterSleep)
            afterSleep();
    }
};

struct FixedLocalClock : LocalClock {
    LocalTime time{2026, 12, 22, 1, 2, 3};
    LocalTime Now() override { return time; }
};
