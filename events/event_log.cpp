#include "event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace {

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

// The slash is kept so that a file in the root gives "/" and not an empty path; a bare name gives
// ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    // write may take only part of the data, so the loop goes on from where it stopped. A result of
    // 0 counts as failure, or the loop might not end.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Opens the log and holds its lock. A log replaced (renamed over) between the open and the lock
// is opened again, so nobody writes into a file no longer under the log's name.
int OpenLocked(const std::string& path, int flags)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        struct stat open {}, named {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &open) != 0) {
            ::close(fd);
            return -1;
        }
        const bool stillNamed = ::stat(path.c_str(), &named) == 0;
        // The same inode and device mean the locked file is still the one under the name. A writer
        // that waited while a removal renamed the log holds the old file here and tries again.
        if (stillNamed && open.st_ino == named.st_ino && open.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        // With O_CREAT the next round makes a new log; without it there is nothing to open, which
        // RemoveEventFromLog takes as success.
        if (!stillNamed && !(flags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

bool ReadWhole(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// A rename is sure to survive a power loss only once the folder itself is synced. A failure is
// ignored, as the file already has its name.
void SyncFolder(const std::string& path)
{
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

template <class F>
void ForEachLine(const std::string& text, F f)
{
    // "a\nb" gives a with whole true and b with whole false; a final newline adds no empty line.
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        const bool whole = end != std::string::npos;
        if (!whole)
            end = text.size();
        f(std::string_view(text).substr(begin, end - begin), whole);
        begin = end + 1;
    }
}

}  // namespace

std::string PathInFolder(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

std::string EventLogPath(const std::string& folder) { return PathInFolder(folder, kEventLogName); }

bool AppendEvent(const std::string& logPath, const EventRecord& record, std::string& error)
{
    const int fd = OpenLocked(logPath, O_RDWR | O_APPEND | O_CREAT);   // read: its last byte
    if (fd < 0) {
        error = Reason(logPath);
        return false;
    }
    std::string line = FormatEventLine(record) + "\n";
    struct stat st {};
    char last = '\n';
    // An empty file gets no leading newline. After a line cut at, say, x, the write is newline,
    // record, newline.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    const bool ok = WriteAll(fd, line.data(), line.size()) && ::fsync(fd) == 0;
    if (!ok)
        error = Reason(logPath);
    ::close(fd);
    return ok;
}

std::vector<EventRecord> ReadEventLog(const std::string& logPath)
{
    std::vector<EventRecord> events;
    const int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return events;
    std::string text;
    const bool read = ReadWhole(fd, text);
    ::close(fd);
    if (!read)
        return events;
    events.reserve(text.size() / 200 + 1);
    ForEachLine(text, [&](std::string_view line, bool whole) {
        // The last line without its end is one a crash cut.
        if (!whole)
            return;
        if (auto record = ParseEventLine(std::string(line)))
            events.push_back(std::move(*record));
    });
    return events;
}

namespace {

// Removes the lines chosen by drop, which is given every line's record (nothing for a line
// this program cannot read) and answers which go: the rest is written to a new file, fsync'ed
// and renamed over the log while its lock is held.
template <class Drop>
bool RemoveEventsWhere(const std::string& logPath, Drop drop, std::string& error)
{
    const int fd = OpenLocked(logPath, O_RDWR);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = Reason(logPath);
        return false;
    }
    std::string text;
    if (!ReadWhole(fd, text)) {
        error = Reason(logPath);
        ::close(fd);
        return false;
    }
    std::vector<std::pair<std::string_view, bool>> lines;
    std::vector<std::optional<EventRecord>> records;
    ForEachLine(text, [&](std::string_view line, bool whole) {
        lines.emplace_back(line, whole);
        records.push_back(ParseLogLine(std::string(line)));
    });
    const std::vector<bool> gone = drop(records);
    std::string kept;
    kept.reserve(text.size());
    bool removed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (records[i] && gone[i]) {
            removed = true;
            continue;
        }
        // Lines this program cannot read are kept as they are; only a cut last line is ended.
        const auto [line, whole] = lines[i];
        kept.append(line);
        if (whole || !line.empty())
            kept += '\n';
    }
    bool ok = true;
    if (removed)
        ok = WriteFileWhole(logPath, kept, error);
    ::close(fd);   // the lock is held until the new log stands under the name
    return ok;
}

// Which lines drop picks one by one.
template <class Drop>
std::vector<bool> EachLine(const std::vector<std::optional<EventRecord>>& records, Drop drop)
{
    std::vector<bool> gone(records.size(), false);
    for (size_t i = 0; i < records.size(); ++i)
        gone[i] = records[i] && drop(*records[i]);
    return gone;
}

}  // namespace

bool RemoveEventFromLog(const std::string& logPath, const std::string& clipName, std::string& error)
{
    return RemoveEventsWhere(
        logPath,
        [&](const auto& records) {
            return EachLine(records, [&](const EventRecord& r) { return !r.clip.empty() && r.clip == clipName; });
        },
        error);
}

bool RemoveEventsOfFiles(const std::string& logPath, const std::vector<std::string>& fileNames, std::string& error)
{
    if (fileNames.empty())
        return true;
    const std::unordered_set<std::string> names(fileNames.begin(), fileNames.end());
    return RemoveEventsWhere(
        logPath,
        [&](const std::vector<std::optional<EventRecord>>& records) {
            // The lines of the deleted files, and the newest start among them.
            std::vector<bool> gone = EachLine(records, [&](const EventRecord& r) {
                return (!r.clip.empty() && names.count(r.clip)) || (!r.picture.empty() && names.count(r.picture));
            });
            std::optional<int64_t> newest;
            for (size_t i = 0; i < records.size(); ++i)
                if (gone[i])
                    newest = std::max(newest.value_or(records[i]->startMs), records[i]->startMs);
            if (!newest)
                return gone;
            // A camera's lines that name no file (lost and back, a tamper whose picture could not
            // be written) go with the log's oldest part: those begun no later than the newest
            // event deleted. A camera lost and back both carry the time it was lost, so the two
            // go together. A tamper's end goes exactly when its start does.
            using Key = std::tuple<std::string, std::string, int64_t>;
            const auto key = [](const EventRecord& r) { return Key{r.kind, r.camera, r.startMs}; };
            std::set<Key> startsGone, startsKept;
            for (size_t i = 0; i < records.size(); ++i) {
                if (!records[i] || !IsCameraKind(records[i]->kind) || records[i]->ended)
                    continue;
                const EventRecord& r = *records[i];
                if (!gone[i] && r.clip.empty() && r.picture.empty() && r.startMs <= *newest)
                    gone[i] = true;
                if (IsTamperKind(r.kind))
                    (gone[i] ? startsGone : startsKept).insert(key(r));
            }
            for (size_t i = 0; i < records.size(); ++i) {
                if (!records[i] || !records[i]->ended || gone[i])
                    continue;
                const EventRecord& r = *records[i];
                gone[i] = startsGone.count(key(r)) || (!startsKept.count(key(r)) && r.startMs <= *newest);
            }
            return gone;
        },
        error);
}

bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string& error)
{
    // In the same folder, because rename works only within one file system; the pid keeps two
    // processes apart.
    const std::string temp = path + ".part-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = Reason(temp);
        return false;
    }
    // Synced before the rename, or a crash could leave the name on a file with missing contents.
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!ok)
        error = Reason(temp);
    // close can report a write error too; ok is tested so that the first error is kept.
    if (::close(fd) != 0 && ok) {
        error = Reason(temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason(path);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}
