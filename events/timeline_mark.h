// A mark of the timeline: one event of a camera's log as its start, end, kind and where its line
// is, nothing more (32 bytes; the clip's name, picture and box are read from the line when the
// mark is hovered or played). The log reader makes them as it scans, from its one parse of each
// line (timeline_marks.h has the rest of the timeline's marks).
#pragma once

#include <cstdint>

// What an event was. A line names it with its "kind" (lines of this version carry none: motion);
// a kind the timeline does not know is shown as motion.
enum class MarkKind : uint8_t { Motion, Person, Object, CameraLost, Tamper, Disarmed };
inline constexpr int kMarkKinds = 6;

struct TimelineMark {
    int64_t startMs = 0;
    int64_t endMs = 0;
    uint64_t offset = 0;        // of the event's line in the log
    MarkKind kind = MarkKind::Motion;
    bool clipMissing = false;   // the clip is not (or no longer) a file of the folder
    friend bool operator==(const TimelineMark&, const TimelineMark&) = default;
};
