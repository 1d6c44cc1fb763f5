// What one event gathers while its recording runs: the highest object count and rate, the box
// of the largest object, and which pass had the most moving cells (whose picture is kept).
// The live program and suvane-replay feed it the same passes, so both log the same events.
#pragma once

#include <cstdint>
#include <optional>

#include "detected_object.h"
#include "detection_record.h"
#include "event_record.h"

struct EventStart {
    int64_t startMs = 0;          // wall time of the start, ms since the epoch
    uint32_t tick = 0;            // tick count of the start
    uint32_t lengthMs = 0;        // how long the clip records
    std::string clip;             // file name of the clip
    EventTrigger trigger = EventTrigger::ObjectCount;
    int32_t threshold = 0;
    int32_t minObjectCells = 1;   // smaller objects are neither counted nor framed
};

// The trigger and threshold of the automatic recording for the settings m_nAutoCaptMethod,
// m_nThresholdObjectNumber and m_nThresholdRate.
EventTrigger TriggerOfMethod(int32_t autoCaptMethod);
int32_t ThresholdOfMethod(int32_t autoCaptMethod, int32_t objectThreshold, int32_t rateThreshold);

// The start of an event whose clip starts now: its length, trigger, threshold and the smallest
// object that counts from the settings of app.
EventStart EventStartOf(const DetectionRecord& app, int64_t startMs, uint32_t tick, std::string clip);

class EventTracker {
public:
    void Begin(const EventStart& start);
    bool Active() const { return m_active; }
    const EventStart& Start() const { return m_start; }

    // A pass during the event over a picture of width x height; true when it has more moving
    // cells than any pass of the event before (its picture becomes the event's picture). Only
    // objects of at least minObjectCells cells count; the box is kept within the picture.
    bool TakePass(int32_t movingCells, int32_t rate, const DetectedObject* objects, int32_t count, int32_t width,
                  int32_t height);
    // The recording was extended at tick to end remainingMs later (never earlier than before).
    void Extend(uint32_t tick, uint32_t remainingMs);
    // Whether the clip has ended by tick.
    bool EndsBy(uint32_t tick) const;
    // What the event has gathered so far, its picture named after the clip.
    EventRecord Snapshot() const;
    // The finished event (picture named after the clip when withPicture); the tracker is idle.
    EventRecord Finish(int64_t endMs, bool withPicture);

private:
    bool m_active = false;
    EventStart m_start;
    EventRecord m_record;
    int32_t m_mostMovingCells = -1;
    int32_t m_largestCells = -1;
};
