// The BMP files the program writes, read back byte for byte and by ImageMagick; time-stamped
// names; the folder-and-name rule; writes that fail part-way (a file-size limit, a full tmpfs).
#include "dib_image.h"
#include "memory_surface.h"
#include "snapshot_files.h"

#include "avi_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they index into it.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian field without a bounds check. Each byte is widened to uint32_t first, so
// the shift by 24 can't reach a sign bit. Bytes 36 84 03 00 (hex) give 0x38436, which is 230454.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// What ImageMagick reads: "width height depth", and the pixels as top-down RGB.
std::string Identify(const std::string& path)
{
    // Standard error is merged into the result, so a complaint from ImageMagick breaks the
    // comparison and appears in the failure output.
    return RunCommand("identify -format '%w %h %z' " + ShellQuote(path) + " 2>&1");
}
std::vector<uint8_t> PixelsAsRgb(const std::string& path)
{
    // Here standard error is dropped, because its text would be taken for pixel bytes. If the
    // conversion fails, the missing pixels make the comparison fail.
    const std::string raw = RunCommand("convert " + ShellQuote(path) + " -depth 8 rgb:- 2>/dev/null");
    return {raw.begin(), raw.end()};
}

// A picture with a distinct colour at every pixel, so rows or channels mixed up show.
void Paint(CDibImage& img, int w, int h)
{
    img.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The second channel identifies the row, since multiplying by the odd number 5 gives
            // 256 different values before repeating. With the row known, x ^ y identifies the
            // column within a run of 256. Pixel (1, 0) gets 7, 3, 1 and pixel (0, 1) gets 1, 8, 1.
            img.SetChannel(x, y, 0, (x * 7 + y) & 255);
            img.SetChannel(x, y, 1, (y * 5 + 3) & 255);
            img.SetChannel(x, y, 2, (x ^ y) & 255);
        }
}

// The top-down RGB an image stands for.
std::vector<uint8_t> ExpectedRgb(const CDibImage& img)
{
    const int w = img.Width(), h = img.Height();
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // m_pBits holds the bottom row first, with no padding between rows and blue before
            // green before red. In a 320 x 240 image the top row (y = 0) therefore starts at byte
            // 239 * 320 * 3 = 229440, and the three bytes are taken in reverse.
            const uint8_t* p = img.m_pBits + (size_t(h - 1 - y) * w + x) * 3;
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    return rgb;
}

}  // namespace

TEST(TimestampName, FormatsEveryFieldWithItsWidth)
{
    // The third SYSTEMTIME member is the day of the week, which must not get into the name. The
    // first case has weekday 2 and day 5, so a mix-up would show as 02 instead of 05.
    struct Case { SYSTEMTIME t; const wchar_t* ext; const wchar_t* name; };
    const Case cases[] = {
        {{2010, 1, 2, 5, 9, 3, 7, 45}, L".bmp", L"2010-01-05-09-03-07-045.bmp"},
        {{2026, 12, 0, 31, 23, 59, 59, 999}, L".avi", L"2026-12-31-23-59-59-999.avi"},
        {{999, 7, 0, 4, 0, 0, 0, 0}, L".bmp", L"0999-07-04-00-00-00-000.bmp"},
    };
    for (const Case& c : cases) {
        const std::wstring name = MakeTimestampName(c.t, c.ext);
        EXPECT_EQ(name, c.name);
        // 23 characters of time stamp plus 4 of extension. The zero padding keeps the width fixed
        // even for year 999, so names with the same extension sort by time.
        EXPECT_EQ(name.size(), 27u);
    }
    // The live clock gives a name of that shape, near now.
    const SYSTEMTIME now = GetLocalTime();
    const std::wstring live = MakeTimestampName(L".avi");
    EXPECT_TRUE(std::regex_match(QString::fromStdWString(live).toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}\.avi)")));
    // Only the year is compared, because the finer fields can move on between the two clock
    // readings.
    EXPECT_EQ(live.substr(0, 4), std::to_wstring(now.wYear));
}

TEST(JoinFolderAndName, SlashIsAlwaysInsertedAndEmptyFolderGivesTheName)
{
    struct Case { const wchar_t* folder; const wchar_t* path; };
    // Without the exception for an empty folder, a bare name would become a path in the root
    // directory. A folder that already ends in a slash gets a second one.
    const Case cases[] = {
        {L"", L"2010-01-05-09-03-07-045.bmp"},
        {L"/srv/shots", L"/srv/shots/2010-01-05-09-03-07-045.bmp"},
        {L"/srv/shots/", L"/srv/shots//2010-01-05-09-03-07-045.bmp"},
        {L"/", L"//2010-01-05-09-03-07-045.bmp"},
        {L"rel", L"rel/2010-01-05-09-03-07-045.bmp"},
        {L"/写真", L"/写真/2010-01-05-09-03-07-045.bmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinFolderAndName(c.folder, L"2010-01-05-09-03-07-045.bmp"), c.path);
}

TEST(ResolveAgainstFolder, RelativePathsGoIntoTheFolderAbsoluteOnesStay)
{
    // Resolving only puts the base in front: "../" is not folded away, and an absolute path keeps
    // even its doubled slash.
    const struct {
        std::wstring base, path, resolved;
    } cases[] = {
        {L"/home/u/suvane/", L"capture.avi", L"/home/u/suvane/capture.avi"},
        {L"/home/u/suvane/", L"rec/2010-01-05-09-03-07-045.avi", L"/home/u/suvane/rec/2010-01-05-09-03-07-045.avi"},
        {L"/home/u/suvane/", L"../x.avi", L"/home/u/suvane/../x.avi"},
        {L"/home/u/suvane/", L"/media/rec//a.avi", L"/media/rec//a.avi"},
        {L"", L"capture.avi", L"capture.avi"},   // no folder given: the current one
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveAgainstFolder(c.base, c.path), c.resolved) << std::string(c.path.begin(), c.path.end());
}

TEST(CameraStillFile, LayoutSizeAndPixelsAsAReaderSeesThem)
{
    TempDir dir("bmp24");
    struct Case { int w, h; uint32_t stride, bytes; };
    // The stride is 3 * width rounded up to a multiple of 4. Width 320 needs no padding (960), 174
    // needs two bytes (522 to 524), and 1 and 5 need one each (3 to 4, 15 to 16).
    for (const Case c : {Case{320, 240, 960, 230454}, Case{174, 31, 524, 54 + 524 * 31}, Case{1, 1, 4, 58},
                         Case{5, 3, 16, 54 + 48}}) {
        CDibImage img;
        Paint(img, c.w, c.h);
        const std::string path = dir / ("still" + std::to_string(c.w) + ".bmp");
        int reports = 0;
        ASSERT_EQ(SaveBmp(img, path, [&](const std::string&) { ++reports; }), 1);
        EXPECT_EQ(reports, 0);

        const std::vector<uint8_t> b = ReadFile(path);
        // Must stop the test on a mismatch, since the field reads below index the bytes unchecked.
        ASSERT_EQ(b.size(), c.bytes) << c.w;
        EXPECT_EQ(Le16(b, 0), 0x4D42);
        EXPECT_EQ(Le32(b, 2), c.bytes);
        EXPECT_EQ(Le32(b, 6), 0u);
        // Pixels start after the 14-byte file header and the 40-byte info header.
        EXPECT_EQ(Le32(b, 10), 54u);
        EXPECT_EQ(Le32(b, 14), 40u);
        EXPECT_EQ(Le32(b, 18), uint32_t(c.w));
        // The height is stored as a positive number, which in a BMP means that the bottom row
        // comes first.
        EXPECT_EQ(Le32(b, 22), uint32_t(c.h));
        EXPECT_EQ(Le16(b, 26), 1);
        EXPECT_EQ(Le16(b, 28), 24);
        // Compression, image size, the two resolutions and the two palette counts. An image size
        // of 0 is allowed for uncompressed pixels; the window writer fills that field in.
        for (size_t at : {30, 34, 38, 42, 46, 50})
            EXPECT_EQ(Le32(b, at), 0u) << at;
        // Rows bottom-up as stored, each followed by zero padding.
        for (int row = 0; row < c.h; ++row) {
            // File rows advance by the padded stride, rows in memory by 3 * width. For width 5,
            // row 2 is at 54 + 32 = 86 in the file and at 30 in m_pBits.
            const uint8_t* fileRow = b.data() + 54 + size_t(row) * c.stride;
            EXPECT_EQ(std::memcmp(fileRow, img.m_pBits + size_t(row) * 3 * c.w, 3 * c.w), 0) << row;
            for (uint32_t pad = 3 * c.w; pad < c.stride; ++pad)
                EXPECT_EQ(fileRow[pad], 0);
        }
        // A reader that no one here wrote.
        EXPECT_EQ(Identify(path), std::to_string(c.w) + " " + std::to_string(c.h) + " 8");
        EXPECT_EQ(PixelsAsRgb(path), ExpectedRgb(img)) << c.w;
    }
}

TEST(CameraStillFile, FileThatCannotBeOpenedIsReportedAndNothingIsWritten)
{
    TempDir dir("bmp24-open");
    CDibImage img;
    Paint(img, 8, 8);
    // Three ways to fail on opening: a parent folder that doesn't exist, a path that is itself a
    // folder, and an empty path.
    for (const std::string& path : {dir / "missing/x.bmp", dir.Path().string(), std::string()}) {
        std::vector<std::string> reports;
        EXPECT_EQ(SaveBmp(img, path, [&](const std::string& t) { reports.push_back(t); }), 0) << path;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], "ファイルが開けません");
    }
    // Saving does not create missing folders.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // An image without pixels (no camera yet) writes nothing and says nothing.
    CDibImage empty;
    int reports = 0;
    EXPECT_EQ(SaveBmp(empty, dir / "empty.bmp", [&](const std::string&) { ++reports; }), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(fs::exists(dir / "empty.bmp"));
}

// A write that fails part-way removes the cut file and says so, for both writers.
TEST(SnapshotFiles, FullDiskIsReportedAndLeavesNoCutFile)
{
    TempDir dir("bmp-full");
    CDibImage img;
    Paint(img, 320, 240);
    MemorySurface surface(320, 240);
    WindowPicture picture;
    ASSERT_TRUE(CopyWindowPicture(surface, 320, 240, picture));
    // Limits that cut the headers, the pixels, and leave only the last buffered bytes out.
    for (rlim_t limit : {rlim_t{20}, rlim_t{100000}, rlim_t{230000}}) {
        const std::string still = dir / "still.bmp", window = dir / "window.bmp";
        std::vector<std::string> reports;
        int stillResult = -1, windowResult = -1;
        {
            // Only the two writes run while this object lives; their results are kept and judged
            // after its scope ends.
            FileSizeLimit full(limit);
            ASSERT_TRUE(full.Ok());
            stillResult = SaveBmp(img, still, [&](const std::string& t) { reports.push_back(t); });
            windowResult = WriteWindowBmp(window, picture);
        }
        EXPECT_EQ(stillResult, 0) << limit;
        // Exactly one report, with the same text as for a failed open. WriteWindowBmp takes no
        // callback and signals failure through its result alone.
        EXPECT_EQ(reports, std::vector<std::string>{"ファイルが開けません"}) << limit;
        EXPECT_FALSE(fs::exists(still)) << limit;
        EXPECT_EQ(windowResult, 0) << limit;
        EXPECT_FALSE(fs::exists(window)) << limit;
    }
}

TEST(SnapshotFiles, FullTmpfsIsReportedAndLeavesNoCutFile)
{
    TempDir dir("bmp-tmpfs");
    SmallTmpfs disk(dir.Path() / "disk", "200k");
    // Mounting usually needs privileges, so a machine without them skips the test instead of
    // failing it.
    if (!disk.Ok())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    CDibImage img;
    Paint(img, 320, 240);   // 230454 bytes: more than the disk holds
    int reports = 0;
    const std::string still = (disk.Dir() / "still.bmp").string();
    EXPECT_EQ(SaveBmp(img, still, [&](const std::string&) { ++reports; }), 0);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(fs::exists(still));
    MemorySurface surface(320, 240);
    WindowPicture picture;
    ASSERT_TRUE(CopyWindowPicture(surface, 320, 240, picture));
    const std::string window = (disk.Dir() / "window.bmp").string();
    EXPECT_EQ(WriteWindowBmp(window, picture), 0);
    EXPECT_FALSE(fs::exists(window));
    // A picture that fits is written whole.
    Paint(img, 64, 48);
    // Uses the path and disk of the failed save, so a failure must leave nothing behind that
    // blocks a later one. Rows of 64 * 3 = 192 bytes need no padding.
    EXPECT_EQ(SaveBmp(img, still), 1);
    EXPECT_EQ(fs::file_size(still), 54u + 192u * 48u);
}

TEST(WindowPictureFile, LayoutSizeAndPixelsWithTheOverlays)
{
    TempDir dir("bmp32");
    MemorySurface surface(320, 240);
    surface.Fill(GdiColor{10, 20, 30});
    surface.FrameRect(RECT{40, 30, 200, 150}, GdiColor{255, 0, 0});
    surface.SetTextColor(GdiColor{0, 255, 0});
    surface.SetBkTransparent(true);
    surface.TextOut(5, 5, "Objects: 2");

    struct Case { int w, h; };
    // The surface's own size, one 10 pixels larger each way, and a smaller one that crops it.
    for (const Case c : {Case{320, 240}, Case{330, 250}, Case{100, 50}}) {
        WindowPicture picture;
        ASSERT_TRUE(CopyWindowPicture(surface, c.w, c.h, picture));
        const std::string path = dir / ("window" + std::to_string(c.w) + ".bmp");
        ASSERT_EQ(WriteWindowBmp(path, picture), 1);
        const std::vector<uint8_t> b = ReadFile(path);
        // Four bytes per pixel keep rows aligned to 4 at any width, so there is no padding to
        // count: 330 x 250 gives 330000.
        const uint32_t bytes = 4u * c.w * c.h;
        ASSERT_EQ(b.size(), 54u + bytes);
        EXPECT_EQ(Le16(b, 0), 0x4D42);
        EXPECT_EQ(Le32(b, 2), 54u + bytes);
        EXPECT_EQ(Le32(b, 6), 0u);
        EXPECT_EQ(Le32(b, 10), 54u);
        EXPECT_EQ(Le32(b, 14), 40u);
        EXPECT_EQ(Le32(b, 18), uint32_t(c.w));
        EXPECT_EQ(Le32(b, 22), uint32_t(c.h));
        EXPECT_EQ(Le16(b, 26), 1);
        EXPECT_EQ(Le16(b, 28), 32);
        EXPECT_EQ(Le32(b, 30), 0u);
        EXPECT_EQ(Le32(b, 34), bytes);
        EXPECT_EQ(Le32(b, 38), 1u);
        EXPECT_EQ(Le32(b, 42), 1u);
        EXPECT_EQ(Le32(b, 46) | Le32(b, 50), 0u);

        // Every pixel as the surface shows it, black beyond it, read by ImageMagick.
        std::vector<uint8_t> expected;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const GdiColor p = surface.Pixel(x, y);
                expected.insert(expected.end(), {p.red, p.green, p.blue});
            }
        // The RGB output carries no fourth channel, so that byte of each pixel is not compared.
        EXPECT_EQ(PixelsAsRgb(path), expected) << c.w;
        // The trailing space keeps a width of 100 from matching 1000.
        EXPECT_EQ(Identify(path).substr(0, std::to_string(c.w).size() + 1), std::to_string(c.w) + " ");
    }
    EXPECT_EQ(fs::file_size(dir / "window320.bmp"), 307254u);

    WindowPicture none;
    // A zero or negative size is refused, and writing the picture left from that returns 0 without
    // creating a file.
    EXPECT_FALSE(CopyWindowPicture(surface, 0, 240, none));
    EXPECT_FALSE(CopyWindowPicture(surface, 320, -1, none));
    EXPECT_EQ(WriteWindowBmp(dir / "none.bmp", none), 0);
    EXPECT_FALSE(fs::exists(dir / "none.bmp"));
}
