/*
 * Turns the event log of a camera's folder into marks sorted by start and finds them again by
 * time. On the log reader's thread TimelineLoader makes a mark of each line, and Deliver passes
 * them on in batches; TimelineRow::Apply merges these, and Near, At and EventOf search the result.
 * The clips of the first batch are looked for later, and the missing ones follow as offsets in a
 * batch without marks. The last functions keep the profile's list of folders, compared by absolute
 * path.
 */
#include "timeline_marks.h"

#include <sys/stat.h>

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "event_log.h"
#include "profile_file.h"

namespace {

struct KindName {
    MarkKind kind;
    const char* name;
};
// MarkKindName gives the first entry of a kind, so the plain names must stay ahead of the camera's
// lines: "camera-covered" is read as Tamper, and Tamper is named "tamper".
constexpr KindName kKindNames[] = {
    {MarkKind::Motion, "motion"},          {MarkKind::Person, "person"}, {MarkKind::Object, "object"},
    {MarkKind::CameraLost, "camera-lost"}, {MarkKind::Tamper, "tamper"},
    {MarkKind::Disarmed, "disarmed"},
    // The lines of a camera's health: its return spans the time it was away.
    {MarkKind::CameraLost, "camera-back"}, {MarkKind::Tamper, "camera-covered"}, {MarkKind::Tamper, "camera-moved"},
};

}  // namespace

MarkKind MarkKindOf(std::string_view name)
{
    for (const KindName& k : kKindNames)
        if (name == k.name)
            return k.kind;
    return MarkKind::Motion;
}

const char* MarkKindName(MarkKind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "motion";
}

std::optional<TimelineEvent> ParseTimelineLine(const std::string& line)
{
    std::optional<EventRecord> record = ParseLogLine(line);
    if (!record)
        return std::nullopt;
    // The line's own "kind" (not its trigger's), when it is a text: a camera's, "person", ...
    const MarkKind kind = MarkKindOf(record->kind);
    return TimelineEvent{std::move(*record), kind};
}

bool IsClipFile(const std::string& path)
{
    struct stat st {};
    // A path that cannot be looked at, for want of a permission say, counts as no clip just like
    // one that is not there.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TimelineRow::Apply(TimelineBatch batch)
{
    // The offset settles equal starts, so events of the same millisecond keep the order of their
    // lines in the log.
    const auto byStart = [](const TimelineMark& a, const TimelineMark& b) {
        return a.startMs < b.startMs || (a.startMs == b.startMs && a.offset < b.offset);
    };
    // Cleared before anything else is applied: the file, offsets and marks of this batch belong to
    // the log read anew.
    if (batch.reset) {
        m_marks.clear();
        m_longest = 0;
    }
    m_file = std::move(batch.file);
    m_problem = std::move(batch.problem);
    m_folderMissing = batch.folderMissing;
    m_complete = batch.complete;
    if (!batch.clipsMissing.empty()) {
        // Sorted once, so that a single pass over the marks can look each offset up. This reaches
        // only marks already in the row; those of this batch are added further down.
        std::sort(batch.clipsMissing.begin(), batch.clipsMissing.end());
        for (TimelineMark& m : m_marks)
            if (std::binary_search(batch.clipsMissing.begin(), batch.clipsMissing.end(), m.offset))
                m.clipMissing = true;
    }
    if (batch.marks.empty())
        return;
    std::sort(batch.marks.begin(), batch.marks.end(), byStart);
    // It only grows until a reset. Near is right only while no mark in the row is longer than
    // this.
    for (const TimelineMark& m : batch.marks)
        m_longest = std::max(m_longest, m.endMs - m.startMs);
    // Events appended to the log usually start after all the others and need no merge. With starts
    // 100 and 500 in the row, a batch of 300 and 700 does: 300 comes before 500.
    const bool after = m_marks.empty() || !byStart(batch.marks.front(), m_marks.back());
    // Kept as an index, since the insertion may move the marks and make iterators taken before it
    // invalid.
    const auto middle = static_cast<std::ptrdiff_t>(m_marks.size());
    m_marks.insert(m_marks.end(), batch.marks.begin(), batch.marks.end());
    if (!after)
        std::inplace_merge(m_marks.begin(), m_marks.begin() + middle, m_marks.end(), byStart);
}

std::span<const TimelineMark> TimelineRow::Near(int64_t fromMs, int64_t toMs) const
{
    // The marks are sorted by start, not by end, so the search goes back by the longest length.
    // With a longest of 60000 and fromMs 100000 it begins at start 40000: a mark starting at 39999
    // ends at 99999 at the latest. Marks in the span may still have ended before fromMs.
    const auto first = std::lower_bound(m_marks.begin(), m_marks.end(), fromMs - m_longest,
                                        [](const TimelineMark& m, int64_t t) { return m.startMs < t; });
    const auto last = std::lower_bound(first, m_marks.end(), toMs,
                                       [](const TimelineMark& m, int64_t t) { return m.startMs < t; });
    return {first, last};
}

// The pointer returned goes into m_marks, as Near's span does, and holds only until the next
// Apply.
const TimelineMark* TimelineRow::At(int64_t atMs, int64_t slopMs) const
{
    const TimelineMark* best = nullptr;
    int64_t bestDistance = 0;
    // Near leaves out marks that start at its end, so one is added to take in a mark starting
    // exactly slopMs after atMs.
    for (const TimelineMark& m : Near(atMs - slopMs, atMs + slopMs + 1)) {
        // Zero inside the mark, otherwise the way to its nearer end. For a mark from 1000 to 3000,
        // atMs 3200 gives 200, which a slop of 250 accepts and one of 100 does not.
        const int64_t distance = atMs < m.startMs ? m.startMs - atMs : (atMs > m.endMs ? atMs - m.endMs : 0);
        if (distance > slopMs)
            continue;
        // Inside several: the one that began last (the shorter one drawn over a long one).
        if (!best || distance < bestDistance || (distance == bestDistance && m.startMs >= best->startMs)) {
            best = &m;
            bestDistance = distance;
        }
    }
    return best;
}

std::optional<TimelineEvent> TimelineRow::EventOf(const TimelineMark& mark) const
{
    if (!m_file)
        return std::nullopt;
    const std::optional<std::string> line = m_file->ReadLine(mark.offset);
    return line ? ParseTimelineLine(*line) : std::nullopt;
}

void TimelineRow::SetClipMissing(uint64_t offset, bool missing)
{
    for (TimelineMark& m : m_marks)
        if (m.offset == offset)
            m.clipMissing = missing;
}

TimelineLoader::TimelineLoader(std::string folder, int64_t firstFromMs, std::function<void(TimelineBatch)> deliver)
    : m_folder(std::move(folder)), m_deliver(std::move(deliver))
{
    // Each line is parsed once, by the scan, and its mark made from that parse; only its clip
    // is looked for.
    // The clips of the first batch are looked for after it (SendClipChecks): with many cameras
    // of many clips, the looks would keep the day shown waiting.
    auto marker = [this](const EventRecord& event, uint64_t offset) -> std::optional<TimelineMark> {
        TimelineMark mark;
        mark.startMs = event.startMs;
        // An end before the start is raised to it, so no mark has a negative length in the
        // searches.
        mark.endMs = std::max(event.endMs, event.startMs);
        mark.offset = offset;
        mark.kind = MarkKindOf(event.kind);
        // A camera's line or motion while disarmed without a clip has none to miss.
        if (!(!event.kind.empty() && event.clip.empty())) {
            // Reached also by a line with neither kind nor clip: only a line that names its kind
            // is excused from having a clip.
            std::string path = PathInFolder(m_folder, event.clip);
            if (m_checkLater)
                m_unchecked.push_back({offset, std::move(path)});
            else
                mark.clipMissing = !IsClipFile(path);
        }
        return mark;
    };
    m_reader = std::make_unique<EventLogReader>([this](EventLogUpdate update) { Deliver(std::move(update)); }, true,
                                                std::move(marker));
    // Resetting m_reader makes it null before the reader is destroyed, while the reader's thread
    // may still be in Deliver. That thread therefore uses this plain pointer.
    m_readerOfThread = m_reader.get();
    // The day is given before the path, so it is already set when the reader learns which log to
    // read.
    m_reader->ReadBackTo(firstFromMs);
    m_generation = m_reader->SetPath(EventLogPath(m_folder));
}

// The reader goes first, by hand: m_unchecked and m_last are declared after it and would otherwise
// be destroyed while its thread could still use them.
TimelineLoader::~TimelineLoader() { m_reader.reset(); }

void TimelineLoader::Poke() { m_reader->Poke(); }

void TimelineLoader::ReadBackTo(int64_t fromMs) { m_reader->ReadBackTo(fromMs); }

void TimelineLoader::Deliver(EventLogUpdate update)
{
    TimelineBatch batch = Convert(std::move(update));
    if (m_checkLater) {
        // From here on the marker looks for each clip itself as it reads the line.
        m_checkLater = false;
        m_checksPending = !m_unchecked.empty();
        if (m_checksPending)
            m_readerOfThread->AfterReadingBack([this] { SendClipChecks(); });
    } else if (batch.reset && m_checksPending) {
        // The offsets of the marks still to be looked at mean nothing in the log read anew.
        m_checksPending = false;
        m_unchecked = {};
    }
    m_last.generation = batch.generation;
    m_last.file = batch.file;
    m_last.problem = batch.problem;
    m_last.folderMissing = batch.folderMissing;
    // Kept as the reader told it, before the batch's own flag is lowered below, so that
    // SendClipChecks can later tell the true state.
    m_last.complete = batch.complete;
    // Not complete while marks of it may still turn out to miss their clip.
    if (m_checksPending)
        batch.complete = false;
    m_deliver(std::move(batch));
}

void TimelineLoader::SendClipChecks()
{
    // A reset since then has dropped the checks.
    if (!m_checksPending)
        return;
    // The copy has reset false and no marks, so the row keeps what it has. It is sent even when no
    // clip is missing, since it also brings the complete flag held back until now.
    TimelineBatch batch = m_last;
    for (const Unchecked& u : m_unchecked)
        if (!IsClipFile(u.path))
            batch.clipsMissing.push_back(u.offset);
    m_checksPending = false;
    m_unchecked = {};
    m_deliver(std::move(batch));
}

TimelineBatch TimelineLoader::Convert(EventLogUpdate update) const
{
    TimelineBatch batch;
    batch.generation = update.generation;
    batch.reset = update.reset;
    batch.problem = std::move(update.problem);
    batch.complete = update.complete;
    struct stat st {};
    batch.folderMissing = ::stat(m_folder.empty() ? "." : m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
    batch.file = update.file;
    if (!update.file)
        return batch;
    batch.marks = std::move(update.appendedMarks);
    // The order of the two does not matter here, because Apply sorts the batch.
    batch.marks.insert(batch.marks.end(), update.olderMarks.begin(), update.olderMarks.end());
    return batch;
}

std::vector<std::string> ReadTimelineFolders(const ProfileFile& profile)
{
    std::vector<std::string> out;
    // Count can be edited by hand: -3 gives no folders and 500 gives 64.
    const int count = std::clamp(profile.GetInt(kTimelineSection, "Count", 0), 0, kMaxTimelineFolders);
    for (int k = 0; k < count; ++k) {
        const std::string folder = profile.GetString(kTimelineSection, "Folder" + std::to_string(k), std::string_view());
        if (folder.empty())
            continue;
        // Two spellings of one folder count once; the first is kept as it was written.
        const std::string key = TimelineFolderKey(folder);
        if (std::none_of(out.begin(), out.end(), [&](const std::string& f) { return TimelineFolderKey(f) == key; }))
            out.push_back(folder);
    }
    return out;
}

bool WriteTimelineFolders(const ProfileFile& profile, const std::vector<std::string>& folders)
{
    const int count = std::min<int>(static_cast<int>(folders.size()), kMaxTimelineFolders);
    bool ok = profile.WriteInt(kTimelineSection, "Count", count);
    // The write stands before "&& ok", so the remaining folders are still written after one has
    // failed.
    for (int k = 0; k < count; ++k)
        ok = profile.WriteString(kTimelineSection, "Folder" + std::to_string(k), std::string_view(folders[k])) && ok;
    return ok;
}

std::string TimelineFolderKey(const std::string& folder)
{
    // Links are not resolved: a link and the folder it points to have different keys. "/a/b/../c/"
    // becomes "/a/c".
    const QString path = QString::fromUtf8(folder.empty() ? "." : folder.c_str());
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString();
}

bool AddOwnFolder(std::vector<std::string>& folders, const std::string& own)
{
    const std::string key = TimelineFolderKey(own);
    if (std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return TimelineFolderKey(f) == key; }))
        return false;
    // The key goes in rather than own, so the entry does not depend on the current directory.
    folders.insert(folders.begin(), key);
    return true;
}
