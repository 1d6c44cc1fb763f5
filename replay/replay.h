// Replay: the detection engine run on recorded footage without a window, pass by pass, as the
// live program would have run it on a camera showing that footage.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "detected_object.h"
#include "object_detector.h"

struct ReplayOptions {
    std::string videoPath;
    std::string profilePath;   // empty: the program's defaults
    bool eachFrame = false;    // one pass per decoded frame instead of the display cycle's schedule
    std::string clipsDir;      // empty: no clips are written
    // Once not 0 (a signal's number, set by its handler), the replay ends: the clips being
    // written are finished, their events logged, and the exit code is 128 + the number.
    const std::atomic<int>* stopSignal = nullptr;
};

// One detection pass, as the live program would have seen it.
struct PassReport {
    int64_t pass = 0;          // 1, 2, ...
    int64_t frame = 0;         // index of the decoded frame used, from 0
    int64_t tick = 0;          // simulated tick count, ms from the start of the footage
    int32_t movingCells = 0;
    int32_t rate = 0;
    std::vector<DetectedObject> objects;   // table order; only those counted (MinObjectCells)
    bool alarm = false;        // the alarm would start in this pass
    bool record = false;       // an automatic recording would start in this pass
    bool trace = false;        // "Trace" is 1: the objects' trace boxes and best sums are set
    bool lightChange = false;  // a light change or a quiet pass after one (only then in the JSON)
    // "Armed" is 0: a recording would start in this pass, but a disarmed copy records nothing
    // and sounds nothing (alarm and record stay false; only then "disarmed" is in the JSON).
    bool disarmed = false;
    // With ObjectFilter 1 or 2: an object detector looked at this pass's objects (only then
    // "check" is in the JSON), what it found (best first), and whether this is the first
    // confirmation of the recording running.
    bool checked = false;
    std::vector<RECT> checkRegions;
    std::vector<FoundObject> found;
    bool confirmed = false;
    // With TamperAlarm 1: a tamper that starts or ends with this pass (only then "tamper" is in
    // the JSON), its kind, and the tick its condition began (a start) or the pass's (an end).
    bool tamper = false;
    bool tamperStarted = false;
    bool tamperCovered = false;   // camera-covered, else camera-moved
    int64_t tamperTick = 0;
};

struct ReplaySummary {
    int64_t frames = 0;        // frames decoded
    int64_t passes = 0;
    int64_t alarms = 0;
    int64_t recordings = 0;
    int64_t clips = 0;         // clip files written
    int64_t footageMs = 0;     // length of the decoded footage
    int64_t wallMs = 0;        // time the replay took
    int64_t events = 0;        // events logged beside the clips (events.jsonl); not in the summary line
    // With ObjectFilter 1 or 2 only (then in the summary line): the filter, the checks run,
    // the recordings with a confirmation, the clips removed for want of one (ObjectFilter 2).
    int32_t objectFilter = 0;
    int64_t checks = 0;
    int64_t confirmed = 0;
    int64_t dropped = 0;
    // With TamperAlarm 1 only (then in the summary line): tampers started and ended (one still
    // going on at the footage's end is not ended).
    int32_t tamperAlarm = 0;
    int64_t tamperStarts = 0;
    int64_t tamperEnds = 0;
    // With Armed 0 only (then in the summary line): the recordings that a disarmed copy did
    // not make, each logged as motion of kind "disarmed" beside the clips.
    bool disarmed = false;
    int64_t disarmedMotion = 0;
};

inline constexpr int kReplayOk = 0;
inline constexpr int kReplayCannotStart = 2;   // file, video stream, profile or clip folder unusable
inline constexpr int kReplayBroken = 3;        // the stream broke after passes had begun
inline constexpr int kReplayOutputFailed = 4;  // the lines could not be written (suvane-replay)

struct ReplayResult {
    int exitCode = kReplayOk;
    std::string error;         // one line naming the file and the reason; empty on success
    bool stopped = false;      // onPass asked to end the replay (exitCode stays kReplayOk)
    std::string notice;        // a model that could not be loaded: the filter was off (fail open)
    ReplaySummary summary;
};

// Told of every pass, in order, as it happens; false ends the replay after this pass, for a
// caller that can no longer pass the reports on.
using PassSink = std::function<bool(const PassReport&)>;

// Runs the replay. Clips still being written when it is stopped are removed, as when the
// footage breaks.
ReplayResult RunReplay(const ReplayOptions& options, const PassSink& onPass);

// One JSON line (without the line end) for a pass; with report.trace the objects carry
// "trace" and "bestSum"; a light change adds "lightChange":true.
std::string FormatPassJson(const PassReport& report);
std::string FormatSummaryJson(const ReplaySummary& summary);

// "HH-MM-SS-mmm.avi" for a footage time in ms (hours keep counting past 99).
std::string ClipFileName(int64_t footageMs);
