// Reading the event log for the event list, in bounded memory whatever the log's size: an index
// of the offsets of its lines (8 bytes an event), built from the end of the file backwards so the
// newest events come first, then kept up with what is appended; each line is read by its offset
// when its row is shown. A log replaced (renamed over), shortened or rewritten is indexed anew.
// The lines of events an object detector confirmed get a second index of their offsets, built by
// the same scan from the same parse of each line: a subset of the first, so it never costs more
// than another 8 bytes an event, and showing only those events reads no line. The scanning runs on a thread of its own (EventLogReader), never on the user-interface thread.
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
    bool complete = false;                      // the whole log is indexed
    bool Changed() const { return reset || !appended.empty() || !older.empty(); }
};

// The scan itself, synchronous: each Step looks whether the log was replaced, shortened or
// rewritten, indexes what was appended, and goes on backwards by up to budgetBytes.
class EventLogScanner {
public:
    static constexpr size_t kMaxLine = 1 << 20;   // a longer line is no event's

    // cameraLines: the lines of a camera lost, back, covered or turned get offsets too (the
    // timeline marks them); else only motion events do.
    explicit EventLogScanner(std::string path, bool cameraLines = false)
        : m_path(std::move(path)), m_cameraLines(cameraLines)
    {
    }
    EventLogUpdate Step(size_t budgetBytes);
    // Whether the backward scan has reached the start (nothing left to do until the log changes).
    bool Complete() const { return m_started && m_back == 0; }

private:
    bool StillTheSameLog();
    void Restart(EventLogUpdate& update);
    void ScanBackwards(EventLogUpdate& update, size_t budgetBytes);
    void ScanAppended(EventLogUpdate& update);
    void RememberTail();
    void Index(const char* line, size_t size, uint64_t offset, std::vector<uint64_t>& into,
               std::vector<uint64_t>& confirmedInto) const;

    std::string m_path;
    bool m_cameraLines = false;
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
    // cameraLines: as the scanner's.
    explicit EventLogReader(std::function<void(EventLogUpdate)> deliver, bool cameraLines = false);
    ~EventLogReader();
    EventLogReader(const EventLogReader&) = delete;
    EventLogReader& operator=(const EventLogReader&) = delete;

    // Reads the log at path from now on (empty: none); gives the generation its updates carry.
    uint64_t SetPath(const std::string& path);
    // Looks at the log again soon (it may have changed); calls in a row make one look.
    void Poke();

private:
    void Run();

    std::function<void(EventLogUpdate)> m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_poked = false;
    bool m_newPath = false;
    std::string m_path;
    uint64_t m_generation = 0;
    bool m_cameraLines = false;
    std::thread m_thread;
};
