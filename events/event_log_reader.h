// Reading the event log for the event list, in bounded memory whatever the log's size: an index
// of the offsets of its lines (8 bytes an event), built from the end of the file backwards so the
// newest events come first, then kept up with what is appended; each line is read by its offset
// when its row is shown. A log replaced (renamed over), shortened or rewritten is indexed anew.
// The lines of events an object detector confirmed get a second index of their offsets, built by
// the same scan from the same parse of each line: a subset of the first, so it never costs more
// than another 8 bytes an event, and showing only those events reads no line. The scanning runs on a thread of its own (EventLogReader), never on the user-interface thread.
// The timeline asks for marks instead of offsets, made from the same parse of each line, and for
// the lines of the day it shows first: the first step goes back only as far as that day.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event_record.h"
#include "timeline_mark.h"

// An open log: the descriptor the offsets of one index refer to, and the file's identity.
class EventLogFile {
public:
    // Opens path without waiting (a FIFO or a device is never waited for) and only when it is a
    // regular file; problem says why not (empty: there is no log).
    static std::shared_ptr<EventLogFile> Open(const std::string& path, std::string& problem);
    ~EventLogFile();
    EventLogFile(const EventLogFile&) = delete;
    EventLogFile& operator=(const EventLogFile&) = delete;

    int Fd() const { return m_fd; }
    bool SameFile(const struct stat& st) const;
    // The event of the line that starts at offset; nothing when it does not read as one.
    std::optional<EventRecord> ReadEvent(uint64_t offset) const;
    // The whole line that starts at offset, without its end; nothing when it has no end (any
    // more) or is longer than any event's.
    std::optional<std::string> ReadLine(uint64_t offset) const;

private:
    explicit EventLogFile(int fd, dev_t dev, ino_t ino) : m_fd(fd), m_dev(dev), m_ino(ino) {}
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// What one step of the scan found.
struct EventLogUpdate {
    uint64_t generation = 0;                    // of the reader's folder (EventLogReader)
    bool reset = false;                         // the offsets start over (first look, log replaced, shortened, rewritten, gone)
    std::shared_ptr<const EventLogFile> file;   // what the offsets refer to; null: no log
    std::string problem;                        // why the log cannot be read (not a regular file, ...)
    std::vector<uint64_t> appended;             // lines added at the end, oldest first
    std::vector<uint64_t> older;                // lines found going backwards, newest first
    // Of those, the lines of confirmed events ("confirmed":true), in the same orders.
    std::vector<uint64_t> appendedConfirmed;
    std::vector<uint64_t> olderConfirmed;
    // With a marker (the timeline): the mark of each line instead of its offset, in the same orders.
    std::vector<TimelineMark> appendedMarks;
    std::vector<TimelineMark> olderMarks;
    bool complete = false;                      // the whole log is indexed
    bool Changed() const
    {
        return reset || !appended.empty() || !older.empty() || !appendedMarks.empty() || !olderMarks.empty();
    }
    bool HasAppended() const { return !appended.empty() || !appendedMarks.empty(); }
};

// The scan itself, synchronous: each Step looks whether the log was replaced, shortened or
// rewritten, indexes what was appended, and goes on backwards by up to budgetBytes.
class EventLogScanner {
public:
    static constexpr size_t kMaxLine = 1 << 20;   // a longer line is no event's
    // A step going back to a time reads at most this much, so that it still answers soon.
    static constexpr size_t kReadBackBudget = 64 << 20;
    // The mark of an event and its line's offset, for a scan that makes marks (nothing: no mark).
    // Called on the scanning thread with the scan's own parse of the line.
    using Marker = std::function<std::optional<TimelineMark>(const EventRecord& event, uint64_t offset)>;

    // cameraLines: the lines of a camera lost, back, covered or turned get offsets too (the
    // timeline marks them); else only motion events do. marker: each event gets its mark in
    // appendedMarks and olderMarks instead of its offset.
    explicit EventLogScanner(std::string path, bool cameraLines = false, Marker marker = {})
        : m_path(std::move(path)), m_cameraLines(cameraLines), m_marker(std::move(marker))
    {
    }
    EventLogUpdate Step(size_t budgetBytes);
    // Whether the backward scan has reached the start (nothing left to do until the log changes).
    bool Complete() const { return m_started && m_back == 0; }
    // The next step goes back, whatever its budget (up to kReadBackBudget, else the steps after
    // it), until it has found the line of an event that ended before fromMs, and stops after it:
    // the log is written in time order, so what is before that line ended before fromMs too. A
    // line out of that order (the clock set back) comes with the steps that follow, as every
    // line does. Holds again for a log read anew.
    void ReadBackTo(int64_t fromMs);
    // Whether the scan is still going back to that time.
    bool ReadingBack() const { return m_readingBack && !Complete(); }

private:
    bool StillTheSameLog();
    void Restart(EventLogUpdate& update);
    void ScanBackwards(EventLogUpdate& update, size_t budgetBytes);
    void ScanAppended(EventLogUpdate& update);
    void RememberTail();
    // Parses the line once and indexes it when it is an event's; the event's end, or nothing.
    std::optional<int64_t> Index(const char* line, size_t size, uint64_t offset, EventLogUpdate& update,
                                 bool appended) const;

    std::string m_path;
    bool m_cameraLines = false;
    Marker m_marker;
    std::optional<int64_t> m_readBackTo;
    bool m_readingBack = false;
    std::shared_ptr<EventLogFile> m_file;
    bool m_started = false;
    std::string m_problem;
    uint64_t m_scanEnd = 0;      // the log's size when it was opened: what the backward scan covers
    uint64_t m_back = 0;         // everything before m_back is still to be scanned backwards
    bool m_haveEnd = false;      // the end of the last whole line (m_front) is known
    uint64_t m_front = 0;        // where the lines appended next begin
    std::string m_carry;         // the start of the line that ends where the backward scan stands
    bool m_carryTooLong = false;
    bool m_skipToLineEnd = false;   // appended bytes of an overlong line are skipped up to its end
    std::string m_tail;          // the bytes just before m_front, to tell a log rewritten in place
    std::vector<char> m_buffer;
};

// The scanner on a thread of its own. Updates are handed to deliver on that thread (the event
// list posts them to its own).
class EventLogReader {
public:
    // cameraLines, marker: as the scanner's.
    explicit EventLogReader(std::function<void(EventLogUpdate)> deliver, bool cameraLines = false,
                            EventLogScanner::Marker marker = {});
    ~EventLogReader();
    EventLogReader(const EventLogReader&) = delete;
    EventLogReader& operator=(const EventLogReader&) = delete;

    // Reads the log at path from now on (empty: none); gives the generation its updates carry.
    uint64_t SetPath(const std::string& path);
    // Looks at the log again soon (it may have changed); calls in a row make one look.
    void Poke();
    // Reads the lines of the events that ended at fromMs or later first, and tells them at once
    // (the scanner's ReadBackTo), for this log and every log after it.
    void ReadBackTo(int64_t fromMs);
    // Runs work once on the reader's thread as soon as no reader is going back to its time any
    // more, before this one's history goes on (replacing any work still waiting).
    void AfterReadingBack(std::function<void()> work);

private:
    void Run();
    // Counts this reader among those still going back to the time asked for (or no more).
    void CountReadingBack(bool now);

    std::function<void(EventLogUpdate)> m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_poked = false;
    bool m_newPath = false;
    std::string m_path;
    uint64_t m_generation = 0;
    std::optional<int64_t> m_readBackTo;
    bool m_newReadBack = false;
    bool m_cameraLines = false;
    EventLogScanner::Marker m_marker;
    std::function<void()> m_afterReadingBack;
    bool m_countedReadingBack = false;   // guarded by the count's own lock
    std::thread m_thread;
};
