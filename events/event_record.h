// One event: an automatic recording with what was seen during it. Each event is one JSON line
// of the event log "events.jsonl" beside its clip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win_types.h"

enum class EventTrigger { ObjectCount, MovingRate };

struct EventRecord {
    int64_t startMs = 0;          // ms since the epoch; written as local ISO 8601 time
    int64_t endMs = 0;
    std::string clip;             // the clip's file name, in the log's folder
    std::string picture;          // the picture's file name; empty when none was written
    EventTrigger trigger = EventTrigger::ObjectCount;
    int32_t threshold = 0;        // of the trigger
    int32_t peakObjects = 0;      // the highest object count seen
    int32_t peakRate = 0;         // the highest moving rate seen, percent
    bool hasBox = false;          // whether an object was seen at all
    RECT largestBox{};            // the box of the largest object (most cells) at its largest, within the picture
    int64_t clipStartMs = 0;      // where the clip begins (before startMs with pre-capture); 0: at startMs
    // With an object detector's confirmation on (ObjectFilter 1 or 2) only: whether the event was
    // confirmed, each class seen with its best score (hundredths), the best box of the first
    // confirmation and its time. Lines without them (the filter off, earlier versions) read as
    // not checked.
    bool checked = false;
    bool confirmed = false;
    std::vector<std::pair<std::string, int32_t>> classes;   // name, best score in hundredths
    RECT confirmedBox{};
    int64_t confirmedMs = 0;
    // What the line tells of: empty for motion that was recorded; kDisarmedKind for motion seen
    // while the copy was disarmed (no clip, no picture); or one of the kKind names for a camera's
    // line, which is no motion event: a camera lost or back, covered or turned. Such a line has
    // the camera's name, its start and end, and usually no clip: a loss starts and ends when the
    // camera was lost; the camera's return spans the time it was away (awayMs). A camera covered
    // or turned has two lines of its kind: its start (start and end the moment it began, with its
    // picture) and its end (ended, spanning the time it lasted, in awayMs).
    std::string kind;
    std::string camera;
    int64_t awayMs = 0;
    bool ended = false;
    friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

inline constexpr const char* kEventLogName = "events.jsonl";
inline constexpr const char* kDisarmedKind = "disarmed";

// The kinds of the lines that are not motion events.
inline constexpr const char* kKindCameraLost = "camera-lost";
inline constexpr const char* kKindCameraBack = "camera-back";
inline constexpr const char* kKindCameraCovered = "camera-covered";
inline constexpr const char* kKindCameraMoved = "camera-moved";
// Whether kind names one of them.
bool IsCameraKind(const std::string& kind);
// Whether kind names a camera covered or turned.
bool IsTamperKind(const std::string& kind);
// What a camera's line says, in words (UTF-8): "カメラ「玄関」との接続が切れました", and so on
// (a tamper's end with how long it lasted); empty for a motion event.
std::string CameraEventText(const EventRecord& record);

// The local time of msSinceEpoch as ISO 8601 with milliseconds and the UTC offset,
// for example "2026-12-22T09:41:31.045+01:00".
std::string FormatLocalIsoTime(int64_t msSinceEpoch);
// The ms since the epoch of such a text (any offset, or "Z"); nothing for anything else.
std::optional<int64_t> ParseIsoTime(const std::string& text);

// The event as one JSON line, without the line end (a line of its kind when it has one).
std::string FormatEventLine(const EventRecord& record);
// The motion event of one line; nothing for a line that is cut, not JSON, lacks a field, names
// a clip or picture that is not a plain file name of the log's folder (which a delete would
// otherwise reach outside the folder with), or is of another kind (a camera lost or covered):
// the readers of motion events skip those.
std::optional<EventRecord> ParseEventLine(const std::string& line);
// Any line of the log: a motion event as ParseEventLine reads it, or a line of a camera's kind
// (its kind, camera, start and end; a picture that is a plain file name when it has one).
std::optional<EventRecord> ParseLogLine(const std::string& line);

// How long the event's clip plays: from its first picture (pre-capture included) to its end.
int64_t ClipLengthMs(const EventRecord& record);

// A plain file name: not empty, no "/", not "." or "..".
bool IsPlainFileName(const std::string& name);
// The picture's name for a clip: the clip's name with ".jpg" in place of its extension.
std::string PictureNameForClip(const std::string& clipName);
