// The automatic-recording folder's space: the storage limit and the free-space floor.
//
// Only files named as the automatic recording names its clips ("YYYY-MM-DD-hh-mm-ss-mmm" and
// ".avi" or ".mkv") and their events' pictures (".jpg") count and may be deleted, and only when they are clip files of the folder's
// own (clip_file.h): a link of such a name counts for nothing and is never followed; every other
// file in the folder is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether name (without folder) is one of the automatic recording's clip names.
bool IsAutomaticClipName(std::string_view name);
// The clip names of suvane-replay's --clips ("00-00-03-082.avi", footage time).
bool IsReplayClipName(std::string_view name);

struct StoredClip {
    std::string path;
    std::string name;
    uint64_t bytes = 0;
};

// Which names count as clips; names that sort by time.
using ClipNameTest = bool (*)(std::string_view name);

// The folder's automatic clips, oldest first (their names sort by time). "" is the current folder.
std::vector<StoredClip> ListAutomaticClips(const std::string& folder, ClipNameTest isClip = IsAutomaticClipName);

// The picture an event keeps beside its clip: the clip's name with this in place of its
// extension. A picture counts in the storage limit with its clip and goes with it.
inline constexpr const char* kClipPictureExtension = ".jpg";
// Whether name is such a picture of a clip named as isClip wants.
bool IsClipPictureName(std::string_view name, ClipNameTest isClip = IsAutomaticClipName);
// The picture of a camera covered or turned: its kind and the time it began in a clip's shape,
// "camera-covered-2027-01-03-09-41-31-045.jpg" or "camera-moved-...". It has no clip, counts in
// the storage limit as an event of its own at that time and goes with its lines.
inline constexpr std::string_view kTamperPicturePrefixes[] = {"camera-covered-", "camera-moved-"};
bool IsTamperPictureName(std::string_view name, ClipNameTest isClip = IsAutomaticClipName);

// One event's files in the folder, by the name they share: its clip and its picture, either of
// which may be missing (a picture whose clip is gone is still counted and pruned).
struct StoredEvent {
    std::string stem;                 // the name without its extension
    std::string time;                 // the time in its name, which orders the events
    std::vector<StoredClip> files;    // the folder's own files of that name, by name
    uint64_t bytes = 0;               // their sizes together
};
// The folder's events, oldest first (clips and the pictures of a camera covered or turned, by
// the time in their names); only clip files of the folder's own (no link, one name).
std::vector<StoredEvent> ListStoredEvents(const std::string& folder, ClipNameTest isClip = IsAutomaticClipName);

// Deletes the oldest events' clips and pictures, an event's files together, until they and a
// clip of incomingBytes fit limitBytes; the event of keep (a final path, may be empty) is never
// deleted. 0 means no limit. Gives the deleted paths (clips and pictures): the caller removes
// their events' lines from the log.
std::vector<std::string> DeleteOldestClipsOverLimit(const std::string& folder, uint64_t limitBytes,
                                                    uint64_t incomingBytes, const std::string& keep = {},
                                                    ClipNameTest isClip = IsAutomaticClipName);

// Bytes free for an ordinary user on the file system of folder; nothing when it cannot be read.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& folder)>;
std::optional<uint64_t> FreeBytesOnDisk(const std::string& folder);

// Whether a new clip may start: the free space is known and at least floorBytes (0: always).
// An unreadable folder is no reason to hold back: the recording then reports its own failure.
class FreeSpaceFloor {
public:
    explicit FreeSpaceFloor(FreeSpaceProbe probe = FreeBytesOnDisk) : m_probe(std::move(probe)) {}

    enum class Change { None, WentLow, Recovered };
    struct Verdict {
        bool allowed = true;
        Change change = Change::None;   // set once when the space goes below the floor and once when it is back
    };
    Verdict Check(const std::string& folder, uint64_t floorBytes);
    bool Low() const { return m_low; }

private:
    FreeSpaceProbe m_probe;
    bool m_low = false;
};
