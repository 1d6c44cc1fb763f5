// The marks of the timeline: every event of a camera's log as its start, end, kind and where its
// line is, nothing more (timeline_mark.h). One camera is one folder with its own event log,
// read on a thread of its own by the log reader and kept up with what is appended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "event_log_reader.h"
#include "event_record.h"
#include "timeline_mark.h"

class ProfileFile;

MarkKind MarkKindOf(std::string_view name);
// The name a line gives the kind ("motion", "person", "object", "camera-lost", "tamper").
const char* MarkKindName(MarkKind kind);

// The event of one line with its kind; nothing for a line no reader takes as an event.
struct TimelineEvent {
    EventRecord record;
    MarkKind kind = MarkKind::Motion;
};
std::optional<TimelineEvent> ParseTimelineLine(const std::string& line);

// Whether path names a regular file (a link is followed: the clip is opened as the player would).
bool IsClipFile(const std::string& path);

// What the loader found in one look at a folder's log, in the order of the log reader's update.
struct TimelineBatch {
    uint64_t generation = 0;
    bool reset = false;                          // the marks start over (log replaced, shortened, gone)
    std::shared_ptr<const EventLogFile> file;    // what the marks' offsets refer to
    std::string problem;                         // why the log cannot be read
    bool folderMissing = false;                  // the folder itself is not there (any more)
    bool complete = false;                       // the whole log is read
    std::vector<TimelineMark> marks;
    // The offsets of marks given before whose clip was looked for since and is missing.
    std::vector<uint64_t> clipsMissing;
};

// One camera's marks in start order, on the user-interface thread.
class TimelineRow {
public:
    void Apply(TimelineBatch batch);
    // The marks that may overlap [fromMs, toMs): every mark that does is in the span.
    std::span<const TimelineMark> Near(int64_t fromMs, int64_t toMs) const;
    // The mark at atMs (within slopMs of its ends), the nearest when several are; null when none.
    const TimelineMark* At(int64_t atMs, int64_t slopMs) const;
    // The whole event of a mark, read from its line; nothing when the line is gone.
    std::optional<TimelineEvent> EventOf(const TimelineMark& mark) const;
    // Marks the clip of the mark at offset as missing (or present).
    void SetClipMissing(uint64_t offset, bool missing);

    const std::vector<TimelineMark>& Marks() const { return m_marks; }
    const std::string& Problem() const { return m_problem; }
    bool FolderMissing() const { return m_folderMissing; }
    bool Complete() const { return m_complete; }

private:
    std::vector<TimelineMark> m_marks;   // by start
    int64_t m_longest = 0;               // the longest mark's length: how far back Near looks
    std::shared_ptr<const EventLogFile> m_file;
    std::string m_problem;
    bool m_folderMissing = false;
    bool m_complete = false;
};

// Reads a folder's log on the log reader's thread and turns what it finds into marks there (each
// line parsed once and each clip looked for off the user-interface thread); each batch is handed
// to deliver on that thread. The events that ended at firstFromMs or later (the day shown) come
// first, in the first batch, the rest of the log after them. The clips of that first batch are
// looked for once every reader has told its day (the history waits as long): a batch then gives
// the marks whose clip is missing; the first batch is not complete before it.
class TimelineLoader {
public:
    TimelineLoader(std::string folder, int64_t firstFromMs, std::function<void(TimelineBatch)> deliver);
    ~TimelineLoader();
    TimelineLoader(const TimelineLoader&) = delete;
    TimelineLoader& operator=(const TimelineLoader&) = delete;
    // Looks at the log again soon.
    void Poke();
    // Another day is shown: the events that ended at fromMs or later come next, at once.
    void ReadBackTo(int64_t fromMs);
    const std::string& Folder() const { return m_folder; }
    uint64_t Generation() const { return m_generation; }

private:
    TimelineBatch Convert(EventLogUpdate update) const;
    // On the reader's thread.
    void Deliver(EventLogUpdate update);
    void SendClipChecks();

    std::string m_folder;
    std::function<void(TimelineBatch)> m_deliver;
    std::unique_ptr<EventLogReader> m_reader;
    EventLogReader* m_readerOfThread = nullptr;   // the same, for its thread: there while it is joined
    uint64_t m_generation = 0;
    // On the reader's thread: the clips of the first batch, not yet looked for.
    struct Unchecked {
        uint64_t offset;
        std::string path;
    };
    bool m_checkLater = true;          // until the first batch is given
    bool m_checksPending = false;      // given, their clips still to be looked for
    std::vector<Unchecked> m_unchecked;
    TimelineBatch m_last;              // the state of the last batch given (without marks)
};

// The folders of the timeline in the profile, each a camera's recording folder:
//
//   [Timeline]
//   Count=2
//   Folder0=/home/user/Videos/Suvane
//   Folder1=/mnt/nas/玄関
inline constexpr const char* kTimelineSection = "Timeline";
inline constexpr int kMaxTimelineFolders = 64;
std::vector<std::string> ReadTimelineFolders(const ProfileFile& profile);
bool WriteTimelineFolders(const ProfileFile& profile, const std::vector<std::string>& folders);
// A folder as the list keeps it: absolute, without "." and ".." or a last "/" (empty: the
// current directory).
std::string TimelineFolderKey(const std::string& folder);
// folders with own first when it is not among them; whether it was added.
bool AddOwnFolder(std::vector<std::string>& folders, const std::string& own);
