/*
 * Gathers what is seen during one event into its record. Begin clears the old state, TakePass
 * folds each detection pass into the peaks and the largest box, and Extend and EndsBy manage the
 * length in ticks. Snapshot and Finish return copies; after Finish, passes and extensions are
 * ignored until the next Begin.
 */
#include "event_tracker.h"

#include <algorithm>

#include "ports.h"

EventTrigger TriggerOfMethod(int32_t method)
{
    return method == 1 ? EventTrigger::MovingRate : EventTrigger::ObjectCount;
}

// Splits on the same value as TriggerOfMethod, so the record's threshold belongs to its trigger.
int32_t ThresholdOfMethod(int32_t method, int32_t objectThreshold, int32_t rateThreshold)
{
    return method == 1 ? rateThreshold : objectThreshold;
}

EventStart EventStartOf(const DetectionRecord& app, int64_t startMs, uint32_t tick, std::string clip)
{
    EventStart start;
    start.startMs = startMs;
    start.tick = tick;
    // The upper bound of 1048576 seconds gives 1048576000 ms, which fits uint32_t and the int32_t
    // cast in EndsBy. A negative setting becomes 0.
    const int64_t seconds = std::clamp<int64_t>(app.m_nCaptureTime.load(std::memory_order_relaxed), 0, 1 << 20);
    start.lengthMs = static_cast<uint32_t>(seconds * 1000);
    start.clip = std::move(clip);
    const int32_t method = app.m_nAutoCaptMethod.load(std::memory_order_relaxed);
    start.trigger = TriggerOfMethod(method);
    start.threshold = ThresholdOfMethod(method, app.m_nThresholdObjectNumber.load(std::memory_order_relaxed),
                                        app.m_nThresholdRate.load(std::memory_order_relaxed));
    start.minObjectCells = app.m_nMinObjectCells.load(std::memory_order_relaxed);
    return start;
}

void EventTracker::Begin(const EventStart& start)
{
    m_active = true;
    m_start = start;
    m_record = EventRecord{};
    m_record.startMs = start.startMs;
    m_record.clip = start.clip;
    m_record.trigger = start.trigger;
    m_record.threshold = start.threshold;
    // Below any real count, so even a first pass with 0 moving cells counts as the most so far.
    m_mostMovingCells = -1;
    m_largestCells = -1;
}

// Returns true when the pass has more moving cells than each one before it: counts of 40, 40 and
// 55 give true, false, true. Null objects count as none.
bool EventTracker::TakePass(int32_t movingCells, int32_t rate, const DetectedObject* objects, int32_t count,
                            int32_t width, int32_t height)
{
    if (!m_active)
        return false;
    int32_t counted = 0;
    for (int32_t k = 0; objects && k < count; ++k) {
        const DetectedObject& o = objects[k];
        if (o.nCells < m_start.minObjectCells)
            continue;   // as the picture and the triggers see it: not an object
        ++counted;
        // Of equally large objects the first keeps the box. With a width of 640, a left of -1 and
        // a right of 641 become 0 and 640.
        if (o.nCells > m_largestCells) {
            m_largestCells = o.nCells;
            // The frame is drawn a pixel beyond its last cell; the log names pixels of the picture.
            m_record.largestBox = RECT{std::clamp(o.rcBox.left, 0, std::max(width, 0)),
                                       std::clamp(o.rcBox.top, 0, std::max(height, 0)),
                                       std::clamp(o.rcBox.right, 0, std::max(width, 0)),
                                       std::clamp(o.rcBox.bottom, 0, std::max(height, 0))};
            m_record.hasBox = true;
        }
    }
    m_record.peakObjects = std::max(m_record.peakObjects, counted);
    m_record.peakRate = std::max(m_record.peakRate, rate);
    if (movingCells <= m_mostMovingCells)
        return false;
    m_mostMovingCells = movingCells;
    return true;
}

void EventTracker::Extend(uint32_t tick, uint32_t remainingMs)
{
    if (!m_active)
        return;
    // The length counts from the event's start: 2000 ms elapsed plus 5000 remaining gives 7000. It
    // is never shortened.
    const int64_t length = int64_t{TickDiff(tick, m_start.tick)} + remainingMs;
    m_start.lengthMs = static_cast<uint32_t>(std::clamp<int64_t>(length, m_start.lengthMs, int64_t{1} << 30));
}

bool EventTracker::EndsBy(uint32_t tick) const
{
    return m_active && TickDiff(tick, m_start.tick) >= static_cast<int32_t>(m_start.lengthMs);
}

// Names the picture whether or not one is written, and leaves the event running with endMs still
// 0.
EventRecord EventTracker::Snapshot() const
{
    EventRecord record = m_record;
    record.picture = PictureNameForClip(record.clip);
    return record;
}

EventRecord EventTracker::Finish(int64_t endMs, bool withPicture)
{
    m_active = false;
    EventRecord record = m_record;
    record.endMs = endMs;
    if (withPicture)
        record.picture = PictureNameForClip(record.clip);
    return record;
}
