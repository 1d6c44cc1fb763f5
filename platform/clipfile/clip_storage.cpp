/*
 * Recognises clip and picture names in a recording folder, groups the matching files into events
 * and frees room by deleting the oldest. The name tests decide what counts, and KindOfClipPath
 * then drops whatever is not the folder's own file. DeleteOldestClipsOverLimit works through the
 * list from ListStoredEvents and relies on its oldest-first order. The folder is read afresh on
 * each call; the one state kept between calls is FreeSpaceFloor's low flag, which turns successive
 * readings into single change reports.
 */
#include "clip_storage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "clip_file.h"

namespace fs = std::filesystem;

bool IsAutomaticClipName(std::string_view name)
{
    // "2010-01-05-09-03-07-045.avi": seven groups of digits, six dashes, one extension.
    constexpr std::string_view kShape = "dddd-dd-dd-dd-dd-dd-ddd";
    // The shape has 23 characters and either extension 4, so only names of 27 pass; this also
    // keeps name[i] and the substr below in range.
    if (name.size() != kShape.size() + 4)
        return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char holding a UTF-8 byte can
        // be, hence the cast.
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (kShape[i] == 'd' ? !digit : name[i] != '-')
            return false;
    }
    const std::string_view ext = name.substr(kShape.size());
    return ext == ".avi" || ext == ".mkv";
}

std::vector<StoredClip> ListAutomaticClips(const std::string& folder, ClipNameTest isClip)
{
    std::vector<StoredClip> clips;
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    // The error_code forms do not throw: a folder that cannot be opened gives an empty list, and
    // an error midway ends the listing with what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isClip(name))
            continue;
        // A link (whatever it points at), a file with another name elsewhere or anything but a
        // regular file is not the folder's own: neither counted nor deleted.
        struct stat st {};
        if (KindOfClipPath(it->path().string(), &st) == ClipFileKind::Own)
            clips.push_back({it->path().string(), name, static_cast<uint64_t>(st.st_size)});
    }
    std::sort(clips.begin(), clips.end(), [](const StoredClip& a, const StoredClip& b) { return a.name < b.name; });
    return clips;
}

bool IsClipPictureName(std::string_view name, ClipNameTest isClip)
{
    const std::string_view ext = kClipPictureExtension;
    if (name.size() <= ext.size() || name.substr(name.size() - ext.size()) != ext)
        return false;
    // isClip judges whole clip names, so the picture's name is tried with each clip extension in
    // place of its own.
    const std::string stem(name.substr(0, name.size() - ext.size()));
    return isClip(stem + ".avi") || isClip(stem + ".mkv");
}

namespace {

// The length of the tamper picture's kind before its time; 0 for any other name.
size_t TamperPrefixLength(std::string_view name)
{
    for (std::string_view prefix : kTamperPicturePrefixes)
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
            return prefix.size();
    return 0;
}

}  // namespace

bool IsTamperPictureName(std::string_view name, ClipNameTest isClip)
{
    const size_t prefix = TamperPrefixLength(name);
    // For "camera-moved-2027-01-03-09-41-31-045.jpg" the prefix is 13 long, and the rest must pass
    // as a clip's picture.
    return prefix > 0 && IsClipPictureName(name.substr(prefix), isClip);
}

std::vector<StoredEvent> ListStoredEvents(const std::string& folder, ClipNameTest isClip)
{
    std::map<std::string, StoredEvent> byStem;
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool tamper = IsTamperPictureName(name, isClip);
        if (!tamper && !isClip(name) && !IsClipPictureName(name, isClip))
            continue;
        struct stat st {};
        if (KindOfClipPath(it->path().string(), &st) != ClipFileKind::Own)
            continue;   // as for clips: a link or another name of a file is not the folder's own
        // A clip and its picture differ only in extension and so meet under one stem. A tamper
        // picture's stem keeps its prefix, so it stays a separate event even at a clip's exact
        // time.
        const std::string stem = name.substr(0, name.rfind('.'));
        StoredEvent& e = byStem[stem];
        e.stem = stem;
        e.time = stem.substr(tamper ? TamperPrefixLength(name) : 0);
        e.files.push_back({it->path().string(), name, static_cast<uint64_t>(st.st_size)});
        e.bytes += static_cast<uint64_t>(st.st_size);
    }
    std::vector<StoredEvent> events;
    events.reserve(byStem.size());
    for (auto& [stem, e] : byStem) {
        std::sort(e.files.begin(), e.files.end(), [](const StoredClip& a, const StoredClip& b) { return a.name < b.name; });
        events.push_back(std::move(e));
    }
    // The names' times sort as times do.
    std::stable_sort(events.begin(), events.end(),
                     [](const StoredEvent& a, const StoredEvent& b) { return a.time < b.time; });
    return events;
}

std::vector<std::string> DeleteOldestClipsOverLimit(const std::string& folder, uint64_t limitBytes,
                                                    uint64_t incomingBytes, const std::string& keep,
                                                    ClipNameTest isClip)
{
    std::vector<std::string> deleted;
    if (limitBytes == 0)
        return deleted;
    const std::vector<StoredEvent> events = ListStoredEvents(folder, isClip);
    uint64_t total = incomingBytes;
    for (const StoredEvent& e : events)
        total += e.bytes;
    std::error_code ec;
    const fs::path kept = keep.empty() ? fs::path() : fs::weakly_canonical(keep, ec);
    for (const StoredEvent& e : events) {
        // Tested between events, never within one. With a limit of 100, 30 incoming and events of
        // 40, 50 and 20, the total is 140; deleting the first gives 100, which fits, and the rest
        // stay.
        if (total <= limitBytes)
            break;
        // Both sides are canonical, so a different spelling of the same path still matches. The
        // kept event's bytes remain in the total, so newer events may go in its place.
        if (!keep.empty() && std::any_of(e.files.begin(), e.files.end(), [&](const StoredClip& f) {
                return fs::weakly_canonical(f.path, ec) == kept;
            }))
            continue;
        for (const StoredClip& f : e.files) {
            // Looked at again just before: unlink removes a name, never what a link points at.
            if (KindOfClipPath(f.path) == ClipFileKind::Own && unlink(f.path.c_str()) == 0) {
                // Only a successful unlink lowers the total; after a failure the loop goes on to
                // later events for the room.
                total -= f.bytes;
                deleted.push_back(f.path);
            }
        }
    }
    return deleted;
}

std::optional<uint64_t> FreeBytesOnDisk(const std::string& folder)
{
    struct statvfs st {};
    if (statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes; both are widened so that the product is computed
    // in 64 bits.
    return uint64_t{st.f_bavail} * uint64_t{st.f_frsize};
}

FreeSpaceFloor::Verdict FreeSpaceFloor::Check(const std::string& folder, uint64_t floorBytes)
{
    const std::optional<uint64_t> free = floorBytes > 0 && m_probe ? m_probe(folder) : std::nullopt;
    // An unknown reading, or a floor of 0, counts as not low.
    const bool low = free && *free < floorBytes;
    Verdict v;
    v.allowed = !low;
    // With a floor of 100, readings of 120, 90, 80 and 100 give None, WentLow, None and Recovered.
    if (low != m_low)
        v.change = low ? Change::WentLow : Change::Recovered;
    m_low = low;
    return v;
}

bool IsReplayClipName(std::string_view name)
{
    constexpr std::string_view kShape = "dd-dd-dd-ddd";
    if (name.size() != kShape.size() + 4)
        return false;
    for (size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != '-')
            return false;
    return name.substr(kShape.size()) == ".avi" || name.substr(kShape.size()) == ".mkv";
}
