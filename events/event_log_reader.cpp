#include "event_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kTailCheck = 64;

// Reads up to size bytes at offset; the count read, or -1.
ssize_t ReadAt(int fd, char* data, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::shared_ptr<EventLogFile> EventLogFile::Open(const std::string& path, std::string& problem)
{
    problem.clear();
    // O_NONBLOCK: a FIFO under the log's name is not waited for; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            problem = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = S_ISREG(st.st_mode) ? std::strerror(errno) : "通常のファイルではありません";
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<EventLogFile>(new EventLogFile(fd, st.st_dev, st.st_ino));
}

EventLogFile::~EventLogFile() { ::close(m_fd); }

bool EventLogFile::SameFile(const struct stat& st) const { return st.st_dev == m_dev && st.st_ino == m_ino; }

std::optional<EventRecord> EventLogFile::ReadEvent(uint64_t offset) const
{
    const std::optional<std::string> line = ReadLine(offset);
    return line ? ParseEventLine(*line) : std::nullopt;
}

std::optional<std::string> EventLogFile::ReadLine(uint64_t offset) const
{
    std::string line;
    char buffer[4096];
    for (uint64_t at = offset;;) {
        const ssize_t n = ReadAt(m_fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return std::nullopt;   // no line end: not a whole line (any more)
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        line.append(buffer, end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n));
        if (end)
            break;
        if (line.size() > EventLogScanner::kMaxLine)
            return std::nullopt;
        at += static_cast<uint64_t>(n);
    }
    return line;
}

std::optional<int64_t> EventLogScanner::Index(const char* line, size_t size, uint64_t offset, EventLogUpdate& update,
                                              bool appended) const
{
    if (size == 0 || size > kMaxLine)
        return std::nullopt;
    // Only lines that read as events get a row; a cut or foreign line is skipped, as every reader does.
    const std::string text(line, size);
    const std::optional<EventRecord> event = m_cameraLines ? ParseLogLine(text) : ParseEventLine(text);
    if (!event)
        return std::nullopt;
    if (m_marker) {
        if (std::optional<TimelineMark> mark = m_marker(*event, offset))
            (appended ? update.appendedMarks : update.olderMarks).push_back(*mark);
        return event->endMs;
    }
    (appended ? update.appended : update.older).push_back(offset);
    if (event->checked && event->confirmed)
        (appended ? update.appendedConfirmed : update.olderConfirmed).push_back(offset);
    return event->endMs;
}

void EventLogScanner::ReadBackTo(int64_t fromMs)
{
    m_readBackTo = fromMs;
    m_readingBack = true;
}

void EventLogScanner::RememberTail()
{
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kTailCheck, m_front));
    m_tail.resize(size);
    if (size > 0 && ReadAt(m_file->Fd(), m_tail.data(), size, m_front - size) != static_cast<ssize_t>(size))
        m_tail.clear();
}

void EventLogScanner::Restart(EventLogUpdate& update)
{
    update.reset = true;
    m_started = true;
    m_file = EventLogFile::Open(m_path, m_problem);
    m_carry.clear();
    m_carryTooLong = false;
    m_skipToLineEnd = false;
    m_tail.clear();
    m_front = 0;
    m_back = 0;
    m_haveEnd = true;
    m_readingBack = m_readBackTo.has_value();
    struct stat st {};
    if (!m_file || ::fstat(m_file->Fd(), &st) != 0)
        return;
    m_back = static_cast<uint64_t>(st.st_size);
    m_scanEnd = m_back;
    m_haveEnd = m_back == 0;
}

bool EventLogScanner::StillTheSameLog()
{
    struct stat named {};
    if (::stat(m_path.c_str(), &named) != 0)
        return !m_file;   // no log, as before; or the log was removed
    if (!m_file)
        return !S_ISREG(named.st_mode);   // still something that cannot be read, or a log now
    if (!m_file->SameFile(named))
        return false;   // renamed over: a new log
    struct stat open {};
    if (::fstat(m_file->Fd(), &open) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(open.st_size);
    if (size < m_scanEnd || (m_haveEnd && size < m_front))
        return false;   // shortened
    if (m_haveEnd && !m_tail.empty()) {
        std::string now(m_tail.size(), '\0');
        if (ReadAt(m_file->Fd(), now.data(), now.size(), m_front - now.size()) != static_cast<ssize_t>(now.size()) ||
            now != m_tail)
            return false;   // rewritten in place
    }
    return true;
}

void EventLogScanner::ScanAppended(EventLogUpdate& update)
{
    struct stat st {};
    if (!m_haveEnd || ::fstat(m_file->Fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= m_front)
        return;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    m_buffer.resize(kChunk);
    std::string pending;   // a line that goes on in the next chunk
    uint64_t lineStart = m_front;
    uint64_t at = m_front;
    while (at < size) {
        const ssize_t n = ReadAt(m_file->Fd(), m_buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, size - at)), at);
        if (n <= 0)
            break;
        const char* data = m_buffer.data();
        size_t begin = 0;
        while (const auto* end = static_cast<const char*>(std::memchr(data + begin, '\n', static_cast<size_t>(n) - begin))) {
            const size_t length = static_cast<size_t>(end - data) - begin;
            if (m_skipToLineEnd) {
                m_skipToLineEnd = false;
            } else if (pending.empty()) {
                Index(data + begin, length, lineStart, update, true);
            } else {
                pending.append(data + begin, length);
                Index(pending.data(), pending.size(), lineStart, update, true);
                pending.clear();
            }
            begin = static_cast<size_t>(end - data) + 1;
            lineStart = at + begin;
        }
        if (!m_skipToLineEnd)
            pending.append(data + begin, static_cast<size_t>(n) - begin);
        at += static_cast<uint64_t>(n);
        if (pending.size() > kMaxLine) {
            pending.clear();
            m_skipToLineEnd = true;
        }
    }
    // A line still without its end is read again at the next look; an overlong one is skipped.
    m_front = m_skipToLineEnd ? at : lineStart;
    RememberTail();
}

void EventLogScanner::ScanBackwards(EventLogUpdate& update, size_t budgetBytes)
{
    m_buffer.resize(kChunk);
    size_t done = 0;
    if (m_readingBack)
        budgetBytes = std::max(budgetBytes, kReadBackBudget);
    while (m_back > 0 && done < budgetBytes) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, m_back));
        const uint64_t start = m_back - n;
        if (ReadAt(m_file->Fd(), m_buffer.data(), n, start) != static_cast<ssize_t>(n)) {
            m_back = 0;   // cannot be read: what was found is what there is
            m_carry.clear();
            break;
        }
        const char* data = m_buffer.data();
        size_t end = n;   // data[0, end) + m_carry ends at a known line end (once m_haveEnd)
        while (const auto* newline = static_cast<const char*>(::memrchr(data, '\n', end))) {
            const size_t p = static_cast<size_t>(newline - data);
            std::optional<int64_t> endMs;
            if (!m_haveEnd) {
                // The last line end of the log: what follows it is a line still being written or cut.
                m_haveEnd = true;
                m_front = start + p + 1;
                RememberTail();
            } else if (m_carry.empty() && !m_carryTooLong) {
                endMs = Index(data + p + 1, end - p - 1, start + p + 1, update, false);
            } else if (!m_carryTooLong && end - p - 1 + m_carry.size() <= kMaxLine) {
                std::string line(data + p + 1, end - p - 1);
                line += m_carry;
                endMs = Index(line.data(), line.size(), start + p + 1, update, false);
            }
            m_carry.clear();
            m_carryTooLong = false;
            end = p;
            if (m_readingBack && endMs && *endMs < *m_readBackTo) {
                // Back far enough: the scan goes on from this line's start in the next step.
                m_readingBack = false;
                m_back = start + p + 1;
                return;
            }
        }
        if (m_haveEnd && !m_carryTooLong) {
            if (end + m_carry.size() > kMaxLine) {
                m_carry.clear();
                m_carryTooLong = true;
            } else {
                m_carry.insert(0, data, end);
            }
        }
        m_back = start;
        done += n;
    }
    if (m_back == 0) {
        if (!m_haveEnd) {   // not one whole line
            m_haveEnd = true;
            m_front = 0;
            m_tail.clear();
        } else if (!m_carryTooLong) {
            Index(m_carry.data(), m_carry.size(), 0, update, false);   // the first line
        }
        m_carry.clear();
        m_carryTooLong = false;
        m_readingBack = false;
    }
}

EventLogUpdate EventLogScanner::Step(size_t budgetBytes)
{
    EventLogUpdate update;
    if (!m_started || !StillTheSameLog())
        Restart(update);
    else if (m_file)
        ScanAppended(update);
    if (m_file && m_back > 0)
        ScanBackwards(update, budgetBytes);
    update.file = m_file;
    update.problem = m_problem;
    update.complete = Complete();
    return update;
}

namespace {

// How many readers are still going back to the time asked for. The rest of the history waits
// while any is: the day shown of every log comes before any log's older days, which would
// otherwise share the processor with it.
std::mutex g_readingBackMutex;
int g_readingBack = 0;

bool AnyReadingBack()
{
    std::lock_guard lock(g_readingBackMutex);
    return g_readingBack > 0;
}

}  // namespace

void EventLogReader::CountReadingBack(bool now)
{
    std::lock_guard lock(g_readingBackMutex);
    if (m_countedReadingBack == now)
        return;
    g_readingBack += now ? 1 : -1;
    m_countedReadingBack = now;
}

EventLogReader::EventLogReader(std::function<void(EventLogUpdate)> deliver, bool cameraLines,
                               EventLogScanner::Marker marker)
    : m_deliver(std::move(deliver)), m_cameraLines(cameraLines), m_marker(std::move(marker)), m_thread([this] { Run(); })
{
}

EventLogReader::~EventLogReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    CountReadingBack(false);
}

uint64_t EventLogReader::SetPath(const std::string& path)
{
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_newPath = true;
        generation = ++m_generation;
        if (m_readBackTo)
            CountReadingBack(true);   // before its thread looks, so that no other history goes first
    }
    m_wake.notify_all();
    return generation;
}

void EventLogReader::Poke()
{
    {
        std::lock_guard lock(m_mutex);
        m_poked = true;
    }
    m_wake.notify_all();
}

void EventLogReader::ReadBackTo(int64_t fromMs)
{
    {
        std::lock_guard lock(m_mutex);
        m_readBackTo = fromMs;
        m_newReadBack = true;
        if (!m_path.empty() || m_newPath)
            CountReadingBack(true);
    }
    m_wake.notify_all();
}

void EventLogReader::AfterReadingBack(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_afterReadingBack = std::move(work);
    }
    m_wake.notify_all();
}

namespace {

template <typename T>
void Join(std::vector<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void EventLogReader::Run()
{
    // Each step reads at most this much going backwards, so a new folder, a poke or the end is
    // answered within a step.
    constexpr size_t kStepBytes = 4 << 20;
    // While a long log is read, what older rows were found is told at most this often: every
    // update costs the window a new layout of its rows.
    constexpr auto kOlderEvery = std::chrono::milliseconds(250);
    std::unique_ptr<EventLogScanner> scanner;
    uint64_t generation = 0;
    bool told = false, toldComplete = false;
    std::string toldProblem;
    std::optional<EventLogUpdate> held;
    auto lastTold = std::chrono::steady_clock::now();
    // While another reader is still going back, the history waits: looked at again this often,
    // and at once for a new folder, a poke (appended lines are read) or the end.
    constexpr auto kHistoryWait = std::chrono::milliseconds(2);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            const auto woken = [&] { return m_stop || m_newPath || m_poked || m_newReadBack; };
            const auto historyLeft = [&] { return scanner && !scanner->Complete(); };
            const auto historyMayGo = [&] { return scanner->ReadingBack() || !AnyReadingBack(); };
            const auto workMayGo = [&] { return m_afterReadingBack && !AnyReadingBack(); };
            while (!woken() && !(historyLeft() && historyMayGo()) && !workMayGo()) {
                if (historyLeft() || m_afterReadingBack)
                    m_wake.wait_for(lock, kHistoryWait);
                else
                    m_wake.wait(lock);
            }
            if (m_stop)
                return;
            if (workMayGo()) {
                // Before the history's next step; what woke the thread besides is looked at next.
                const std::function<void()> work = std::exchange(m_afterReadingBack, {});
                lock.unlock();
                work();
                continue;
            }
            if (m_newPath) {
                scanner = std::make_unique<EventLogScanner>(m_path, m_cameraLines, m_marker);
                generation = m_generation;
                m_newPath = false;
                told = false;
                held.reset();
                if (m_readBackTo)
                    scanner->ReadBackTo(*m_readBackTo);
            } else if (m_newReadBack && scanner && m_readBackTo) {
                scanner->ReadBackTo(*m_readBackTo);
            }
            m_newReadBack = false;
            m_poked = false;
            // A poke or a time asked for before any log: nothing to read yet (the time is kept
            // for the log named next).
            if (!scanner)
                continue;
        }
        // What is found going back to the time asked for is told at once.
        const bool urgent = scanner->ReadingBack();
        CountReadingBack(urgent);
        // Waiting for the other readers: only what was appended (or the log replaced) is read.
        const bool historyWaits = !urgent && AnyReadingBack();
        EventLogUpdate update = scanner->Step(historyWaits ? 0 : kStepBytes);
        CountReadingBack(scanner->ReadingBack());
        update.generation = generation;
        if (held && update.reset) {
            held.reset();   // of the log before: its offsets mean nothing in this one
        } else if (held) {
            // Joined to what is held: appended lines after those held, older ones below.
            Join(held->appended, update.appended);
            Join(held->older, update.older);
            Join(held->appendedConfirmed, update.appendedConfirmed);
            Join(held->olderConfirmed, update.olderConfirmed);
            Join(held->appendedMarks, update.appendedMarks);
            Join(held->olderMarks, update.olderMarks);
            held->complete = update.complete;
            held->problem = update.problem;
            update = std::move(*held);
            held.reset();
        }
        if (told && !update.Changed() && update.complete == toldComplete && update.problem == toldProblem)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (told && !urgent && !update.complete && !update.HasAppended() && now - lastTold < kOlderEvery) {
            held = std::move(update);
            continue;
        }
        told = true;
        toldComplete = update.complete;
        toldProblem = update.problem;
        lastTold = now;
        m_deliver(std::move(update));
    }
}
