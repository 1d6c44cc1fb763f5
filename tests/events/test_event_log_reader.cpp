// Reading the event log for the event list: the index built backwards gives the events every
// reader gives, newest first, across chunk ends, cut, foreign and overlong lines; appends come on
// top without a new reading; a log replaced, shortened, rewritten or removed is read anew; a FIFO
// under the log's name is never waited for; the reader's thread delivers the same. Every case
// also checks the second index, of the confirmed events' lines, against what every reader gives.
// For the timeline: marks made from the scan's own parse, the events of the day shown first
// (however far back that day goes, with cut lines, with the clock set back), then the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "event_log.h"
#include "event_log_reader.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "suvane-log-reader.XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string Log() const { return EventLogPath(path.string()); }
};

EventRecord Event(int n)
{
    EventRecord e;
    e.startMs = 1766400000123 + int64_t{n} * 10000;
    e.endMs = e.startMs + 3007;
    e.clip = "clip-" + std::to_string(n) + ".avi";
    e.picture = PictureNameForClip(e.clip);
    e.peakObjects = n % 11;
    e.peakRate = n % 100;
    e.hasBox = true;
    e.largestBox = RECT{n % 300, 16, n % 300 + 40, 64};
    // Looked at by an object detector: every third event confirmed, every third not.
    if (n % 3 != 2) {
        e.checked = true;
        e.confirmed = n % 3 == 0;
        e.classes = {{"person", 40 + n % 60}};
        if (e.confirmed) {
            e.confirmedBox = RECT{2, 4, 66, 132};
            e.confirmedMs = e.startMs + 700;
        }
    }
    return e;
}

// A line whose "confirmed" is not a truth value: it reads as an event nobody looked at.
std::string LineConfirmedAsText(int n)
{
    std::string line = FormatEventLine(Event(3 * n + 2));
    line.insert(line.size() - 1, ",\"confirmed\":\"true\"");
    return line + "\n";
}

std::string Line(int n) { return FormatEventLine(Event(n)) + "\n"; }

void AppendRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// What the list would show: the scanner's rows read back by their offsets, newest first.
struct Rows {
    std::shared_ptr<const EventLogFile> file;
    std::deque<uint64_t> offsets;
    std::deque<uint64_t> confirmed;
    int resets = 0;

    void Apply(EventLogUpdate& u)
    {
        if (u.reset) {
            ++resets;
            offsets.clear();
            confirmed.clear();
            file = u.file;
        }
        for (const uint64_t offset : u.appended)
            offsets.push_front(offset);
        offsets.insert(offsets.end(), u.older.begin(), u.older.end());
        for (const uint64_t offset : u.appendedConfirmed)
            confirmed.push_front(offset);
        confirmed.insert(confirmed.end(), u.olderConfirmed.begin(), u.olderConfirmed.end());
    }
    std::vector<EventRecord> Events() const { return Read(offsets); }
    std::vector<EventRecord> ConfirmedEvents() const { return Read(confirmed); }
    std::vector<EventRecord> Read(const std::deque<uint64_t>& rows) const
    {
        std::vector<EventRecord> events;
        for (const uint64_t offset : rows) {
            std::optional<EventRecord> e = file ? file->ReadEvent(offset) : std::nullopt;
            EXPECT_TRUE(e.has_value()) << "offset " << offset;
            if (e)
                events.push_back(*e);
        }
        return events;
    }
};

// Steps until the scan is complete, budget bytes backwards at a time.
void ScanToStart(EventLogScanner& scanner, Rows& rows, size_t budget)
{
    for (int step = 0; step < 100000; ++step) {
        EventLogUpdate u = scanner.Step(budget);
        rows.Apply(u);
        if (u.complete)
            return;
    }
    ADD_FAILURE() << "the scan never completed";
}

std::vector<EventRecord> NewestFirst(const std::string& log)
{
    std::vector<EventRecord> events = ReadEventLog(log);
    std::reverse(events.begin(), events.end());
    return events;
}

std::vector<EventRecord> ConfirmedNewestFirst(const std::string& log)
{
    std::vector<EventRecord> events = NewestFirst(log);
    std::erase_if(events, [](const EventRecord& e) { return !(e.checked && e.confirmed); });
    return events;
}

// Both indexes give what every reader gives.
void ExpectRowsOf(const Rows& rows, const std::string& log)
{
    EXPECT_EQ(rows.Events(), NewestFirst(log));
    EXPECT_EQ(rows.ConfirmedEvents(), ConfirmedNewestFirst(log));
}

TEST(EventLogScanner, GivesWhatEveryReaderGivesNewestFirst)
{
    const std::string overlong(EventLogScanner::kMaxLine * 5 / 2, 'x');   // over two chunks
    std::string many;
    for (int n = 0; n < 12000; ++n)   // about 3 MB: three chunks of the backward scan
        many += Line(n);
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one line cut", Line(1).substr(0, 50)},
        {"one line", Line(1)},
        {"cut last line", Line(1) + Line(2) + Line(3).substr(0, 90)},
        {"foreign and empty lines", "not json\n" + Line(1) + "\n\n{\"clip\":\"x\"}\n" + Line(2) + "{}\n"},
        {"confirmed lines among others", Line(0) + Line(1) + LineConfirmedAsText(1) + Line(3) + Line(3).substr(0, 70) + "\n" + Line(5) + Line(6)},
        {"overlong line", Line(1) + overlong + "\n" + Line(2) + overlong + Line(3)},
        {"overlong first line", overlong + "\n" + Line(4)},
        {"many", many + "junk\n" + many.substr(0, 1000)},
    };
    for (const auto& c : cases) {
        for (const size_t budget : {size_t{1}, size_t{64} << 20}) {
            SCOPED_TRACE(testing::Message() << c.what << ", budget " << budget);
            TempFolder dir;
            std::ofstream(dir.Log(), std::ios::binary) << c.text;
            EventLogScanner scanner(dir.Log());
            Rows rows;
            ScanToStart(scanner, rows, budget);
            EXPECT_EQ(rows.resets, 1);
            ExpectRowsOf(rows, dir.Log());
            EXPECT_FALSE(scanner.Step(budget).Changed()) << "nothing new";
        }
    }
    TempFolder none;
    EventLogScanner scanner(none.Log());
    const EventLogUpdate u = scanner.Step(1);
    EXPECT_TRUE(u.reset && u.complete && !u.file && u.problem.empty()) << "no log: no rows, nothing wrong";
}

TEST(EventLogScanner, TheLinesOfACameraGetRowsOnlyWhereTheyAreAskedFor)
{
    EventRecord lost;
    lost.kind = kKindCameraLost;
    lost.camera = "玄関";
    lost.startMs = lost.endMs = Event(1).startMs + 1;
    EventRecord back = lost;
    back.kind = kKindCameraBack;
    back.awayMs = 4000;
    back.endMs = back.startMs + back.awayMs;
    TempFolder dir;
    std::ofstream(dir.Log(), std::ios::binary) << Line(1) << FormatEventLine(lost) << "\n" << Line(2)
                                               << FormatEventLine(back) << "\n";
    for (const bool cameraLines : {false, true}) {
        SCOPED_TRACE(cameraLines);
        EventLogScanner scanner(dir.Log(), cameraLines);
        Rows rows;
        ScanToStart(scanner, rows, 64);
        std::vector<std::string> kinds;
        for (const uint64_t offset : rows.offsets) {
            const auto line = rows.file->ReadLine(offset);
            ASSERT_TRUE(line);
            const auto r = ParseLogLine(*line);
            ASSERT_TRUE(r) << *line;
            kinds.push_back(r->kind.empty() ? r->clip : r->kind);
        }
        const std::vector<std::string> want =
            cameraLines ? std::vector<std::string>{kKindCameraBack, Event(2).clip, kKindCameraLost, Event(1).clip}
                        : std::vector<std::string>{Event(2).clip, Event(1).clip};
        EXPECT_EQ(kinds, want);
    }
}

TEST(EventLogScanner, AppendsComeOnTopWithoutReadingTheLogAgain)
{
    TempFolder dir;
    std::string error;
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(n), error)) << error;
    AppendRaw(dir.Log(), Line(5).substr(0, 40));   // cut by a crash
    EventLogScanner scanner(dir.Log());
    Rows rows;
    ScanToStart(scanner, rows, 1);
    ASSERT_EQ(rows.offsets.size(), 5u);

    const struct {
        const char* what;
        std::function<void()> change;
        size_t appended;
    } steps[] = {
        {"an event", [&] { AppendEvent(dir.Log(), Event(6), error); }, 1},
        {"half a line", [&] { AppendRaw(dir.Log(), Line(7).substr(0, 60)); }, 0},
        {"its rest", [&] { AppendRaw(dir.Log(), Line(7).substr(60)); }, 1},
        {"three events", [&] { for (int n = 8; n < 11; ++n) AppendEvent(dir.Log(), Event(n), error); }, 3},
        {"a confirmed event", [&] { AppendEvent(dir.Log(), Event(12), error); }, 1},
        {"confirmed as a text", [&] { AppendRaw(dir.Log(), LineConfirmedAsText(4)); }, 1},
        {"a line no event's", [&] { AppendRaw(dir.Log(), "garbage\n"); }, 0},
        {"an overlong line", [&] { AppendRaw(dir.Log(), std::string(EventLogScanner::kMaxLine + 10, 'y')); }, 0},
        {"its end and an event", [&] { AppendRaw(dir.Log(), "yy\n" + Line(11)); }, 1},
        {"nothing", [] {}, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EventLogUpdate u = scanner.Step(1);
        EXPECT_FALSE(u.reset);
        EXPECT_TRUE(u.older.empty());
        EXPECT_EQ(u.appended.size(), s.appended);
        EXPECT_TRUE(u.olderConfirmed.empty());
        rows.Apply(u);
        ExpectRowsOf(rows, dir.Log());
    }
    EXPECT_EQ(rows.resets, 1);
}

TEST(EventLogScanner, ALogReplacedShortenedRewrittenOrRemovedIsReadAnew)
{
    const struct {
        const char* what;
        std::function<void(const std::string& log)> change;
    } cases[] = {
        {"an event removed (renamed over)",
         [](const std::string& log) {
             std::string error;
             ASSERT_TRUE(RemoveEventFromLog(log, Event(2).clip, error)) << error;
         }},
        {"pruned and one appended (renamed over)",
         [](const std::string& log) {
             std::string error;
             ASSERT_TRUE(WriteFileWhole(log, Line(3) + Line(4) + Line(5), error)) << error;
             ASSERT_TRUE(AppendEvent(log, Event(6), error)) << error;
         }},
        {"shortened in place", [](const std::string& log) { ASSERT_EQ(::truncate(log.c_str(), 230), 0); }},
        {"rewritten in place, longer",
         [](const std::string& log) {
             std::ofstream(log, std::ios::binary | std::ios::trunc) << Line(20) + Line(21) + Line(22) + Line(23) + Line(24) + Line(25);
         }},
        {"removed", [](const std::string& log) { fs::remove(log); }},
        {"a FIFO in its place",
         [](const std::string& log) {
             fs::remove(log);
             ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        std::string error;
        for (int n = 0; n < 5; ++n)
            ASSERT_TRUE(AppendEvent(dir.Log(), Event(n), error)) << error;
        EventLogScanner scanner(dir.Log());
        Rows rows;
        ScanToStart(scanner, rows, 1);
        c.change(dir.Log());
        ScanToStart(scanner, rows, 1);
        EXPECT_EQ(rows.resets, 2);
        struct stat st {};
        const bool regular = ::stat(dir.Log().c_str(), &st) == 0 && S_ISREG(st.st_mode);
        EXPECT_EQ(rows.Events(), regular ? NewestFirst(dir.Log()) : std::vector<EventRecord>{});
        EXPECT_EQ(rows.ConfirmedEvents(), regular ? ConfirmedNewestFirst(dir.Log()) : std::vector<EventRecord>{});
        if (!regular) {
            EXPECT_EQ(rows.offsets.size(), 0u);
            EXPECT_EQ(rows.confirmed.size(), 0u);
        }
        EXPECT_EQ(!rows.file, !regular);
        EXPECT_FALSE(scanner.Step(1).Changed()) << "nothing new after";
    }
}

TEST(EventLogScanner, AFifoUnderTheLogsNameIsRefusedAtOnce)
{
    TempFolder dir;
    ASSERT_EQ(::mkfifo(dir.Log().c_str(), 0600), 0);
    EventLogScanner scanner(dir.Log());   // a blocking open would never return: no writer
    const EventLogUpdate u = scanner.Step(1);
    EXPECT_TRUE(u.reset && u.complete);
    EXPECT_FALSE(u.file);
    EXPECT_FALSE(u.problem.empty());
    EXPECT_FALSE(scanner.Step(1).Changed()) << "still a FIFO: nothing to tell again";
}

// The reader's thread: the first look, then each poke, delivered in order, under ThreadSanitizer.
// An event of the given times, its line padded to about padding bytes (a field no reader uses).
std::string TimedLine(int64_t startMs, int64_t lengthMs, int n, size_t padding = 0)
{
    EventRecord e = Event(n);
    e.startMs = startMs;
    e.endMs = startMs + lengthMs;
    std::string line = FormatEventLine(e);
    if (padding > 0)
        line.insert(1, "\"note\":\"" + std::string(padding, 'p') + "\",");
    return line + "\n";
}

// The marks of a scan with a marker, as the timeline keeps them: every line's mark once.
struct Marks {
    std::vector<TimelineMark> all;
    void Apply(const EventLogUpdate& u)
    {
        if (u.reset)
            all.clear();
        all.insert(all.end(), u.appendedMarks.begin(), u.appendedMarks.end());
        all.insert(all.end(), u.olderMarks.begin(), u.olderMarks.end());
        EXPECT_TRUE(u.appended.empty() && u.older.empty());   // marks instead of offsets
    }
};

// The start of each event of the log as every reader reads it, in the log's order.
std::vector<int64_t> StartsOf(const std::string& log)
{
    std::vector<int64_t> starts;
    for (const EventRecord& e : ReadEventLog(log))
        starts.push_back(e.startMs);
    return starts;
}

// Reading back to the start of a day: the first step, whatever its budget, holds the events of
// that day and the one before it in the log, and stops there; the steps that follow bring every
// other event, each once.
TEST(EventLogScanner, ReadingBackToADayGivesItsEventsFirstAndEveryOtherAfter)
{
    const int64_t day = 1766358000000;   // the start of the day shown
    const int64_t hour = 3'600'000;
    struct Case {
        const char* name;
        std::function<std::string()> log;
        size_t first;   // how many of the last events of the log the first step gives
    };
    const Case cases[] = {
        {"a day of more than 4 MB after 2 MB of the day before",
         [&] {
             std::string text;
             for (int n = 0; n < 250; ++n)
                 text += TimedLine(day - 24 * hour + n * 50'000, 20'000, n, 8000);
             for (int n = 0; n < 650; ++n)
                 text += TimedLine(day + n * 120'000, 20'000, 250 + n, 8000);
             return text;
         },
         651},
        {"an event across midnight, cut and foreign lines, a line still being written",
         [&] {
             std::string text;
             for (int n = 0; n < 10; ++n)
                 text += TimedLine(day - 10 * hour + n * hour, 60'000, n);
             text += TimedLine(day - 60'000, 120'000, 10);   // ends after midnight: the day's
             for (int n = 0; n < 10; ++n) {
                 text += TimedLine(day + (n + 1) * hour, 60'000, 11 + n);
                 if (n == 4)
                     text += TimedLine(day + 5 * hour + 30'000, 1000, 99).substr(0, 90) + "\n";
                 if (n == 6)
                     text += "not an event at all\n";
             }
             return text + TimedLine(day + 12 * hour, 1000, 100).substr(0, 60);
         },
         12},
        {"the clock set back a day and forward again",
         [&] {
             std::string text;
             for (int n = 0; n < 5; ++n)
                 text += TimedLine(day - 20 * hour + n * hour, 60'000, n);
             text += TimedLine(day + 8 * hour, 60'000, 5) + TimedLine(day + 9 * hour, 60'000, 6);
             text += TimedLine(day - 2 * hour, 60'000, 7) + TimedLine(day - hour, 60'000, 8);
             text += TimedLine(day + 10 * hour, 60'000, 9) + TimedLine(day + 11 * hour, 60'000, 10);
             return text;
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::ofstream(dir.Log(), std::ios::binary) << c.log();
        const std::vector<int64_t> starts = StartsOf(dir.Log());
        ASSERT_GE(starts.size(), c.first);
        EventLogScanner scanner(dir.Log(), true, [](const EventRecord& e, uint64_t offset) -> std::optional<TimelineMark> {
            return TimelineMark{e.startMs, e.endMs, offset};
        });
        scanner.ReadBackTo(day);
        EXPECT_TRUE(scanner.ReadingBack());
        Marks marks;
        EventLogUpdate u = scanner.Step(4 << 20);
        marks.Apply(u);
        EXPECT_FALSE(u.complete);
        EXPECT_FALSE(scanner.ReadingBack());
        std::vector<int64_t> found;
        for (const TimelineMark& m : marks.all)
            found.push_back(m.startMs);
        std::vector<int64_t> last(starts.end() - static_cast<std::ptrdiff_t>(c.first), starts.end());
        std::reverse(last.begin(), last.end());   // newest first
        EXPECT_EQ(found, last);
        for (int step = 0; step < 1000 && !u.complete; ++step) {
            u = scanner.Step(1 << 20);
            marks.Apply(u);
        }
        EXPECT_TRUE(u.complete);
        found.clear();
        std::set<uint64_t> offsets;
        for (const TimelineMark& m : marks.all) {
            found.push_back(m.startMs);
            EXPECT_TRUE(offsets.insert(m.offset).second) << "twice: " << m.offset;
        }
        std::vector<int64_t> every = starts;
        std::reverse(every.begin(), every.end());
        EXPECT_EQ(found, every);

        // Another day asked for once the whole log is read: nothing is left to go back for.
        scanner.ReadBackTo(day - 24 * hour);
        EXPECT_FALSE(scanner.ReadingBack());   // nothing left to read
    }
}

// A log read anew goes back to the time asked for first again.
TEST(EventLogScanner, ALogReadAnewIsReadBackToTheDayFirstAgain)
{
    const int64_t day = 1766358000000;
    TempFolder dir;
    std::string text;
    for (int n = 0; n < 20; ++n)
        text += TimedLine(day - 24 * 3'600'000 + n * 7'200'000, 1000, n);
    std::ofstream(dir.Log(), std::ios::binary) << text;
    EventLogScanner scanner(dir.Log(), true, [](const EventRecord& e, uint64_t offset) -> std::optional<TimelineMark> {
        return TimelineMark{e.startMs, e.endMs, offset};
    });
    scanner.ReadBackTo(day);
    Marks marks;
    marks.Apply(scanner.Step(4 << 20));
    ASSERT_EQ(marks.all.size(), 9u);   // 8 of the day and the last of the day before
    const std::string replaced = EventLogPath(dir.path.string()) + ".new";
    std::ofstream(replaced, std::ios::binary) << text << TimedLine(day + 20 * 3'600'000, 1000, 20);
    fs::rename(replaced, dir.Log());
    EventLogUpdate u = scanner.Step(4 << 20);
    EXPECT_TRUE(u.reset);
    marks.Apply(u);
    EXPECT_EQ(marks.all.size(), 10u);
    EXPECT_FALSE(u.complete);
}

TEST(EventLogReader, DeliversTheScanAndEachAppendOnItsThread)
{
    TempFolder dir;
    std::string error;
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(n), error)) << error;
    std::mutex mutex;
    std::condition_variable changed;
    Rows rows;
    bool complete = false;
    uint64_t seen = 0;
    {
        EventLogReader reader([&](EventLogUpdate u) {
            std::lock_guard lock(mutex);
            seen = u.generation;
            rows.Apply(u);
            complete = u.complete;
            changed.notify_all();
        });
        const uint64_t generation = reader.SetPath(dir.Log());
        const auto waitFor = [&](size_t count) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(20),
                                    [&] { return complete && seen == generation && rows.offsets.size() == count; });
        };
        ASSERT_TRUE(waitFor(3));
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(3), error)) << error;
        reader.Poke();
        ASSERT_TRUE(waitFor(4));
        std::lock_guard lock(mutex);
        ExpectRowsOf(rows, dir.Log());
        EXPECT_EQ(rows.resets, 1);
    }   // the reader's thread ends with it
}

// A log of several of the thread's steps: the rows found by steps that follow each other closely
// are told together, and both indexes of every step are in what is told.
TEST(EventLogReader, ALongLogToldInPartsGivesBothIndexesWhole)
{
    TempFolder dir;
    // About three steps of the backward scan, mostly lines no event's (cheap to pass over), so
    // that the steps follow each other closely.
    std::string text;
    const std::string foreign(100000, 'x');
    for (int n = 0; text.size() < (10u << 20); ++n)
        text += Line(n) + (n % 3 == 1 ? Line(n + 100000) : "") + foreign + "\n";
    std::ofstream(dir.Log(), std::ios::binary) << text;
    std::mutex mutex;
    std::condition_variable changed;
    Rows rows;
    bool complete = false;
    {
        EventLogReader reader([&](EventLogUpdate u) {
            std::lock_guard lock(mutex);
            rows.Apply(u);
            complete = u.complete;
            changed.notify_all();
        });
        reader.SetPath(dir.Log());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return complete; }));
        ExpectRowsOf(rows, dir.Log());
    }
}

// A long log replaced while it is read: what the thread held back of the old log (found going
// back while it tells at most every so often) is never told with the new one's offsets.
TEST(EventLogReader, ALogReplacedWhileReadGivesOnlyTheNewLogsRows)
{
    TempFolder dir;
    // Three steps of the scan, in lines padded to 4 KB: each step takes a while, but not long.
    std::string text;
    for (int n = 0; text.size() < (12u << 20); ++n)
        text += TimedLine(Event(n).startMs, 3000, n, 4000);
    std::ofstream(dir.Log(), std::ios::binary) << text;
    const std::string replacement = dir.Log() + ".new";
    std::ofstream(replacement, std::ios::binary) << Line(1) << Line(2) << Line(3);
    std::mutex mutex;
    std::condition_variable changed;
    Rows rows;
    int told = 0;
    bool complete = false;
    {
        EventLogReader reader([&](EventLogUpdate u) {
            std::lock_guard lock(mutex);
            rows.Apply(u);
            complete = u.complete;
            ++told;
            changed.notify_all();
        });
        reader.SetPath(dir.Log());
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return told > 0; }));
        }
        // The next step of the old log is under way: it is held, the one after it finds the new log.
        fs::rename(replacement, dir.Log());
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return complete && rows.resets == 2; }));
        }
        std::string error;
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(4), error)) << error;
        reader.Poke();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return rows.offsets.size() >= 4; }));
        ExpectRowsOf(rows, dir.Log());
        EXPECT_EQ(rows.offsets.size(), 4u);
    }
}

// Asked while it reads for the events back to a time (another day shown): the next update goes
// back exactly that far, to the first event that ended before it, whatever the steps' budget;
// the rest follows.
TEST(EventLogReader, ReadingBackToATimeAskedWhileReadingIsToldInTheNextUpdate)
{
    TempFolder dir;
    const int64_t base = 1766358000000;
    std::string text;
    int lines = 0;
    for (; text.size() < (12u << 20); ++lines)
        text += TimedLine(base + int64_t{lines} * 60'000, 1000, lines, 16000);
    std::ofstream(dir.Log(), std::ios::binary) << text;
    const int firstOfDay = lines / 4;   // about 9 MB from the end: beyond two steps
    std::mutex mutex;
    std::condition_variable changed;
    Rows rows;
    std::vector<size_t> toldRows;   // the rows there after each update
    bool complete = false;
    EventLogReader* reader = nullptr;
    {
        EventLogReader r([&](EventLogUpdate u) {
            // The first update is told before the next step begins: the time is asked for then.
            if (toldRows.empty())
                reader->ReadBackTo(base + int64_t{firstOfDay} * 60'000);
            std::lock_guard lock(mutex);
            rows.Apply(u);
            toldRows.push_back(rows.offsets.size());
            complete = u.complete;
            changed.notify_all();
        });
        reader = &r;
        r.SetPath(dir.Log());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return complete; }));
        ASSERT_GE(toldRows.size(), 2u);
        EXPECT_LT(toldRows[0], static_cast<size_t>(lines - firstOfDay));   // a step of 4 MB
        EXPECT_EQ(toldRows[1], static_cast<size_t>(lines - firstOfDay + 1));
        ExpectRowsOf(rows, dir.Log());
    }
}

// Poked and asked for a time before it has a log (the timeline asks for the day shown first):
// the thread waits for a log, tells nothing meanwhile, and reads the log it is given back to
// that time first.
TEST(EventLogReader, APokeOrATimeAskedBeforeAnyLogWaitsForTheLog)
{
    TempFolder dir;
    std::string error;
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(n), error)) << error;
    std::mutex mutex;
    std::condition_variable changed;
    Rows rows;
    std::vector<size_t> toldRows;   // the rows there after each update
    bool complete = false;
    {
        EventLogReader reader([&](EventLogUpdate u) {
            std::lock_guard lock(mutex);
            rows.Apply(u);
            toldRows.push_back(rows.offsets.size());
            complete = u.complete;
            changed.notify_all();
        });
        // Each call wakes the thread with no log to read; it is given the time to look.
        for (int k = 0; k < 20; ++k) {
            reader.Poke();
            reader.ReadBackTo(Event(6).startMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(toldRows.empty());
        }
        reader.SetPath(dir.Log());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return complete; }));
        ASSERT_GE(toldRows.size(), 2u);
        EXPECT_EQ(toldRows[0], 5u);   // events 9 to 5: the 5th ended before event 6 began
        ExpectRowsOf(rows, dir.Log());
    }
}

}  // namespace
