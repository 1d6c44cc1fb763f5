// The storage limit of the automatic-recording folder and the free-space floor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>

#include "avi_probe.h"
#include "clip_storage.h"

namespace fs = std::filesystem;

namespace {

void MakeFile(const std::string& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// Directory iteration has no defined order, so the names go into a set for comparison. Folders,
// links and pipes are included, so a check on the whole set notices if one of them vanishes.
std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(ClipStorageTest, ClipNamesAreTheAutomaticRecordingsOnly)
{
    // Each rejected stamped name differs from an accepted one in one respect: a further suffix,
    // another extension, two or four digits of milliseconds, an underscore for a dash, or a letter
    // for a digit.
    const struct {
        const char* name;
        bool clip;
    } cases[] = {
        {"2010-01-05-09-03-07-045.avi", true},
        {"2010-01-05-09-03-07-045.mkv", true},
        {"2010-01-05-09-03-07-045.avi.part", false},
        {"2010-01-05-09-03-07-045.bmp", false},
        {"2010-01-05-09-03-07-04.avi", false},
        {"2010-01-05-09-03-07-0450.avi", false},
        {"2010_01-05-09-03-07-045.avi", false},
        {"x010-01-05-09-03-07-045.avi", false},
        {"capture.avi", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAutomaticClipName(c.name), c.clip) << c.name;
}

TEST(ClipStorageTest, OldestClipsGoFirstAndNothingElseIsTouched)
{
    TempDir dir("storage");
    // Twenty clips of 1000 bytes, written in a shuffled order so that file times say nothing.
    std::vector<std::string> clips;
    for (int i = 0; i < 20; ++i) {
        char name[40];
        // Since 7 and 20 share no factor, the minute takes each value from 0 to 19 once: i = 1
        // gives 07, i = 3 gives 01. Name order thus differs from index order, and both extensions
        // are mixed through it.
        std::snprintf(name, sizeof name, "2026-03-01-10-%02d-%02d-000.%s", (i * 7) % 20, i, i % 2 ? "mkv" : "avi");
        clips.push_back(name);
    }
    for (int i = 19; i >= 0; --i)
        MakeFile(dir / clips[i], 1000);
    // The last two carry the stamp of the oldest clip and differ only in suffix. At 5000 bytes
    // each, counting any of these files would raise the total and make more clips go than
    // expected.
    const std::vector<std::string> others = {"notes.txt", "capture.avi", "2026-03-01-10-00-00-000.avi.part",
                                             "2026-03-01-10-00-00-000.bmp"};
    for (const std::string& o : others)
        MakeFile(dir / o, 5000);
    fs::create_directory(dir.Path() / "2026-03-01-09-00-00-000.avi");   // a folder of that name is no clip

    std::vector<std::string> byTime = clips;
    // The stamps are zero-padded and of equal length, so sorting the names as text sorts them by
    // time.
    std::sort(byTime.begin(), byTime.end());
    ASSERT_EQ(ListAutomaticClips(dir.Path().string()).size(), 20u);
    ASSERT_EQ(ListAutomaticClips(dir.Path().string()).front().name, byTime.front());

    // 20 000 bytes held, limit 15 500, a new clip of 1000: six must go, the oldest.
    const std::vector<std::string> deleted = DeleteOldestClipsOverLimit(dir.Path().string(), 15500, 1000);
    // 21 000 bytes against 15 500: five deletions leave 16 000, still too much, and the sixth
    // leaves 15 000.
    ASSERT_EQ(deleted.size(), 6u);
    std::set<std::string> expected(byTime.begin() + 6, byTime.end());
    expected.insert(others.begin(), others.end());
    expected.insert("2026-03-01-09-00-00-000.avi");
    EXPECT_EQ(Names(dir.Path()), expected);
    for (size_t i = 0; i < deleted.size(); ++i)
        EXPECT_EQ(fs::path(deleted[i]).filename(), byTime[i]);

    // No limit, or clips within it: nothing goes.
    EXPECT_TRUE(DeleteOldestClipsOverLimit(dir.Path().string(), 0, 1u << 30).empty());
    // The 14 remaining clips hold exactly 14 000 bytes, and a total equal to the limit is within
    // it.
    EXPECT_TRUE(DeleteOldestClipsOverLimit(dir.Path().string(), 14000, 0).empty());
    // A clip to keep (the one just written) stays even when it alone is over the limit.
    const std::string newest = dir / byTime.back();
    // A limit of one byte asks for all 14 clips to go; the kept path takes one out of that, which
    // leaves 13.
    EXPECT_EQ(DeleteOldestClipsOverLimit(dir.Path().string(), 1, 0, newest).size(), 13u);
    EXPECT_TRUE(fs::exists(newest));
    for (const std::string& o : others)
        EXPECT_TRUE(fs::exists(dir / o)) << o;
}

TEST(ClipStorageTest, LinksAndOtherNamesOfFilesAreNeitherCountedNorDeleted)
{
    TempDir dir("storage-links");
    fs::create_directory(dir.Path() / "outside");
    const std::string big = dir / "outside/big.avi";
    MakeFile(big, 50000);
    const std::string shared = dir / "outside/shared.avi";
    MakeFile(shared, 50000);
    // The oldest names are not the folder's own files.
    fs::create_symlink(big, dir / "2026-03-01-08-00-00-000.avi");
    fs::create_symlink(dir / "outside/missing.avi", dir / "2026-03-01-08-00-01-000.avi");
    // A hard link is a regular file to a plain type check; its link count of 2 is what tells it
    // from the folder's own clips.
    fs::create_hard_link(shared, dir / "2026-03-01-08-00-02-000.avi");
    ASSERT_EQ(mkfifo((dir / "2026-03-01-08-00-03-000.avi").c_str(), 0600), 0);
    const std::vector<std::string> own = {"2026-03-01-09-00-00-000.avi", "2026-03-01-09-00-01-000.mkv",
                                          "2026-03-01-09-00-02-000.avi"};
    for (const std::string& name : own)
        MakeFile(dir / name, 1000);

    const std::vector<StoredClip> listed = ListAutomaticClips(dir.Path().string());
    ASSERT_EQ(listed.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(listed[i].name, own[i]);
    // 3000 bytes of the folder's own and a new clip of 1000 fit 4000: nothing goes.
    EXPECT_TRUE(DeleteOldestClipsOverLimit(dir.Path().string(), 4000, 1000).empty());
    // Over it, the oldest own clip goes; no link, no other name, and nothing they point at.
    const std::vector<std::string> deleted = DeleteOldestClipsOverLimit(dir.Path().string(), 3000, 1000);
    // 3000 held plus 1000 new is 1000 over the limit of 3000; one deletion leaves 2000 plus 1000,
    // which just fits.
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(fs::path(deleted[0]).filename(), own[0]);
    EXPECT_EQ(fs::file_size(big), 50000u);
    EXPECT_EQ(fs::file_size(shared), 50000u);
    EXPECT_EQ(fs::hard_link_count(shared), 2u);
    // is_symlink looks at the link itself, so it also holds for the dangling one, where exists()
    // would say false.
    for (const char* name : {"2026-03-01-08-00-00-000.avi", "2026-03-01-08-00-01-000.avi"})
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    EXPECT_TRUE(fs::is_fifo(dir / "2026-03-01-08-00-03-000.avi"));
}

TEST(ClipStorageTest, FloorHoldsBackBelowItAndTellsEachChangeOnce)
{
    uint64_t freeBytes = 500;
    bool readable = true;
    // Captures by reference, so each step below changes what the next Check reads.
    FreeSpaceFloor floor([&](const std::string&) -> std::optional<uint64_t> {
        if (!readable)
            return std::nullopt;
        return freeBytes;
    });
    using C = FreeSpaceFloor::Change;
    // The rows run in order against one floor object, since the change depends on the verdict
    // before. With a floor of 200, 199 is too low and 200 is enough. An unreadable size allows
    // recording and so ends a low spell as Recovered; a floor of 0 allows even 10 bytes.
    const struct {
        uint64_t free;
        bool readable;
        uint64_t floorBytes;
        bool allowed;
        C change;
    } steps[] = {
        {500, true, 200, true, C::None},     {199, true, 200, false, C::WentLow}, {100, true, 200, false, C::None},
        {199, true, 200, false, C::None},    {200, true, 200, true, C::Recovered}, {300, true, 200, true, C::None},
        {10, true, 200, false, C::WentLow},  {10, false, 200, true, C::Recovered}, {10, true, 0, true, C::None},
    };
    int i = 0;
    for (const auto& s : steps) {
        freeBytes = s.free;
        readable = s.readable;
        const FreeSpaceFloor::Verdict v = floor.Check("/x", s.floorBytes);
        EXPECT_EQ(v.allowed, s.allowed) << "step " << i;
        EXPECT_EQ(v.change, s.change) << "step " << i;
        ++i;
    }
}

TEST(ClipStorageTest, FreeSpaceOfASmallTmpfs)
{
    TempDir base("free-space");
    SmallTmpfs tmpfs(base.Path() / "disk", "4m");
    if (!tmpfs.Ok())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const std::optional<uint64_t> before = FreeBytesOnDisk(tmpfs.Dir().string());
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, 4u << 20);
    // 3 MiB is a whole number of pages, so the 4 MiB tmpfs is left with exactly 1 MiB.
    MakeFile((tmpfs.Dir() / "fill").string(), 3u << 20);
    const std::optional<uint64_t> after = FreeBytesOnDisk(tmpfs.Dir().string());
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 1u << 20);
    // A folder that cannot be read gives no value rather than 0, which a floor would take for a
    // full disk.
    EXPECT_FALSE(FreeBytesOnDisk((base.Path() / "missing").string()));
}

}  // namespace
