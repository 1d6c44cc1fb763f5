// The event log: its lines written and read back, lines cut by a crash, the removal of one
// event, appends racing each other and a removal; the tracker's figures of an event.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <QDateTime>

#include "event_files.h"
#include "event_log.h"
#include "event_storage.h"
#include "event_tracker.h"

namespace fs = std::filesystem;

namespace {

// Each instance makes a directory of its own, so tests running at the same time do not share a
// log, and the destructor deletes it with whatever the test left there. Pass it by reference: a
// copy would delete the same directory when it goes. remove_all deletes a symbolic link itself and
// not its target.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
        // ends with them. The pointer it returns points into that buffer, and the assignment
        // copies the name before the buffer goes.
        std::string pattern = (fs::temp_directory_path() / "suvane-events.XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string Log() const { return EventLogPath(path.string()); }
    // A file of the folder holding bytes bytes.
    void Put(const std::string& name, size_t bytes) const
    {
        // The temporary stream is closed at the end of this statement, so the full size is on disk
        // before the test goes on to count bytes.
        std::ofstream(path / name, std::ios::binary) << std::string(bytes, 'x');
    }
};

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes round AppendEvent and adds no line end of its own, which lets a test leave a half-written
// line or a foreign one in the log.
void AppendRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The file names of paths, in their order.
std::vector<std::string> FileNames(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& p : paths)
        names.push_back(fs::path(p).filename().string());
    return names;
}

// The same n gives an equal record each time, so tests rebuild the expected record instead of
// keeping it. Keep n to one digit, since the name puts a single 0 before it. Starts are 10 seconds
// apart but names only one: Event(2) starts 20 seconds after Event(0), is named ...-40-02-123, and
// has threshold 12, peaks 2 and 4, and the box 16, 16, 56, 64.
EventRecord Event(int n)
{
    EventRecord e;
    e.startMs = 1766400000123 + n * 10000;
    e.endMs = e.startMs + 3007;
    e.clip = "2025-12-22-10-40-0" + std::to_string(n) + "-123.avi";
    e.picture = PictureNameForClip(e.clip);
    // Odd and even numbers differ in trigger, and 0 has no box, so the numbers 0 to 2 cover both
    // triggers and a record with and without a box.
    e.trigger = n % 2 ? EventTrigger::MovingRate : EventTrigger::ObjectCount;
    e.threshold = 10 + n;
    e.peakObjects = n;
    e.peakRate = 2 * n;
    e.hasBox = n > 0;
    if (e.hasBox)
        e.largestBox = RECT{8 * n, 16, 8 * n + 40, 64};
    // Only this one sets the field. The length test relies on Event(1) leaving it at 0, which
    // keeps "clipStart" out of its line.
    if (n == 2)
        e.clipStartMs = e.startMs - 2000;   // with pre-capture
    return e;
}

TEST(EventLine, FieldsAndTimesSurviveTheirLine)
{
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))");
    for (int n : {0, 1, 2}) {
        const EventRecord e = Event(n);
        const std::string line = FormatEventLine(e);
        SCOPED_TRACE(line);
        // The log holds one record per line, so a line end inside the text would split a record in
        // two.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto back = ParseEventLine(line);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, e);
        std::smatch m;
        // The raw string needs the delimiter re because the pattern itself contains a closing
        // parenthesis followed by a quote, which would end a plain raw string early.
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re("start":"([^"]+)")re")));
        EXPECT_TRUE(std::regex_match(m[1].str(), iso)) << m[1];
        EXPECT_EQ(ParseIsoTime(m[1].str()), e.startMs);
    }
    // An offset other than the local one names the same moment.
    EXPECT_EQ(ParseIsoTime("2025-12-22T10:40:00.123+09:00"), ParseIsoTime("2025-12-22T01:40:00.123Z"));
    // Text that is no time gives an empty result, which a caller can tell from the moment 0.
    EXPECT_FALSE(ParseIsoTime("yesterday"));
    EXPECT_FALSE(ParseIsoTime(""));
}

TEST(EventLine, LengthIsTheClipsFromItsFirstPicture)
{
    struct Case {
        int64_t start, end, clipStart;
        int64_t lengthMs;
    };
    // The length runs from clipStart, or from start when clipStart is 0, to the end, and does not
    // go below 0. The second case gives 15000 - 8000 = 7000, the last 9000 - 10000 = -1000 and so
    // 0.
    const Case cases[] = {
        {10000, 15000, 0, 5000},       // a line of an earlier version: the clip begins with the event
        {10000, 15000, 8000, 7000},    // two seconds of pre-capture
        {10000, 10000, 10000, 0},
        {10000, 9000, 0, 0},           // an end before the start (a clock set back) is no length
    };
    for (const Case& c : cases) {
        EventRecord e = Event(1);
        e.startMs = c.start;
        e.endMs = c.end;
        e.clipStartMs = c.clipStart;
        EXPECT_EQ(ClipLengthMs(e), c.lengthMs) << c.start << " " << c.end << " " << c.clipStart;
        const auto back = ParseEventLine(FormatEventLine(e));
        ASSERT_TRUE(back);
        EXPECT_EQ(ClipLengthMs(*back), c.lengthMs);
    }
    // A line without the field, as earlier versions wrote it, reads as before; a bad one is refused.
    std::string line = FormatEventLine(Event(1));
    EXPECT_EQ(line.find("clipStart"), std::string::npos);
    // The field goes in just before the closing brace, so the line is still well-formed and the
    // wrong type of the value is the only reason to refuse it.
    line.insert(line.size() - 1, ",\"clipStart\":\"soon\"");
    EXPECT_FALSE(ParseEventLine(line)) << line;
}

TEST(EventLine, RepairedClipGetsItsEventFromItsNameAndLastWrite)
{
    // The name holds local time, so the expected moment is worked out in local time too and the
    // test does not depend on the machine's time zone.
    const int64_t named = QDateTime::fromString("2025-12-22-10-40-01-123", "yyyy-MM-dd-HH-mm-ss-zzz").toMSecsSinceEpoch();
    struct Case {
        const char* clip;
        int64_t lastWritten;
        bool event;
        int64_t endMs;
    };
    // The start comes from the name and the end from the last write, but not before the start:
    // written 5000 ms early, the end becomes the start. The refused names show that the whole name
    // must match, with a real date and a plain .avi or .mkv ending, and without a folder in front.
    const Case cases[] = {
        {"2025-12-22-10-40-01-123.avi", named + 4321, true, named + 4321},
        {"2025-12-22-10-40-01-123.mkv", named + 60000, true, named + 60000},
        {"2025-12-22-10-40-01-123.avi", named - 5000, true, named},   // a clock set back
        {"capture.avi", named, false, 0},                             // a manual recording
        {"2025-12-22-10-40-01-123.avi.part", named, false, 0},
        {"2025-13-45-10-40-01-123.avi", named, false, 0},
        {"../2025-12-22-10-40-01-123.avi", named, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const auto e = EventOfRepairedClip(c.clip, c.lastWritten, EventTrigger::MovingRate, 7);
        ASSERT_EQ(e.has_value(), c.event);
        if (!e)
            continue;
        EXPECT_EQ(e->clip, c.clip);
        EXPECT_EQ(e->startMs, named);
        EXPECT_EQ(e->endMs, c.endMs);
        EXPECT_EQ(e->trigger, EventTrigger::MovingRate);
        EXPECT_EQ(e->threshold, 7);
        EXPECT_EQ(e->picture, "");
        EXPECT_FALSE(e->hasBox);
        EXPECT_TRUE(ParseEventLine(FormatEventLine(*e))) << "a line every reader reads";
    }
}

TEST(EventLine, EveryCutLineAndEveryUnsafeNameIsRefused)
{
    // Event(2) has both optional parts, a box and a clipStart, so the cuts fall in those fields as
    // well. The loop stops one byte short of the whole line, and even losing that last byte must
    // make it unreadable.
    const std::string line = FormatEventLine(Event(2));
    for (size_t n = 0; n < line.size(); ++n)
        EXPECT_FALSE(ParseEventLine(line.substr(0, n))) << "cut after " << n << " bytes";

    // Changes the first match in a copy of the good line. If the format changes and the text is no
    // longer found, the check names it before replace throws, so no case can pass by testing an
    // unchanged line.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = line;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::string clip = "\"" + Event(2).clip + "\"";
    // The searched texts depend on the values of Event(2): peakRate is 2 * 2 = 4, and the box runs
    // from 8 * 2 = 16 to 8 * 2 + 40 = 56. Change the helper and these must follow. Each case
    // breaks one thing: a name that leaves the folder or is empty, an unknown word, a fraction
    // where a whole number belongs, a missing field, a box with two sides, or text that is no
    // record at all.
    for (const std::string& bad : {with(clip, "\"../Suvane.ini\""), with(clip, "\"/etc/passwd\""), with(clip, "\"..\""),
                                   with(clip, "\"\""), with("\"picture\":\"", "\"picture\":\"sub/"),
                                   with("\"objects\"", "\"colour\""), with("\"peakObjects\":2", "\"peakObjects\":2.5"),
                                   with("\"peakRate\":4,", ""), with("\"largestBox\":[16,16,56,64]", "\"largestBox\":[1,2]"),
                                   std::string("[1,2,3]"), std::string("")})
        EXPECT_FALSE(ParseEventLine(bad)) << bad;
}

TEST(EventLine, MotionSeenWhileDisarmedNeedsNoClipButOtherLinesDo)
{
    struct Case {
        const char* name;
        std::string kind;
        std::string clip;
        bool reads;
    };
    const Case cases[] = {
        {"disarmed, no clip", kDisarmedKind, "", true},
        {"disarmed with a clip name", kDisarmedKind, Event(3).clip, true},
        {"disarmed with an unsafe name", kDisarmedKind, "../Suvane.ini", false},
        {"another kind, no clip", "person", "", false},
        {"no kind, no clip", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecord e = Event(3);
        e.kind = c.kind;
        e.clip = c.clip;
        // With the picture's name gone, the clip and the kind alone decide whether the line is
        // read.
        e.picture.clear();
        const std::string line = FormatEventLine(e);
        size_t kinds = 0;   // the trigger has one of its own
        // Searching on from at + 1 finds the next match after the current one. An empty kind is
        // left out of the line, so the count is 1 without a kind and 2 with one.
        for (size_t at = line.find("\"kind\""); at != std::string::npos; at = line.find("\"kind\"", at + 1))
            ++kinds;
        EXPECT_EQ(kinds, c.kind.empty() ? 1u : 2u) << line;
        const auto back = ParseEventLine(line);
        ASSERT_EQ(back.has_value(), c.reads) << line;
        if (back)
            EXPECT_EQ(*back, e);
    }
}

TEST(EventLine, CameraLinesAreReadAsTheirKindAndSkippedByTheReadersOfMotionEvents)
{
    const int64_t at = 1766396400123;
    // Builds a camera record lasting awayMs from a fixed start. Only the camera-back kind keeps
    // the duration in awayMs; for the others it shows just as the distance between start and end,
    // so the record read back can equal the one written.
    auto record = [&](const char* kind, const char* camera, int64_t awayMs, const char* picture) {
        EventRecord r;
        r.kind = kind;
        r.camera = camera;
        r.startMs = at;
        r.awayMs = r.kind == kKindCameraBack ? awayMs : 0;   // the others last from start to end
        r.endMs = at + awayMs;
        r.picture = picture;
        return r;
    };
    // The names cover text outside ASCII, an empty name, and quotes with a line end, which must be
    // escaped for the record to stay on one line.
    const EventRecord good[] = {
        record(kKindCameraLost, "玄関", 0, ""),
        record(kKindCameraBack, "玄関", 12345, ""),
        record(kKindCameraBack, "name \"with\" quotes\nand a line end", 1, ""),
        record(kKindCameraCovered, "裏口", 7000, "2025-12-22-10-40-01-123.jpg"),
        record(kKindCameraMoved, "", 0, ""),
        [&] {   // a tamper's end: the time it lasted, without a picture
            EventRecord r = record(kKindCameraCovered, "裏口", 7000, "");
            r.ended = true;
            r.awayMs = 7000;
            return r;
        }(),
    };
    for (const EventRecord& r : good) {
        const std::string line = FormatEventLine(r);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The two readers part here: ParseEventLine refuses camera lines, so code that expects a
        // clip does not meet them, while ParseLogLine reads both sorts.
        EXPECT_FALSE(ParseEventLine(line)) << line;
        const auto back = ParseLogLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, r) << line;
        EXPECT_EQ(ParseLogLine(FormatEventLine(Event(1))), ParseEventLine(FormatEventLine(Event(1))))
            << "a motion event reads as before";
    }
    // An absence of 2000 ms is written in seconds as a plain 2, which is the text the replacements
    // below look for.
    const std::string back = FormatEventLine(record(kKindCameraBack, "玄関", 2000, ""));
    // Unlike the helper of the same name in the cut-line test, this one takes the line to change,
    // because it serves both the camera-back line and the end of a tamper.
    auto with = [](std::string s, const std::string& from, const std::string& to) {
        const size_t found = s.find(from);
        EXPECT_NE(found, std::string::npos) << from;
        return s.replace(found, from.size(), to);
    };
    for (const std::string& bad : {with(back, "\"away\":2", "\"away\":-2"), with(back, "\"away\":2", "\"away\":\"2\""),
                                   with(back, "\"away\":2,", ""), with(back, "\"camera\":\"玄関\"", "\"camera\":7"),
                                   with(back, "\"start\"", "\"begin\""), back.substr(0, back.size() - 2),
                                   with(back, "\"kind\"", "\"picture\":\"../x.jpg\",\"kind\"")})
        EXPECT_FALSE(ParseLogLine(bad)) << bad;
    // A tamper's start has no duration, its end one that is a number of seconds, not below 0.
    EventRecord coveredEnd = record(kKindCameraCovered, "裏口", 2500, "");
    coveredEnd.ended = true;
    coveredEnd.awayMs = 2500;
    const std::string ended = FormatEventLine(coveredEnd);
    EXPECT_NE(ended.find("\"duration\":2.5"), std::string::npos) << ended;
    EXPECT_EQ(FormatEventLine(record(kKindCameraCovered, "裏口", 0, "")).find("duration"), std::string::npos);
    for (const std::string& bad : {with(ended, "\"duration\":2.5", "\"duration\":-1"),
                                   with(ended, "\"duration\":2.5", "\"duration\":\"2.5\""),
                                   with(ended, "\"duration\":2.5", "\"duration\":null")})
        EXPECT_FALSE(ParseLogLine(bad)) << bad;
    // The text for an ended tamper says that the picture is back to normal and for how long it was
    // covered, with 2500 ms shown as 2.5 seconds.
    EXPECT_EQ(CameraEventText(coveredEnd), "カメラ「裏口」の映像が元に戻りました(2.5 秒間ふさがれていました)");
    // A camera's kind on a line shaped as a motion event is still no motion event.
    std::string motion = FormatEventLine(Event(1));
    // Position 1 is just after the opening brace, so the kind becomes the first field and the rest
    // of the motion event stays valid. The kind alone must make ParseEventLine refuse it.
    motion.insert(1, "\"kind\":\"camera-lost\",");
    EXPECT_FALSE(ParseEventLine(motion)) << motion;
    EXPECT_TRUE(ParseLogLine(motion)) << "the timeline still marks it";
}

// Only the last extension is replaced, so a.b.mp4 becomes a.b.jpg. A dot at the very start does
// not begin an extension, so .hidden gets .jpg added and keeps its name.
TEST(EventLine, PictureIsNamedLikeItsClip)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2025-12-22-10-40-01-123.avi", "2025-12-22-10-40-01-123.jpg"},
        {"00-00-03-082.mkv", "00-00-03-082.jpg"},
        {"a.b.mp4", "a.b.jpg"},
        {"noextension", "noextension.jpg"},
        {".hidden", ".hidden.jpg"},
    };
    for (const auto& [clip, picture] : cases)
        EXPECT_EQ(PictureNameForClip(clip), picture) << clip;
}

TEST(EventLog, AppendedLinesReadBackAndACutLineIsSkipped)
{
    TempFolder dir;
    std::string error;
    EXPECT_TRUE(ReadEventLog(dir.Log()).empty()) << "no log yet";
    ASSERT_TRUE(AppendEvent(dir.Log(), Event(0), error)) << error;
    ASSERT_TRUE(AppendEvent(dir.Log(), Event(1), error)) << error;
    // A crash in the middle of the third line, then the program runs on.
    const std::string third = FormatEventLine(Event(2));
    // Half a record without a line end is what a crash during a write leaves. The reader has to
    // skip it, and the next append must not join its own text to it.
    AppendRaw(dir.Log(), third.substr(0, third.size() / 2));
    EXPECT_EQ(ReadEventLog(dir.Log()), (std::vector<EventRecord>{Event(0), Event(1)}));
    ASSERT_TRUE(AppendEvent(dir.Log(), Event(3), error)) << error;
    // The cut line is ended before the next one, which stands on a line of its own.
    EXPECT_EQ(ReadEventLog(dir.Log()), (std::vector<EventRecord>{Event(0), Event(1), Event(3)}));
    const std::string text = ReadText(dir.Log());
    // Four line ends for three readable events: Event(0), Event(1), the cut line that was closed
    // late, and Event(3).
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.back(), '\n');
}

TEST(EventLog, RemovingAnEventKeepsEveryOtherLineAsItWas)
{
    TempFolder dir;
    std::string error;
    for (int n : {0, 1, 2})
        ASSERT_TRUE(AppendEvent(dir.Log(), Event(n), error)) << error;
    // A line the reader cannot parse stands between two events, so the removal has to copy lines
    // as they are; writing out only the parsed records would lose it.
    AppendRaw(dir.Log(), "not an event of ours\n");
    ASSERT_TRUE(AppendEvent(dir.Log(), Event(3), error)) << error;

    ASSERT_TRUE(RemoveEventFromLog(dir.Log(), Event(1).clip, error)) << error;
    EXPECT_EQ(ReadEventLog(dir.Log()), (std::vector<EventRecord>{Event(0), Event(2), Event(3)}));
    const std::string text = ReadText(dir.Log());
    EXPECT_NE(text.find("not an event of ours\n"), std::string::npos);
    EXPECT_EQ(text.find(Event(1).clip), std::string::npos);
    // Removing what is not there changes nothing; no temporary file is left behind.
    ASSERT_TRUE(RemoveEventFromLog(dir.Log(), "other.avi", error)) << error;
    EXPECT_EQ(ReadText(dir.Log()), text);
    // The log must be the only entry in the folder, so any helper file left beside it by the
    // rewrite would fail this count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    EXPECT_TRUE(RemoveEventFromLog(EventLogPath((dir.path / "none").string()), "x.avi", error)) << "no log";
}

// A removal rewrites the log while other threads append to it. If it read the old text, let an
// append in, and then put its own text in place, that append would be lost and fewer than 4 * 40 =
// 160 events would remain.
TEST(EventLog, AppendsRacingARemovalLoseNoLine)
{
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(AppendEvent(dir.Log(), Event(9), error));
    constexpr int kWriters = 4, kEach = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int k = 0; k < kEach; ++k) {
                EventRecord e = Event(0);
                e.clip = "w" + std::to_string(w) + "-" + std::to_string(k) + ".avi";
                std::string err;
                EXPECT_TRUE(AppendEvent(dir.Log(), e, err)) << err;
            }
        });
    std::thread remover([&] {
        std::string err;
        // The first removal has a line to take out. The twenty after it look for a clip that is
        // not there and keep removals going alongside the appends.
        EXPECT_TRUE(RemoveEventFromLog(dir.Log(), Event(9).clip, err)) << err;
        for (int k = 0; k < 20; ++k)
            EXPECT_TRUE(RemoveEventFromLog(dir.Log(), "absent.avi", err)) << err;
    });
    for (auto& t : writers)
        t.join();
    remover.join();
    const std::vector<EventRecord> events = ReadEventLog(dir.Log());
    EXPECT_EQ(events.size(), size_t{kWriters * kEach});
    for (const EventRecord& e : events)
        EXPECT_NE(e.clip, Event(9).clip);
}

TEST(EventLog, StorageLimitPrunesAnEventsClipPictureAndLineTogether)
{
    TempFolder dir;
    TempFolder outside;
    const std::string folder = dir.path.string();
    std::string error;
    // Six events with a clip of 1000 bytes and a picture of 500, the oldest picture's clip gone
    // already, a line the program cannot read, files of other names, and a link named as a
    // picture whose target is large.
    EventRecord orphan = Event(0);
    // The record keeps the times of Event(0), but its name is a minute older than the others. Only
    // the picture is put on disk, so an event whose clip is gone must still be found by its
    // picture.
    orphan.clip = "2025-12-22-10-39-00-000.avi";
    orphan.picture = PictureNameForClip(orphan.clip);
    dir.Put(orphan.picture, 500);
    ASSERT_TRUE(AppendEvent(dir.Log(), orphan, error)) << error;
    std::vector<EventRecord> events;
    for (int n = 1; n <= 6; ++n) {
        EventRecord e = Event(n);
        // Even events become .mkv, so both kinds of clip have to be counted and pruned. The cut
        // takes the four characters of ".avi".
        if (n % 2 == 0)
            e.clip = e.clip.substr(0, e.clip.size() - 4) + ".mkv";
        e.picture = PictureNameForClip(e.clip);
        dir.Put(e.clip, 1000);
        dir.Put(e.picture, 500);
        ASSERT_TRUE(AppendEvent(dir.Log(), e, error)) << error;
        events.push_back(e);
        if (n == 3)
            AppendRaw(dir.Log(), "not an event of ours\n");
    }
    dir.Put("notes.jpg", 5000);
    dir.Put("2025-12-22-10-40-01-123.jpg.txt", 5000);
    std::ofstream(outside.path / "big.jpg", std::ios::binary) << std::string(100000, 'b');
    // The link's name is older than any event's, so it would go first if links counted. Counting
    // its target's 100000 bytes would put the folder so far over the limit that all events would
    // go.
    fs::create_symlink(outside.path / "big.jpg", dir.path / "2025-12-22-10-38-00-000.jpg");

    // 9500 bytes of the folder's own and a clip of 1000 to come, within 7000: the orphaned
    // picture and the two oldest events go, each event's files together.
    const PrunedEvents pruned = PruneEventsOverLimit(folder, 7000, 1000);
    EXPECT_TRUE(pruned.logUpdated) << pruned.error;
    std::vector<std::string> deleted = FileNames(pruned.deleted);
    // Both lists are sorted because this test checks what was deleted and not in which order; the
    // tamper test below checks the order.
    std::sort(deleted.begin(), deleted.end());
    std::vector<std::string> expected = {orphan.picture, events[0].clip, events[0].picture, events[1].clip,
                                         events[1].picture};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deleted, expected);
    for (const std::string& name : expected)
        EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    EXPECT_EQ(ReadEventLog(dir.Log()), (std::vector<EventRecord>(events.begin() + 2, events.end())));
    EXPECT_NE(ReadText(dir.Log()).find("not an event of ours\n"), std::string::npos);
    for (const char* other : {"notes.jpg", "2025-12-22-10-40-01-123.jpg.txt"})
        EXPECT_TRUE(fs::exists(dir.path / other)) << other;
    EXPECT_TRUE(fs::is_symlink(dir.path / "2025-12-22-10-38-00-000.jpg"));
    EXPECT_EQ(fs::file_size(outside.path / "big.jpg"), 100000u);

    // Within the limit nothing goes, and the log is left as it is.
    const std::string before = ReadText(dir.Log());
    EXPECT_TRUE(PruneEventsOverLimit(folder, 7000, 1000).deleted.empty());
    // A limit of 0 means no limit: even with a gigabyte to come, nothing is deleted.
    EXPECT_TRUE(PruneEventsOverLimit(folder, 0, 1u << 30).deleted.empty());
    EXPECT_EQ(ReadText(dir.Log()), before);
}

TEST(EventLog, StorageLimitPrunesTamperPicturesAndTheCamerasOldLinesInTimeOrder)
{
    TempFolder dir;
    TempFolder outside;
    const std::string folder = dir.path.string();
    std::string error;
    std::vector<std::string> lines;   // the log as written, line by line
    // Keeps the text of each line beside the log, so the end of the test can compare the file byte
    // for byte. The numbers at the calls below are indexes into lines, so adding or moving a call
    // shifts those after it.
    auto append = [&](const EventRecord& r) {
        ASSERT_TRUE(AppendEvent(dir.Log(), r, error)) << error;
        lines.push_back(FormatEventLine(r));
    };
    // A start line has equal start and end times. The line that closes it repeats the same startMs
    // with a later end, and that shared start is what shows the two belong together.
    auto camera = [](const char* kind, int64_t startMs, int64_t endMs, const std::string& picture, bool ended) {
        EventRecord r;
        r.kind = kind;
        r.camera = "玄関";
        r.startMs = startMs;
        r.endMs = endMs;
        r.picture = picture;
        r.ended = ended;
        r.awayMs = endMs - startMs;
        return r;
    };
    // Four events of 1500 bytes, a camera covered between the first two and one turned after the
    // third (pictures of 800 bytes, start and end lines), a camera lost and back before all and
    // after the third, a tamper whose picture could not be written before all.
    const int64_t t1 = Event(1).startMs, t3 = Event(3).startMs;
    append(camera(kKindCameraLost, t1 - 5000, t1 - 5000, "", false));            // 0
    append(camera(kKindCameraCovered, t1 - 4000, t1 - 4000, "", false));         // 1
    append(camera(kKindCameraCovered, t1 - 4000, t1 - 2000, "", true));          // 2
    append(camera(kKindCameraBack, t1 - 5000, t1 - 1000, "", false));            // 3
    for (int n = 1; n <= 4; ++n) {
        const EventRecord e = Event(n);
        dir.Put(e.clip, 1000);
        dir.Put(e.picture, 500);
        append(e);                                                               // 4, 7, 8, 11
        if (n == 1) {
            const std::string covered = "camera-covered-2025-12-22-10-40-01-500.jpg";
            dir.Put(covered, 800);
            append(camera(kKindCameraCovered, t1 + 1000, t1 + 1000, covered, false));   // 5
            append(camera(kKindCameraCovered, t1 + 1000, t1 + 9000, "", true));        // 6
        }
        if (n == 3) {
            const std::string moved = "camera-moved-2025-12-22-10-40-03-500.jpg";
            dir.Put(moved, 800);
            append(camera(kKindCameraMoved, t3 + 1000, t3 + 1000, moved, false));   // 9
            append(camera(kKindCameraLost, t3 + 2000, t3 + 2000, "", false));       // 10
        }
    }
    append(camera(kKindCameraMoved, t3 + 1000, t3 + 30000, "", true));          // 12
    append(camera(kKindCameraBack, t3 + 2000, t3 + 40000, "", false));          // 13
    // Names the program never gives, and a link named as a tamper picture.
    const std::vector<std::string> others = {"camera-covered-notes.jpg", "camera-lost-2025-12-22-10-38-00-000.jpg",
                                             "camera-covered-2025-12-22-10-38-00-000.jpg.txt",
                                             "xcamera-moved-2025-12-22-10-37-00-000.jpg",
                                             "camera-moved-2025-12-22-10-37-00-00.jpg"};
    for (const std::string& name : others)
        dir.Put(name, 5000);
    std::ofstream(outside.path / "big.jpg", std::ios::binary) << std::string(100000, 'b');
    fs::create_symlink(outside.path / "big.jpg", dir.path / "camera-moved-2025-12-22-10-36-00-000.jpg");

    // 7600 bytes and a clip of 1000 to come, within 5000: the first event, the covered camera's
    // picture and the second event go, oldest first.
    const PrunedEvents pruned = PruneEventsOverLimit(folder, 5000, 1000);
    EXPECT_TRUE(pruned.logUpdated) << pruned.error;
    const std::vector<std::string> deleted = FileNames(pruned.deleted);
    const std::vector<std::string> expected = {Event(1).clip, Event(1).picture,
                                               "camera-covered-2025-12-22-10-40-01-500.jpg", Event(2).clip,
                                               Event(2).picture};
    // Compared unsorted on purpose: the deletions must come oldest first, with a clip before its
    // own picture.
    EXPECT_EQ(deleted, expected);
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(dir.path / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir.path / "camera-moved-2025-12-22-10-36-00-000.jpg"));
    EXPECT_EQ(fs::file_size(outside.path / "big.jpg"), 100000u);
    EXPECT_TRUE(fs::exists(dir.path / "camera-moved-2025-12-22-10-40-03-500.jpg"));

    // The lines of what went, the covered camera's end with its start and the camera's older
    // lines with the log's oldest part; the turned camera's start and end stay together, and so
    // do the later loss and return.
    std::string left;
    for (size_t i : {8, 9, 10, 11, 12, 13})
        left += lines[i] + '\n';
    EXPECT_EQ(ReadText(dir.Log()), left);
}

TEST(EventLog, AppendsRacingAPruneLoseNoLine)
{
    TempFolder dir;
    std::string error;
    constexpr int kOld = 30, kWriters = 3, kEach = 40;
    for (int n = 0; n < kOld; ++n) {
        EventRecord e = Event(0);
        // The padding keeps the seconds at two digits, so the names run from 00 to 29 and are
        // valid clip names. Raising kOld above 60 would make seconds that do not exist.
        e.clip = "2025-12-22-09-00-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "-000.avi";
        e.picture = PictureNameForClip(e.clip);
        std::ofstream(dir.path / e.clip, std::ios::binary) << std::string(100, 'c');
        ASSERT_TRUE(AppendEvent(dir.Log(), e, error)) << error;
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int k = 0; k < kEach; ++k) {
                EventRecord e = Event(0);
                // These clips are never put on disk, so they add nothing to the folder's size and
                // each prune's sum stays exact while the writers run. Their lines must survive
                // although no file matches them.
                e.clip = "w" + std::to_string(w) + "-" + std::to_string(k) + ".avi";
                std::string err;
                EXPECT_TRUE(AppendEvent(dir.Log(), e, err)) << err;
            }
        });
    // One old clip pruned at a time, as each new recording makes room.
    for (int n = kOld; n > 0; --n) {
        // Each round is over by exactly one clip. With n = 30 the folder holds 3000 bytes, 100 are
        // to come and the limit is 3000, so one clip goes. The last round has a limit of 100,
        // which keeps it clear of 0, the value that turns the limit off.
        const PrunedEvents pruned = PruneEventsOverLimit(dir.path.string(), uint64_t(n - 1) * 100 + 100, 100);
        EXPECT_TRUE(pruned.logUpdated) << pruned.error;
        // One name and not two: the old events name a picture in their lines, but none was written
        // to disk, so only the clip is reported.
        EXPECT_EQ(pruned.deleted.size(), 1u);
    }
    for (auto& t : writers)
        t.join();
    const std::vector<EventRecord> left = ReadEventLog(dir.Log());
    EXPECT_EQ(left.size(), size_t{kWriters * kEach});
    for (const EventRecord& e : left)
        EXPECT_EQ(e.clip[0], 'w') << e.clip;
    const std::string text = ReadText(dir.Log());
    // 3 * 40 = 120 line ends for 120 events shows that no torn or empty line was left between
    // them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kEach) << "whole lines only";
}

TEST(EventLog, WholeFileReplacesTheOldOneOrNothing)
{
    TempFolder dir;
    const std::string path = (dir.path / "a.jpg").string();
    std::string error;
    ASSERT_TRUE(WriteFileWhole(path, "first", error)) << error;
    ASSERT_TRUE(WriteFileWhole(path, "second", error)) << error;
    EXPECT_EQ(ReadText(path), "second");
    // The parent folder does not exist and is not created: the write fails, and the error names
    // the path.
    EXPECT_FALSE(WriteFileWhole((dir.path / "missing" / "a.jpg").string(), "x", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

DetectedObject Object(int cells, RECT box)
{
    DetectedObject o{};
    o.nCells = cells;
    o.rcBox = box;
    return o;
}

// The peaks come from different passes on purpose: the highest rate, 15, from the second, the most
// objects, 3, from the third, and the largest box from the second. A tracker that copied all its
// figures from one pass would fail.
TEST(EventTracker, PeaksLargestBoxAndTheBusiestPass)
{
    EventTracker t;
    EventStart start;
    start.startMs = 5000;
    start.tick = 0xFFFFF000u;   // the tick count wraps during the event
    start.lengthMs = 3000;
    start.clip = "c.avi";
    start.trigger = EventTrigger::MovingRate;
    start.threshold = 10;
    t.Begin(start);
    const DetectedObject pass1[] = {Object(4, {0, 0, 8, 8}), Object(9, {8, 8, 40, 40})};
    const DetectedObject pass2[] = {Object(12, {16, 16, 48, 48})};
    const DetectedObject pass3[] = {Object(3, {0, 0, 8, 8}), Object(2, {0, 0, 4, 4}), Object(1, {1, 1, 2, 2})};
    struct Pass {
        int32_t cells, rate;
        const DetectedObject* objects;
        int32_t count;
        bool busiest;
    };
    // The last column is what TakePass returns: true when the cells exceed those of each earlier
    // pass in the event. 13 is the first, 12 is fewer, 20 is more, and a second 20 is only equal
    // and gives false. The rate plays no part, since the pass with the highest rate is not the
    // busiest.
    const Pass passes[] = {{13, 11, pass1, 2, true}, {12, 15, pass2, 1, false}, {20, 9, pass3, 3, true},
                           {20, 9, nullptr, 0, false}, {0, 0, nullptr, 0, false}};
    for (const Pass& p : passes)
        EXPECT_EQ(t.TakePass(p.cells, p.rate, p.objects, p.count, 320, 240), p.busiest) << p.cells;
    EXPECT_FALSE(t.EndsBy(start.tick + 2999));
    EXPECT_TRUE(t.EndsBy(start.tick + 3000));
    // A clip extended while moving: the event ends with it, and never earlier than before.
    t.Extend(start.tick + 2500, 3000);
    // The extension moves the end to 2500 + 3000 = 5500 ticks after the start. The start lies 4096
    // ticks before the counter wraps, so that end is the small number 1404. It has to be compared
    // by difference, as a plain comparison would take it for long past.
    EXPECT_FALSE(t.EndsBy(start.tick + 5499));
    EXPECT_TRUE(t.EndsBy(start.tick + 5500));
    // This would end the event at 2600 + 100 = 2700 ticks, before the 5500 already set, so it
    // changes nothing.
    t.Extend(start.tick + 2600, 100);
    EXPECT_FALSE(t.EndsBy(start.tick + 5499));
    // The second argument says whether a picture exists. With true the record names it after the
    // clip, c.avi giving c.jpg; with false the name stays empty.
    const EventRecord e = t.Finish(8123, true);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(e.startMs, 5000);
    EXPECT_EQ(e.endMs, 8123);
    EXPECT_EQ(e.peakObjects, 3);
    EXPECT_EQ(e.peakRate, 15);
    EXPECT_TRUE(e.hasBox);
    EXPECT_EQ(e.largestBox, (RECT{16, 16, 48, 48}));
    EXPECT_EQ(e.trigger, EventTrigger::MovingRate);
    EXPECT_EQ(e.threshold, 10);
    EXPECT_EQ(e.picture, "c.jpg");

    // An event that saw no object has no box; without a picture none is named.
    t.Begin(start);
    // The same tracker is used again after Begin, so this also shows that the peaks and the box of
    // the last event are not carried over.
    t.TakePass(0, 0, nullptr, 0, 320, 240);
    const EventRecord quiet = t.Finish(6000, false);
    EXPECT_FALSE(quiet.hasBox);
    EXPECT_EQ(quiet.peakObjects, 0);
    EXPECT_EQ(quiet.picture, "");
    EXPECT_FALSE(t.TakePass(5, 5, nullptr, 0, 320, 240)) << "no event, nothing taken";
}

// Objects below MinObjectCells are neither counted nor framed in the picture: nor in the event.
// The frame of an object is drawn a pixel past its last cell, which the log keeps in the picture.
TEST(EventTracker, OnlyCountedObjectsAndBoxesWithinThePicture)
{
    // Objects of 3, 40 and 12 cells, so the smallest size counted decides how many remain: all
    // three at 1, two at 10, one at 13 and none at 41.
    const DetectedObject pass[] = {Object(3, {0, 0, 17, 17}), Object(40, {712, 520, 769, 577}),
                                   Object(12, {100, 100, 150, 140})};
    struct Case {
        int32_t minCells;
        int32_t width, height;
        int32_t peakObjects;
        bool hasBox;
        RECT box;
    };
    // The box is cut to the picture on each side separately: 769 by 577 becomes 768 by 576 in the
    // second size, and 720 by 540 in the smallest. With no object left there is no box to cut.
    const Case cases[] = {
        {1, 768, 576, 3, true, {712, 520, 768, 576}},
        {10, 768, 576, 2, true, {712, 520, 768, 576}},
        {41, 768, 576, 0, false, {}},
        {1, 1000, 1000, 3, true, {712, 520, 769, 577}},   // a larger picture holds the box as it is
        {13, 720, 540, 1, true, {712, 520, 720, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minCells);
        EventTracker t;
        EventStart start;
        start.clip = "c.avi";
        start.minObjectCells = c.minCells;
        t.Begin(start);
        t.TakePass(30, 5, pass, 3, c.width, c.height);
        const EventRecord e = t.Finish(1, false);
        EXPECT_EQ(e.peakObjects, c.peakObjects);
        // The rate belongs to the whole pass, so it stays 5 even where no object is large enough
        // to count.
        EXPECT_EQ(e.peakRate, 5);
        ASSERT_EQ(e.hasBox, c.hasBox);
        if (c.hasBox)
            EXPECT_EQ(e.largestBox, c.box);
    }
}

TEST(EventTracker, StartTakesTriggerThresholdAndLengthFromTheSettings)
{
    struct Case {
        int32_t method, objects, rate, captureSeconds, minCells;
        EventTrigger trigger;
        int32_t threshold;
        uint32_t lengthMs;
    };
    // The method picks the trigger and which of the two thresholds goes with it: 0 takes the
    // object count, 1 the rate. Seconds become milliseconds, so 1000 gives 1000000. A negative
    // length becomes 0, since the result is unsigned and -5 would otherwise turn into a huge
    // duration.
    const Case cases[] = {
        {0, 2, 30, 3, 1, EventTrigger::ObjectCount, 2, 3000},
        {1, 2, 30, 1000, 1000, EventTrigger::MovingRate, 30, 1000000},
        {0, 1, 10, -5, 4, EventTrigger::ObjectCount, 1, 0},   // a hand-edited length below 0
    };
    struct Record : DetectionRecord {};
    for (const Case& c : cases) {
        Record app;
        app.m_nAutoCaptMethod = c.method;
        app.m_nThresholdObjectNumber = c.objects;
        app.m_nThresholdRate = c.rate;
        app.m_nCaptureTime = c.captureSeconds;
        app.m_nMinObjectCells = c.minCells;
        // The clock time and the tick are different numbers here, so mixing up the two arguments
        // would show.
        const EventStart start = EventStartOf(app, 1234, 99, "c.avi");
        EXPECT_EQ(start.startMs, 1234);
        EXPECT_EQ(start.tick, 99u);
        EXPECT_EQ(start.clip, "c.avi");
        EXPECT_EQ(start.trigger, c.trigger) << c.method;
        EXPECT_EQ(start.threshold, c.threshold) << c.method;
        EXPECT_EQ(start.lengthMs, c.lengthMs) << c.captureSeconds;
        EXPECT_EQ(start.minObjectCells, c.minCells);
    }
}

}  // namespace
