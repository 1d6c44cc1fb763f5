// The repair of AVI files cut part-way, on files written by GStreamer's own muxer and read back
// by ffprobe and ffmpeg, which no one here wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "avi_probe.h"
#include "avi_repair.h"
#include "clip_file.h"
#include "clip_name_retry.h"

namespace fs = std::filesystem;

namespace {

// Builds small AVI files in temporary folders, damages them by cutting, by padding with empty
// chunks or by swapping them for links and foreign data, and runs the repair on them. What the
// repair reports about frames, size and index is then compared with the file on disk and with what
// outside tools read from it. The later tests leave the AVI format aside and cover giving a
// finished clip its final name: renaming without replacing, choosing a free name, and trying again
// after a refusal. Every test works in a TempDir of its own, so no state passes between them.
constexpr double kPeriod = 1.0 / 15;

// A Motion-JPEG AVI file of `frames` frames at 15 per second, written by avimux.
std::vector<char> MakeAvi(const TempDir& dir, int frames, const char* encoder = "jpegenc")
{
    // Each call writes the same source.avi again, so callers work on the returned bytes and not on
    // the file.
    const std::string path = dir / "source.avi";
    // The command's outcome is not looked at here: an encoder or muxer that fails shows only as a
    // short or empty vector.
    RunCommand("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
               " ! video/x-raw,width=160,height=120,framerate=15/1 ! videoconvert ! video/x-raw,format=I420 ! " +
               encoder + " ! avimux ! filesink location=" + ShellQuote(path) + " 2>&1");
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the first `size` bytes, or all of them when `size` is larger. Truncating matters because
// the tests write one path again and again, and the tail of a longer earlier file would otherwise
// remain.
void WriteFile(const std::string& path, const std::vector<char>& bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(std::min(size, bytes.size())));
}

// A file that cannot be opened gives an empty vector, so comparing with expected bytes that are
// not empty fails instead of passing unnoticed.
std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends the lowest byte first, the order RIFF sizes use: 300 is 0x12C and becomes 2C 01 00 00.
void PutLe32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Le32(const char* p)
{
    uint32_t v = 0;
    // Goes from the highest byte down, so 2C 01 00 00 gives 300 again. The cast to uint8_t keeps a
    // byte of 0x80 or more from being sign-extended where char is signed, which would set all the
    // higher bits.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// The AVI file `whole` as a writer that stopped before its index would leave it, with `before`
// empty video chunks ahead of every frame and `after` of them after the last: what comes before
// the movie list as it is, then the movie list's chunks, without idx1.
std::vector<char> WithEmptyFrames(const std::vector<char>& whole, int before, int after)
{
    // The first 12 bytes are "RIFF", the file size and the form type, so the first chunk starts at
    // 12. The loop steps from chunk to chunk until it meets the LIST whose type is "movi"; it
    // needs 12 readable bytes to see the id, the size and the type.
    size_t movi = 12;
    while (movi + 12 <= whole.size() && !(std::memcmp(&whole[movi], "LIST", 4) == 0 &&
                                          std::memcmp(&whole[movi + 8], "movi", 4) == 0))
        movi += 8 + ((Le32(&whole[movi + 4]) + 1) & ~1u);
    // The headers are copied byte for byte, so the sizes and frame counts in them still describe
    // the finished file and not the changed one.
    std::vector<char> out(whole.begin(), whole.begin() + static_cast<long>(movi));
    std::vector<char> list;
    auto empty = [&] {
        // An empty chunk is 8 bytes, the id and a size of zero, with no data and no padding.
        list.insert(list.end(), {'0', '0', 'd', 'c'});
        PutLe32(list, 0);
    };
    // Starts behind the list's own 12-byte header and stops at idx1, so the old index is not
    // carried over.
    for (size_t at = movi + 12; at + 8 <= whole.size() && std::memcmp(&whole[at], "idx1", 4) != 0;) {
        // Chunk data is padded to an even length, but the size field holds the unpadded one: a
        // size of 5 takes 8 + 6 = 14 bytes. Stepping by the bare size would land one byte early on
        // the next chunk.
        const size_t length = 8 + ((Le32(&whole[at + 4]) + 1) & ~1u);
        // The third letter of the id tells the kind of data: 00dc and 00db are video, so chunks of
        // other kinds get no empties ahead of them.
        if (whole[at + 2] == 'd')
            for (int i = 0; i < before; ++i)
                empty();
        list.insert(list.end(), whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + length));
        at += length;
    }
    for (int i = 0; i < after; ++i)
        empty();
    out.insert(out.end(), {'L', 'I', 'S', 'T'});
    // The list's size counts the four letters "movi" as well as the chunks, hence the 4.
    PutLe32(out, static_cast<uint32_t>(list.size() + 4));
    out.insert(out.end(), {'m', 'o', 'v', 'i'});
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

class AviRepairTest : public testing::Test {
protected:
    TempDir dir{"avi-repair"};
};

TEST_F(AviRepairTest, CutFilesKeepEveryWholeFrameWithAndWithoutIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 30);
    // Guards the shares below: even the smallest, 5 percent, then leaves at least 1000 bytes to
    // repair.
    ASSERT_GT(whole.size(), 20000u);
    for (AviIndex index : {AviIndex::Drop, AviIndex::Rebuild}) {
        for (double share : {0.05, 0.2, 0.5, 0.77, 0.999}) {
            SCOPED_TRACE(testing::Message() << "share " << share << " index " << int(index));
            const std::string cut = dir / "cut.avi";
            const size_t cutSize = static_cast<size_t>(whole.size() * share);
            WriteFile(cut, whole, cutSize);
            const AviRepairResult r = RepairAvi(cut, index);
            ASSERT_TRUE(r.ok);
            // A rebuilt index is expected only if at least one frame was kept, as a very early cut
            // may leave none.
            EXPECT_EQ(r.indexed, index == AviIndex::Rebuild && r.frames > 0);
            EXPECT_EQ(r.size, fs::file_size(cut));
            // Only dropping is bound by the cut size, because rebuilding appends an index and may
            // make the file longer.
            if (index == AviIndex::Drop) {
                EXPECT_LE(r.size, cutSize) << "the file never grows";
            }
            if (r.frames == 0)
                continue;
            const AviProbe probe = ProbeAvi(cut);
            ASSERT_TRUE(probe.readable) << probe.output;
            EXPECT_EQ(probe.frames, long(r.frames)) << probe.output;
            EXPECT_LE(r.frames, 30u);
            // The duration is checked too, since it can be wrong while the frame count is right.
            // With 15 frames it should be 1 second, give or take one frame.
            EXPECT_NEAR(probe.duration, r.frames * kPeriod, kPeriod) << probe.output;
            EXPECT_EQ(DecodeErrors(cut), "");
        }
    }
}

TEST_F(AviRepairTest, FinishedFileIsLeftWithAllItsFramesAndAnIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 20);
    const std::string path = dir / "whole.avi";
    WriteFile(path, whole, whole.size());
    const AviRepairResult r = RepairAvi(path, AviIndex::Rebuild);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frames, 20u);
    EXPECT_TRUE(r.indexed);
    const AviProbe probe = ProbeAvi(path);
    EXPECT_EQ(probe.frames, 20) << probe.output;
    // Half a frame of tolerance is tighter than for cut files: 20 frames last 1.333 s, and a
    // duration one frame off would miss by 0.067 s against the 0.033 allowed.
    EXPECT_NEAR(probe.duration, 20 * kPeriod, kPeriod / 2) << probe.output;
    EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(AviRepairTest, WhatIsNoAviFileIsRefusedAndLeftAlone)
{
    const std::vector<char> whole = MakeAvi(dir, 5);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const std::vector<Case> cases = {
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'v', 'i', 'd', 'e', 'o'}},
        {"empty", {}},
        {"header only", std::vector<char>(whole.begin(), whole.begin() + 64)},
        {"wave", [] {
             std::vector<char> b(64, 0);
             // The count of 12 is needed because the size field holds NULs, at which a string copy
             // would stop. The size 0x38 is 56, the 64 bytes less the first 8, so the RIFF header
             // is consistent and only its form type is not AVI's.
             std::copy_n("RIFF\x38\0\0\0WAVE", 12, b.begin());
             return b;
         }()},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "other.avi";
        WriteFile(path, c.bytes, c.bytes.size());
        EXPECT_FALSE(RepairAvi(path, AviIndex::Rebuild).ok) << c.name;
        std::ifstream in(path, std::ios::binary);
        // Being refused is not enough: the bytes are read back to show that nothing was written
        // before the refusal.
        EXPECT_EQ(std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.bytes)
            << c.name;
    }
    EXPECT_FALSE(RepairAvi(dir / "missing.avi", AviIndex::Rebuild).ok);
}

TEST_F(AviRepairTest, EmptyVideoChunksAreNoFramesAndAreTakenOut)
{
    const std::vector<char> whole = MakeAvi(dir, 12);
    // The empties add up to 12, 20000, 3 * 12 + 500 = 536 and none, while the expected frame count
    // stays at 12 throughout.
    const struct {
        const char* name;
        int before;     // empty chunks before every frame
        int after;      // and after the last
        int frames;     // frames of pictures
    } cases[] = {
        {"one before every frame", 1, 0, 12},
        {"a run after the last frame", 0, 20000, 12},
        {"both", 3, 500, 12},
        {"none at all", 0, 0, 12},
    };
    for (AviIndex index : {AviIndex::Drop, AviIndex::Rebuild}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", index " << int(index));
            const std::string path = dir / "empty-frames.avi";
            const std::vector<char> bytes = WithEmptyFrames(whole, c.before, c.after);
            WriteFile(path, bytes, bytes.size());
            const AviRepairResult r = RepairAvi(path, index);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.frames, uint32_t(c.frames));
            EXPECT_EQ(r.size, fs::file_size(path));
            if (index == AviIndex::Drop) {
                EXPECT_LE(r.size, bytes.size()) << "the file never grows";
            }
            const AviProbe probe = ProbeAvi(path);
            ASSERT_TRUE(probe.readable) << probe.output;
            // The repair's own count is checked above; this one comes from the probe, so an empty
            // chunk left in the file and counted as a frame would show here.
            EXPECT_EQ(probe.frames, c.frames) << probe.output;
            EXPECT_NEAR(probe.duration, c.frames * kPeriod, kPeriod) << probe.output;
            EXPECT_EQ(DecodeErrors(path), "");
        }
    }
    // A file of empty chunks only holds no frame at all.
    const std::string nothing = dir / "nothing.avi";
    const std::vector<char> onlyEmpty = [&] {
        // The size test in the loop spares the 20000 empties, which keep their video id, while
        // chunks with data lose theirs.
        std::vector<char> b = WithEmptyFrames(whole, 0, 20000);
        // The frames' chunks renamed to JUNK keep the layout but hold no video.
        for (size_t at = 0; at + 4 <= b.size(); ++at)
            if ((std::memcmp(&b[at], "00db", 4) == 0 || std::memcmp(&b[at], "00dc", 4) == 0) && Le32(&b[at + 4]) > 0)
                std::memcpy(&b[at], "JUNK", 4);
        return b;
    }();
    WriteFile(nothing, onlyEmpty, onlyEmpty.size());
    const AviRepairResult r = RepairAvi(nothing, AviIndex::Drop);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.size, fs::file_size(nothing));
    // 20000 chunks of 8 bytes are 160000 bytes, and the file must have shrunk by at least that
    // much.
    EXPECT_LE(r.size + 20000 * 8, onlyEmpty.size()) << "the empty chunks are gone";
}

TEST_F(AviRepairTest, LinksAndFilesWithOtherNamesAreNeverRewritten)
{
    const std::vector<char> whole = MakeAvi(dir, 10);
    // A cut file, not a whole one, so that a repair which followed the link would have something
    // to change in the target.
    const std::vector<char> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10));
    // The folder lies inside the same temporary folder, as a hard link cannot cross file systems.
    // The relative link resolves from its own place, so it reaches the same victim.avi.
    fs::create_directory(dir.Path() / "outside");
    const std::string target = dir / "outside/victim.avi";
    WriteFile(target, cut, cut.size());
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        ClipFileKind kind;
    } cases[] = {
        {"symbolic link", [&](const std::string& p) { fs::create_symlink(target, p); }, ClipFileKind::Link},
        {"relative link", [&](const std::string& p) { fs::create_symlink("outside/victim.avi", p); },
         ClipFileKind::Link},
        {"hard link", [&](const std::string& p) { fs::create_hard_link(target, p); }, ClipFileKind::SeveralNames},
        {"FIFO", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ClipFileKind::NotAFile},
        {"folder", [&](const std::string& p) { fs::create_directory(p); }, ClipFileKind::NotAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "entry.avi";
        c.make(path);
        // The kind is that of the entry itself: a symbolic link to a regular file must be reported
        // as a link.
        EXPECT_EQ(KindOfClipPath(path), c.kind);
        for (AviIndex index : {AviIndex::Drop, AviIndex::Rebuild}) {
            const AviRepairResult r = RepairAvi(path, index);   // a FIFO must not block it
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.kind, c.kind);
        }
        EXPECT_EQ(ReadBytes(target), cut) << "what the entry points at is untouched";
        EXPECT_EQ(KindOfClipPath(path), c.kind) << "the entry itself stays";
        // Removes the entry and not its target, which frees the path for the next case. For the
        // hard link it also brings the target back to a single name, without which the last repair
        // would be refused.
        fs::remove(path);
    }
    // The same file under its one name is repaired.
    const AviRepairResult own = RepairAvi(target, AviIndex::Rebuild);
    EXPECT_TRUE(own.ok);
    EXPECT_EQ(own.kind, ClipFileKind::Own);
    EXPECT_GT(own.frames, 0u);
}

TEST_F(AviRepairTest, FullDiskWhileIndexingLeavesThePlayableFileWithoutIndex)
{
    const std::vector<char> whole = MakeAvi(dir, 30);
    const std::string cut = dir / "cut.avi";
    // Cut right after a whole chunk, so that no room is left for an index.
    WriteFile(cut, whole, whole.size() / 2);
    // The first repair is used only to learn where the last whole chunk ends. The bytes are then
    // written afresh at that length, so the repair under test starts from an unrepaired file.
    const size_t cutSize = RepairAvi(cut, AviIndex::Drop).size;
    ASSERT_GT(cutSize, 0u);
    WriteFile(cut, whole, cutSize);
    AviRepairResult r;
    {
        // The limit equals the present size, so any write past the end fails. It lives only in
        // this block, while `r` is declared outside to be checked afterwards.
        FileSizeLimit limit(cutSize);   // the index cannot be appended
        ASSERT_TRUE(limit.Ok());
        r = RepairAvi(cut, AviIndex::Rebuild);
    }
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.indexed);
    EXPECT_LE(fs::file_size(cut), cutSize);
    const AviProbe probe = ProbeAvi(cut);
    EXPECT_EQ(probe.frames, long(r.frames)) << probe.output;
    EXPECT_EQ(DecodeErrors(cut), "");
}

TEST(ClipFileTest, FinishGivesTheFinalNameOnlyToTheWholeFile)
{
    TempDir dir("clip-file");
    const std::string final = dir / "2026-01-02-03-04-05-006.avi";
    const std::string unfinished = UnfinishedClipPath(final);
    EXPECT_EQ(FinalClipPath(unfinished), final);
    EXPECT_EQ(FinalClipPath(final), "");
    // With nothing before the suffix there is no final name to give back.
    EXPECT_EQ(FinalClipPath(".part"), "");

    // The stream is a temporary, closed at the end of the statement, so its 4 bytes are in the
    // file before it is renamed.
    std::ofstream(unfinished) << "clip";
    std::string error;
    ASSERT_TRUE(FinishClipFile(unfinished, final, &error)) << error;
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_EQ(fs::file_size(final), 4u);

    // A step that fails leaves the file under its unfinished name and says why.
    std::ofstream(unfinished) << "next";
    // The folder "missing" does not exist, so the rename cannot succeed.
    EXPECT_FALSE(FinishClipFile(unfinished, dir / "missing/x.avi", &error));
    EXPECT_NE(error, "");
    EXPECT_TRUE(fs::exists(unfinished));
    EXPECT_FALSE(FinishClipFile(dir / "gone.avi.part", dir / "gone.avi", &error));
}

TEST(ClipFileTest, RenameWithoutReplacingLeavesWhatIsThere)
{
    TempDir dir("clip-noreplace");
    const std::string from = dir / "a.part";
    const std::string to = dir / "a.avi";
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    // Cleared first, so that EEXIST below comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_FALSE(RenameWithoutReplacing(from, to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadBytes(to), std::vector<char>({'o', 'l', 'd'}));
    EXPECT_TRUE(fs::exists(from));
    // A dangling link is taken too: nothing is written through it.
    fs::create_symlink(dir / "nowhere.avi", dir / "b.avi");
    // A check that follows links would take b.avi for free, as its target does not exist; the name
    // must count as taken all the same.
    EXPECT_FALSE(RenameWithoutReplacing(from, dir / "b.avi"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.avi"));
    EXPECT_TRUE(RenameWithoutReplacing(from, dir / "c.avi"));
    EXPECT_EQ(ReadBytes(dir / "c.avi"), std::vector<char>({'n', 'e', 'w'}));

    // Under a free name: the finished clip keeps its name and bytes, the repaired one gets the next.
    const std::string clip = dir / "2026-01-02-03-04-05-006.avi";
    std::ofstream(clip) << "finished";
    std::ofstream(UnfinishedClipPath(clip)) << "repaired";
    std::ofstream(dir / "2026-01-02-03-04-05-007.avi") << "also taken";
    std::string error;
    // 006 and 007 are both taken, so the clip moves on to 008.
    const std::string given = FinishClipFileUnderFreeName(UnfinishedClipPath(clip), clip, &error);
    EXPECT_EQ(given, dir / "2026-01-02-03-04-05-008.avi") << error;
    EXPECT_EQ(ReadBytes(clip).size(), 8u);
    EXPECT_EQ(ReadBytes(given), std::vector<char>({'r', 'e', 'p', 'a', 'i', 'r', 'e', 'd'}));
    EXPECT_FALSE(fs::exists(UnfinishedClipPath(clip)));
}

TEST(ClipFileTest, AlternativeNamesKeepTheClipNameShape)
{
    // The last three digits count up while they stay within 999: 006 plus 993 is 999. Past that a
    // suffix starts at 2 on the original name, so for 998 step 1 is 999 and step 2 is 998-2. Names
    // of another shape get n + 1 as suffix from the start. A dot in a folder name or at the start
    // of the file name does not begin an extension.
    const struct {
        const char* path;
        unsigned n;
        const char* expected;
    } cases[] = {
        {"/r/2026-01-02-03-04-05-006.avi", 0, "/r/2026-01-02-03-04-05-006.avi"},
        {"/r/2026-01-02-03-04-05-006.avi", 1, "/r/2026-01-02-03-04-05-007.avi"},
        {"/r/2026-01-02-03-04-05-006.mkv", 993, "/r/2026-01-02-03-04-05-999.mkv"},
        {"/r/2026-01-02-03-04-05-998.avi", 2, "/r/2026-01-02-03-04-05-998-2.avi"},
        {"/r/2026-01-02-03-04-05-999.avi", 1, "/r/2026-01-02-03-04-05-999-2.avi"},
        {"/r/2026-01-02-03-04-05-999.avi", 3, "/r/2026-01-02-03-04-05-999-4.avi"},
        {"capture.avi", 1, "capture-2.avi"},
        {"/a.b/capture", 2, "/a.b/capture-3"},
        {"/r/.avi", 1, "/r/.avi-2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AlternativeClipPath(c.path, c.n), c.expected) << c.path << " " << c.n;
}

TEST(ClipFileTest, ANameRefusedByAReadOnlyFolderIsGivenOnceItIsWritableAgain)
{
    TempDir dir("clip-retry");
    const fs::path folder = dir.Path() / "clips";
    fs::create_directory(folder);
    const std::vector<std::string> names = {"2026-01-02-03-04-05-006.avi", "2026-01-02-03-04-06-006.mkv"};
    for (const std::string& name : names)
        std::ofstream(UnfinishedClipPath((folder / name).string())) << "whole clip " << name;
    // Made only after the unfinished clips are written, as no file can be created in the folder
    // from here on.
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.Ok())
        GTEST_SKIP() << "a read-only bind mount is not allowed here";

    std::string error;
    errno = 0;
    ASSERT_FALSE(FinishClipFile(UnfinishedClipPath((folder / names[0]).string()), (folder / names[0]).string(), &error));
    EXPECT_EQ(errno, EROFS) << error;
    EXPECT_TRUE(ClipNameRetry::WorthRetrying(EROFS));

    ClipNameRetry retry(std::chrono::milliseconds(20));
    // Atomic because the callbacks add to it from the retry's thread while the test's thread reads
    // it.
    std::atomic<int> named{0};
    for (const std::string& name : names)
        ASSERT_TRUE(retry.Add(UnfinishedClipPath((folder / name).string()), (folder / name).string(), [&] { ++named; }));
    // A clip whose unfinished file went meanwhile is given up, not tried for ever.
    ASSERT_TRUE(retry.Add((folder / "gone.avi.part").string(), (folder / "gone.avi").string(), [&] { ++named; }));
    // Several rounds while the folder is read-only: nothing is named.
    const auto waitFor = [](auto done) {
        // The deadline turns a retry that never gets done into a failed assertion instead of a
        // hanging test. The condition is asked once more at the end, so one met just at the
        // deadline still counts.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return retry.Rounds() >= 3; }));
    EXPECT_EQ(named.load(), 0);
    // Three clips were added and two must still wait: a missing source is dropped, while a
    // read-only folder is worth another round.
    EXPECT_EQ(retry.Waiting(), names.size()) << "the missing one is given up";
    for (const std::string& name : names)
        EXPECT_FALSE(fs::exists(folder / name)) << name;

    readOnly.Release();
    // The count must come to exactly 2, one for each real clip; the one given up must not run its
    // callback.
    ASSERT_TRUE(waitFor([&] { return named.load() == int(names.size()); }));
    EXPECT_EQ(retry.Waiting(), 0u);
    for (const std::string& name : names) {
        EXPECT_FALSE(fs::exists(UnfinishedClipPath((folder / name).string()))) << name;
        std::ifstream in(folder / name);
        // Each clip holds its own name as text, so two clips given each other's names would be
        // noticed.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "whole clip " + name);
    }
    // Added after the thread ended, another clip is named too.
    std::ofstream(UnfinishedClipPath((folder / "late.avi").string())) << "late";
    ASSERT_TRUE(retry.Add(UnfinishedClipPath((folder / "late.avi").string()), (folder / "late.avi").string(), [&] { ++named; }));
    // The count goes from 2 to 3, which shows that an emptied queue takes up work again.
    ASSERT_TRUE(waitFor([&] { return named.load() == int(names.size()) + 1; }));
    EXPECT_TRUE(fs::exists(folder / "late.avi"));
}

}  // namespace
