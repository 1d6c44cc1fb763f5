// MemorySurface: every drawing operation is compared pixel for pixel, over the whole surface,
// with a picture the test builds itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "dib_image.h"
#include "dib_painter.h"
#include "memory_surface.h"

namespace {

constexpr GdiColor kBlack{0, 0, 0};
constexpr GdiColor kGreen{0, 255, 0};
constexpr GdiColor kRed{255, 0, 0};
constexpr GdiColor kYellow{255, 255, 0};
// Three different channel values, so a mix-up of red, green and blue would show on this
// background.
constexpr GdiColor kGrey{90, 100, 110};
constexpr GdiColor kWhite{255, 255, 255};

// Gives red/green/blue in decimal, so kRed becomes 255/0/0. Failure messages use it, and the text
// tests use it as the key when they collect colours.
std::string Str(GdiColor c)
{
    return std::to_string(c.red) + "/" + std::to_string(c.green) + "/" + std::to_string(c.blue);
}

// The picture a surface should hold: plain pixels, set by the test's own reasoning.
class Picture {
public:
    // The cast comes before the multiplication so that the pixel count is computed in size_t and
    // not in int.
    Picture(int w, int h, GdiColor fill = kBlack) : m_w(w), m_h(h), m_px(static_cast<size_t>(w) * h, fill) {}
    // Pixels outside the picture are dropped, so a test can set a whole unclipped shape and get
    // the clipped one. The 64-bit parameters take the coordinates of ReferenceLine without
    // narrowing.
    void Set(int64_t x, int64_t y, GdiColor c)
    {
        if (x >= 0 && x < m_w && y >= 0 && y < m_h)
            m_px[static_cast<size_t>(y * m_w + x)] = c;
    }
    // Unlike Set, this does not check its arguments: x and y must lie inside the picture.
    GdiColor At(int x, int y) const { return m_px[static_cast<size_t>(y) * m_w + x]; }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

private:
    int m_w, m_h;
    std::vector<GdiColor> m_px;
};

// Whole-surface comparison; reports how many pixels differ and the first few of them.
::testing::AssertionResult SameAs(const MemorySurface& s, const Picture& p)
{
    // Sizes are compared first, because the loop below reads both sides with the picture's
    // dimensions and At has no bounds check.
    if (s.Width() != p.Width() || s.Height() != p.Height())
        return ::testing::AssertionFailure() << "size " << s.Width() << "x" << s.Height() << ", expected "
                                             << p.Width() << "x" << p.Height();
    // Counts every differing pixel, while the loop describes only the first eight. The increment
    // stands after the && and so runs for differing pixels alone.
    int differing = 0;
    std::ostringstream first;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            if (!(s.Pixel(x, y) == p.At(x, y)) && differing++ < 8)
                first << " (" << x << "," << y << ") is " << Str(s.Pixel(x, y)) << " not " << Str(p.At(x, y)) << ";";
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ:" << first.str();
}

// The picture a surface holds now.
Picture Snapshot(const MemorySurface& s)
{
    // The copy is independent of the surface, so it can serve as the state before further drawing.
    Picture p(s.Width(), s.Height());
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            p.Set(x, y, s.Pixel(x, y));
    return p;
}

// Collects the coordinates of the pixels that have exactly this colour. A set lets the outline
// tests ask for a neighbour or a mirror image with count, and lets two drawings be compared with
// ==.
std::set<std::pair<int, int>> PixelsOf(const MemorySurface& s, GdiColor c)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (s.Pixel(x, y) == c)
                out.insert({x, y});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Surface memory, size and the copies for the window

TEST(MemorySurfaceMemory, NewSurfaceIsBlackWithRowsPaddedToFour)
{
    struct Case { int w, h, stride; };
    // A row takes three bytes a pixel, rounded up to a multiple of four: 174 pixels need 522 bytes
    // and get 524, 5 need 15 and get 16, while 4 and 320 need no padding.
    for (const Case c : {Case{174, 3, 524}, Case{4, 2, 12}, Case{5, 2, 16}, Case{1, 1, 4}, Case{320, 240, 960}}) {
        MemorySurface s(c.w, c.h);
        EXPECT_EQ(s.Width(), c.w);
        EXPECT_EQ(s.Height(), c.h);
        EXPECT_EQ(s.Stride(), c.stride) << c.w;
        const uint8_t* b = s.Bits();
        // The range is stride times height, so the padding bytes at the row ends must be zero as
        // well.
        EXPECT_TRUE(std::all_of(b, b + static_cast<size_t>(c.stride) * c.h, [](uint8_t v) { return v == 0; }));
    }
}

TEST(MemorySurfaceMemory, BitsAreTopDownBgr)
{
    MemorySurface s(5, 3);
    // Right and bottom are exclusive, so this rectangle is one pixel wide and high and its frame
    // is that pixel.
    s.FrameRect({4, 2, 5, 3}, GdiColor{10, 20, 30});   // the bottom-right pixel
    // Five pixels make a stride of 16, so row 2 starts at byte 32 and pixel 4 lies 12 bytes
    // further on, at byte 44.
    const uint8_t* p = s.Bits() + 2 * s.Stride() + 4 * 3;
    // Blue comes first in memory, then green, then red, the reverse of the order in GdiColor.
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(s.Pixel(4, 2), (GdiColor{10, 20, 30}));
    EXPECT_EQ(s.Pixel(5, 2), kBlack);    // outside reads black
    EXPECT_EQ(s.Pixel(-1, 0), kBlack);
}

TEST(MemorySurfaceMemory, ResizeMakesBlackAndEmptySizesGiveAnEmptySurface)
{
    MemorySurface s(8, 8);
    // Painted white first, so that any pixel surviving the resize would differ from the black
    // picture expected.
    s.Fill(kWhite);
    s.Resize(6, 4);
    EXPECT_TRUE(SameAs(s, Picture(6, 4)));

    // One side of zero or less is enough to empty the surface, and then both sides read 0: a
    // request for 0 x 5 does not keep the height of 5.
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 7}, std::pair{INT_MIN, INT_MIN}}) {
        s.Resize(w, h);
        EXPECT_EQ(s.Width(), 0);
        EXPECT_EQ(s.Height(), 0);
        // Every operation on an empty surface draws nothing and does not crash.
        s.FrameRect({0, 0, 10, 10}, kRed);
        s.MoveTo(0, 0);
        s.LineTo(10, 10);
        s.Arc(0, 0, 10, 10, 0, 0, 0, 0);
        // One valid packed pixel, so it is the empty surface and not a bad source that keeps the
        // copy from drawing.
        const uint8_t src[3] = {1, 2, 3};
        s.StretchDIBits(0, 0, 1, 1, 1, 1, src, 3);
        s.TextOut(0, 0, "x");
        EXPECT_TRUE(s.Image().isNull());
    }
    // Too large a side is reported by an exception, unlike a zero or negative one. The second call
    // shows that the limit holds for the height as well.
    EXPECT_THROW(s.Resize(MemorySurface::kMaxSide + 1, 10), std::length_error);
    EXPECT_THROW(s.Resize(10, INT_MAX), std::length_error);
}

TEST(MemorySurfaceMemory, ImageIsADeepCopyOfThePicture)
{
    MemorySurface s(7, 5);
    s.FrameRect({1, 1, 6, 4}, kYellow);
    const QImage image = s.Image();
    ASSERT_EQ(image.size(), QSize(7, 5));
    s.Fill(kRed);   // later drawing does not reach the copy
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // The frame of {1, 1, 6, 4} covers columns 1 to 5 and rows 1 to 3, because the right
            // and bottom edges are exclusive. The first four conditions select that block, the
            // bracket its outer ring.
            const bool border = x >= 1 && x <= 5 && y >= 1 && y <= 3 && (x == 1 || x == 5 || y == 1 || y == 3);
            EXPECT_EQ(image.pixelColor(x, y), border ? QColor(255, 255, 0) : QColor(0, 0, 0)) << x << "," << y;
        }
}

// The front image is in the backing store's 32-bit format with the surface's very pixels, also
// at a width whose rows the surface pads.
TEST(MemorySurfaceMemory, CopyToGivesTheBackingStoresFormatWithThePicturesPixels)
{
    // Thirteen pixels take 39 bytes, padded to 40, so a copy that ignored the stride would slip by
    // one byte more with each row.
    MemorySurface s(13, 6);
    s.Fill(kGreen);
    s.FrameRect({2, 1, 11, 5}, kYellow);
    s.SelectPen(1, kRed);
    s.MoveTo(0, 5);
    s.LineTo(13, 0);
    QImage front;
    s.CopyTo(front);
    ASSERT_EQ(front.format(), QImage::Format_RGB32);
    // Image is checked against known pixels in the test above, so here it can serve as the
    // reference once it is brought to the same format.
    EXPECT_EQ(front, s.Image().convertToFormat(QImage::Format_RGB32));
    MemorySurface empty;
    // An empty surface must clear the image it is given. front still holds the 13 x 6 picture at
    // this point.
    empty.CopyTo(front);
    EXPECT_TRUE(front.isNull());
}

TEST(MemorySurfaceMemory, CopyToReusesTheFrontImageOfTheSameSizeAndReplacesOthers)
{
    MemorySurface s(9, 4);
    s.Fill(kGreen);
    QImage front;
    s.CopyTo(front);
    ASSERT_EQ(front.size(), QSize(9, 4));
    // constBits reads the address without detaching the image. The non-const bits could itself
    // move a shared image to new memory and spoil the comparison below.
    const uchar* memory = front.constBits();
    s.Fill(kRed);
    s.CopyTo(front);
    EXPECT_EQ(front.constBits(), memory);   // same memory, new picture
    // The last pixel of the last row shows that the second copy reached the end of the image.
    EXPECT_EQ(front.pixelColor(8, 3), QColor(255, 0, 0));

    QImage other(3, 3, QImage::Format_RGB32);
    other.fill(Qt::white);
    s.CopyTo(other);
    EXPECT_EQ(other.size(), QSize(9, 4));
    EXPECT_EQ(other.pixelColor(0, 0), QColor(255, 0, 0));

    // A front image that shares its memory with a copy is detached, not written through.
    QImage shared = front;
    // QImage shares its pixels implicitly, so front and shared point at the same memory until one
    // of them is written. CopyTo must therefore give front memory of its own, or the older copy
    // would turn white too.
    s.Fill(kWhite);
    s.CopyTo(front);
    EXPECT_EQ(shared.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(front.pixelColor(0, 0), QColor(255, 255, 255));
}

// ---------------------------------------------------------------------------------------------
// FrameRect

TEST(MemorySurfaceFrameRect, BorderInsideTheRectangleClippedAtEveryEdge)
{
    struct Case { const char* name; RECT rc; };
    // The frame is clipped and never moved to the surface's edge. "Around the whole surface" has
    // its columns at -1 and 20 and its rows at -1 and 12, so nothing shows. "Huge but crossing"
    // shows row 3 from x 0 to 4 and column 4 from there down.
    const Case cases[] = {
        {"plain", {3, 2, 10, 8}},
        {"one pixel", {4, 4, 5, 5}},
        {"one column", {6, 1, 7, 9}},
        {"one row", {1, 6, 11, 7}},
        {"two by two", {2, 2, 4, 4}},
        {"cell frame of L 8 at c 1 r 0", {8, 0, 17, 9}},
        {"off the left and top", {-4, -3, 5, 4}},
        {"off the right and bottom", {15, 10, 30, 30}},
        {"around the whole surface", {-1, -1, 21, 13}},
        {"exactly the surface", {0, 0, 20, 12}},
        {"huge", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
        {"huge but crossing", {INT_MIN, 3, 5, INT_MAX}},
        {"empty width", {5, 2, 5, 8}},
        {"empty height", {2, 5, 8, 5}},
        {"inverted", {10, 8, 3, 2}},
        {"wholly outside", {-10, -10, -2, -2}},
        {"wholly outside far", {INT_MAX - 5, 0, INT_MAX, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySurface s(20, 12);
        // A grey ground also reveals a frame that paints its inside, which must stay untouched.
        s.Fill(kGrey);
        s.FrameRect(c.rc, kYellow);
        Picture expected(20, 12, kGrey);
        const RECT r = c.rc;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                // An empty or inverted rectangle has no inside, so the expected picture stays
                // plain grey. That differs from Arc, which accepts swapped corners.
                const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                // The 64-bit arithmetic keeps right - 1 and bottom - 1 from overflowing, whatever
                // int values a case holds.
                const bool edge = x == r.left || int64_t{x} == int64_t{r.right} - 1 || y == r.top ||
                                  int64_t{y} == int64_t{r.bottom} - 1;
                if (inside && edge)
                    expected.Set(x, y, kYellow);
            }
        EXPECT_TRUE(SameAs(s, expected));
    }
}

TEST(MemorySurfaceFrameRect, BannerFramesOfTheDisplay)
{
    // W = 320: the banner frame on (80, 112, 239, 132).
    MemorySurface s(320, 240);
    s.FrameRect({80, 112, 239, 132}, kGreen);
    Picture expected(320, 240);
    // The right edge 239 and the bottom edge 132 are exclusive, so the last column drawn is 238
    // and the last row 131.
    for (int x = 80; x <= 238; ++x) {
        expected.Set(x, 112, kGreen);
        expected.Set(x, 131, kGreen);
    }
    for (int y = 112; y <= 131; ++y) {
        expected.Set(80, y, kGreen);
        expected.Set(238, y, kGreen);
    }
    EXPECT_TRUE(SameAs(s, expected));

    // W = 150: X = -2, so the frame starts at -4 and its left column is clipped away.
    MemorySurface narrow(150, 240);
    // The right column would be 154, beyond the last column 149, so it is clipped as well. Only
    // the two rows remain, running across the full width.
    narrow.FrameRect({-4, 112, 155, 132}, kGreen);
    Picture expectedNarrow(150, 240);
    for (int x = 0; x < 150; ++x) {
        expectedNarrow.Set(x, 112, kGreen);
        expectedNarrow.Set(x, 131, kGreen);
    }
    EXPECT_TRUE(SameAs(narrow, expectedNarrow));
}

// ---------------------------------------------------------------------------------------------
// Lines

// The pixels of a line by plain arithmetic: along the longer axis one pixel a step, the other
// coordinate rounded to the nearest pixel, a half away from the start; the end not included.
std::vector<std::pair<int64_t, int64_t>> ReferenceLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    const int64_t dx = x1 - x0, dy = y1 - y0;
    // The number of pixels is the longer of the two distances. For equal points it is 0, so the
    // loop does not run, nothing is divided by zero and the list stays empty.
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    for (int64_t i = 0; i < n; ++i) {
        // Rounds the distance without its sign and puts the sign back afterwards, so that a half
        // moves away from the start in both directions. With dx = 20 and dy = -5, step 2 gives
        // 0.5, rounded to 1, hence one row up. Rounding -0.5 directly with floor would give 0.
        const auto along = [&](int64_t d) {
            const double exact = static_cast<double>(i) * static_cast<double>(std::llabs(d)) / static_cast<double>(n);
            const int64_t rounded = static_cast<int64_t>(std::floor(exact + 0.5));
            return d < 0 ? -rounded : rounded;
        };
        out.emplace_back(x0 + along(dx), y0 + along(dy));
    }
    return out;
}

TEST(MemorySurfaceLines, AllOctantsAxesAndDiagonalsMatchTheReference)
{
    // From the centre of a 41 x 41 surface to ends all around it, in every octant.
    const std::pair<int, int> ends[] = {
        {37, 20}, {37, 27}, {37, 37}, {27, 37}, {20, 37}, {13, 37}, {3, 37}, {3, 27},
        {3, 20},  {3, 13},  {3, 3},   {13, 3},  {20, 3},  {27, 3},  {37, 3}, {37, 13},
        {35, 26}, {26, 35}, {5, 26},  {14, 35}, {5, 14},  {14, 5},  {35, 14}, {26, 5},
        {21, 20}, {20, 21}, {21, 21}, {19, 19}, {22, 21}, {38, 39}, {2, 1},   {40, 0},
    };
    // The ends include one-pixel lines such as (21, 20), exact diagonals, and slopes just beside
    // an axis or a diagonal, where the choice of the longer axis or the rounding could go wrong.
    for (const auto& [ex, ey] : ends) {
        SCOPED_TRACE("to (" + std::to_string(ex) + "," + std::to_string(ey) + ")");
        MemorySurface s(41, 41);
        s.SelectPen(1, kGreen);
        s.MoveTo(20, 20);
        s.LineTo(ex, ey);
        Picture expected(41, 41);
        const auto ref = ReferenceLine(20, 20, ex, ey);
        for (const auto& [x, y] : ref)
            expected.Set(x, y, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
        // Looked at separately so that a drawn end point is named in the message and not only
        // counted as a differing pixel.
        EXPECT_EQ(s.Pixel(ex, ey), kBlack) << "the end point is drawn";
        // The position moves to the end point although that pixel is not drawn. The next LineTo
        // starts there.
        EXPECT_EQ(s.CurrentPosition(), (POINT{ex, ey}));
        // One pixel a step and 8-connected from start to the pixel before the end.
        EXPECT_EQ(static_cast<int>(ref.size()), std::max(std::abs(ex - 20), std::abs(ey - 20)));
        // These checks concern the reference and not the surface. Since the surface has already
        // been compared with it, they hold for the drawn line too.
        for (size_t i = 1; i < ref.size(); ++i) {
            EXPECT_LE(std::llabs(ref[i].first - ref[i - 1].first), 1);
            EXPECT_LE(std::llabs(ref[i].second - ref[i - 1].second), 1);
        }
    }
}

TEST(MemorySurfaceLines, StartEqualToEndDrawsNothingAndPolylinesJoin)
{
    MemorySurface s(10, 10);
    s.SelectPen(1, kRed);
    s.MoveTo(4, 4);
    s.LineTo(4, 4);
    EXPECT_TRUE(SameAs(s, Picture(10, 10)));

    // The end point of one segment is the start point of the next, so it is drawn there.
    s.MoveTo(1, 1);
    s.LineTo(5, 1);
    // The first segment stops at (4, 1). This one draws (5, 1), (5, 2) and (5, 3), and leaves its
    // own end (5, 4) black.
    s.LineTo(5, 4);
    Picture expected(10, 10);
    for (int x = 1; x <= 5; ++x)
        expected.Set(x, 1, kRed);
    for (int y = 2; y <= 3; ++y)
        expected.Set(5, y, kRed);
    EXPECT_TRUE(SameAs(s, expected));
}

TEST(MemorySurfaceLines, WiderPensDrawOnePixelWide)
{
    MemorySurface s(10, 10);
    s.SelectPen(5, kRed);
    // The width asked for is still reported as 5, although lines come out one pixel wide.
    EXPECT_EQ(s.PenWidth(), 5);
    s.MoveTo(0, 5);
    // The end lies one column beyond the surface, so the excluded pixel is off the picture and all
    // ten columns are drawn.
    s.LineTo(10, 5);
    Picture expected(10, 10);
    for (int x = 0; x < 10; ++x)
        expected.Set(x, 5, kRed);
    EXPECT_TRUE(SameAs(s, expected));
}

TEST(MemorySurfaceLines, ClippedLinesAreTheVisiblePartOfTheWholeLine)
{
    // The same lines on a small surface, moved so that they leave it at every edge, and on
    // a large one that holds them whole: the small one must show exactly its window.
    const int ox = 30, oy = 20;   // the small surface's origin on the large one
    // The window covers columns 30 to 54 and rows 20 to 34 of the large surface.
    const int sw = 25, sh = 15;
    const std::pair<std::pair<int, int>, std::pair<int, int>> lines[] = {
        {{20, 25}, {70, 28}}, {{35, 5}, {48, 60}}, {{60, 10}, {10, 50}}, {{28, 33}, {60, 33}},
        {{40, 0}, {40, 70}},  {{0, 0}, {80, 60}},  {{75, 30}, {5, 22}},  {{42, 27}, {10, 27}},
    };
    for (const auto& [from, to] : lines) {
        SCOPED_TRACE(std::to_string(from.first) + "," + std::to_string(from.second) + " to " +
                     std::to_string(to.first) + "," + std::to_string(to.second));
        MemorySurface large(90, 80);
        large.SelectPen(1, kGreen);
        large.MoveTo(from.first, from.second);
        large.LineTo(to.first, to.second);
        MemorySurface small(sw, sh);
        small.SelectPen(1, kGreen);
        // Starting anew at the clipped edge would change where the rows step. The line from (20,
        // 25) to (70, 28) falls 3 rows in 50 columns and steps at x = 29, 45 and 62. Counted from
        // column 30, the steps would fall elsewhere, so clipping has to keep the original start
        // and slope.
        small.MoveTo(from.first - ox, from.second - oy);
        small.LineTo(to.first - ox, to.second - oy);
        Picture expected(sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                expected.Set(x, y, large.Pixel(x + ox, y + oy));
        EXPECT_TRUE(SameAs(small, expected));
    }
}

TEST(MemorySurfaceLines, HugeCoordinatesAreClippedExactly)
{
    struct Case { const char* name; int x0, y0, x1, y1; };
    // Each of these lines crosses the 16 x 12 surface on a known set of pixels.
    {
        SCOPED_TRACE("the full diagonal");
        MemorySurface s(16, 12);
        s.SelectPen(1, kGreen);
        // The distance between these points is 4 294 967 295, which does not fit in an int. The
        // slope is still exactly one, so the line must pass through (0, 0), (1, 1) and on to (11,
        // 11), where the rows end.
        s.MoveTo(INT_MIN, INT_MIN);
        s.LineTo(INT_MAX, INT_MAX);
        Picture expected(16, 12);
        for (int i = 0; i < 12; ++i)
            expected.Set(i, i, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    {
        SCOPED_TRACE("a whole row");
        MemorySurface s(16, 12);
        s.SelectPen(1, kGreen);
        s.MoveTo(INT_MIN, 5);
        s.LineTo(INT_MAX, 5);
        Picture expected(16, 12);
        for (int x = 0; x < 16; ++x)
            expected.Set(x, 5, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    {
        SCOPED_TRACE("a whole column, upward");
        MemorySurface s(16, 12);
        s.SelectPen(1, kGreen);
        // Drawn from the largest to the smallest coordinate, so the step is negative and the
        // distance again exceeds the range of int.
        s.MoveTo(7, INT_MAX);
        s.LineTo(7, INT_MIN);
        Picture expected(16, 12);
        for (int y = 0; y < 12; ++y)
            expected.Set(7, y, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    // Each line just misses the surface. The last row of "far above" is -1, "far right" starts at
    // column 16, the first one outside, and the line to (0, 3) stops at (-1, 3) because its end is
    // not drawn.
    for (const Case c : {Case{"far above", INT_MIN, -100, INT_MAX, -1}, Case{"far right", 16, 0, INT_MAX, 11},
                         Case{"beyond the corner", -1, 12, INT_MIN, INT_MAX}, Case{"ends at the edge", -50, 3, 0, 3}}) {
        SCOPED_TRACE(c.name);
        MemorySurface s(16, 12);
        s.SelectPen(1, kGreen);
        s.MoveTo(c.x0, c.y0);
        s.LineTo(c.x1, c.y1);
        EXPECT_TRUE(SameAs(s, Picture(16, 12)));
        // The position advances even when the whole line is clipped away.
        EXPECT_EQ(s.CurrentPosition(), (POINT{c.x1, c.y1}));
    }
}

// ---------------------------------------------------------------------------------------------
// Ellipse outlines

// The outline by brute force, in doubled coordinates about the centre of the box (U = 2x -
// (2 left + A), V = 2y - (2 top + B), A = width - 1, B = height - 1; the curve is B^2 U^2 +
// A^2 V^2 = A^2 B^2): in every column the candidate nearest the curve, and in every row too,
// a pixel whose midpoint to the next candidate outward lies exactly on the curve counting as
// nearest.
Picture ReferenceEllipse(int surfaceW, int surfaceH, int left, int top, int right, int bottom, GdiColor c)
{
    Picture p(surfaceW, surfaceH);
    // A and B are the distances between the centres of the outermost pixels. Doubling the
    // coordinates keeps a centre that falls between two pixels an integer, so the curve test needs
    // no floating point. The box must not be empty.
    const int64_t A = right - left - 1, B = bottom - top - 1;
    // True on the curve or beyond it. With A = 0 or B = 0 it also holds for the points asked about
    // here, so boxes one pixel wide or high need no case of their own.
    const auto onOrOutside = [&](int64_t U, int64_t V) { return B * B * U * U + A * A * V * V >= A * A * B * B; };
    // Sets the pixel and its mirror images in all four quarters. U has the parity of A and V that
    // of B, so both divisions by two are exact.
    const auto put = [&](int64_t U, int64_t V) {
        for (const int su : {1, -1})
            for (const int sv : {1, -1})
                p.Set(left + (A + su * U) / 2, top + (B + sv * V) / 2, c);
    };
    // Neighbouring pixels are 2 apart in doubled coordinates, so V + 1 is the midpoint to the next
    // pixel outward. The smallest V whose midpoint is not inside the curve is the nearest pixel. V
    // = B always qualifies, so min_element never gets an empty list. In a 3 x 3 box, the column U
    // = 0 rejects V = 0 and takes V = 2.
    for (int64_t U = -A; U <= A; U += 2) {
        std::vector<int64_t> candidates;
        for (int64_t V = -B; V <= B; V += 2)
            if (V >= 0 && onOrOutside(U, V + 1))
                candidates.push_back(V);
        put(std::llabs(U), *std::min_element(candidates.begin(), candidates.end()));
    }
    // The same by rows. Near the left and right ends the curve is steep and the column pass leaves
    // gaps there, which this pass fills. For a box one pixel wide it draws the full column, where
    // the column pass gives only the middle.
    for (int64_t V = -B; V <= B; V += 2) {
        std::vector<int64_t> candidates;
        for (int64_t U = -A; U <= A; U += 2)
            if (U >= 0 && onOrOutside(U + 1, V))
                candidates.push_back(U);
        put(*std::min_element(candidates.begin(), candidates.end()), std::llabs(V));
    }
    return p;
}

// An outline is closed when it is one 8-connected piece and a 4-connected fill from a pixel
// inside it cannot leak out to the edge of the surface.
::testing::AssertionResult ClosedCurve(const std::set<std::pair<int, int>>& pixels, std::pair<int, int> inside,
                                       int surfaceW, int surfaceH)
{
    if (pixels.empty())
        return ::testing::AssertionFailure() << "no pixels";
    // Walks over the outline from an arbitrary pixel, stepping to all eight neighbours. If pixels
    // remain unseen afterwards, the outline has more than one piece.
    std::set<std::pair<int, int>> seen{*pixels.begin()};
    std::vector<std::pair<int, int>> todo{*pixels.begin()};
    while (!todo.empty()) {
        // The pair is copied by value, because pop_back destroys the element it came from.
        const auto [x, y] = todo.back();
        todo.pop_back();
        // insert reports whether the pixel is new, so each one is queued at most once and the walk
        // ends. The pixel itself is among the nine tested and is rejected the same way.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (pixels.count({x + dx, y + dy}) && seen.insert({x + dx, y + dy}).second)
                    todo.push_back({x + dx, y + dy});
    }
    if (seen.size() != pixels.size())
        return ::testing::AssertionFailure() << "the outline falls apart";

    if (pixels.count(inside))
        return ::testing::AssertionFailure() << "the inside pixel is on the outline";
    // The fill moves only sideways, up and down. The outline may step diagonally, and a fill that
    // also moved diagonally would slip between two such pixels of a closed curve.
    std::set<std::pair<int, int>> filled{inside};
    todo = {inside};
    while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        // Reaching the outermost row or column counts as a leak, so the outline has to keep clear
        // of the surface's edge for this check to mean anything.
        if (x == 0 || y == 0 || x == surfaceW - 1 || y == surfaceH - 1)
            return ::testing::AssertionFailure() << "the inside leaks out at (" << x << "," << y << ")";
        for (const auto& [nx, ny] : {std::pair{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}})
            if (!pixels.count({nx, ny}) && filled.insert({nx, ny}).second)
                todo.push_back({nx, ny});
    }
    return ::testing::AssertionSuccess();
}

TEST(MemorySurfaceArc, MarkerCircleOfRadius15)
{
    // ptCenter (28, 20): the box (13, 5, 43, 35).
    MemorySurface s(60, 45);
    s.SelectPen(1, kGreen);
    // Start and end point are the same corner here, and the full ellipse is expected. The box is
    // 30 x 30, so its pixels run from column 13 to 42 and from row 5 to 34.
    s.Arc(13, 5, 43, 35, 43, 35, 43, 35);
    EXPECT_TRUE(SameAs(s, ReferenceEllipse(60, 45, 13, 5, 43, 35, kGreen)));

    const auto px = PixelsOf(s, kGreen);
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    for (const auto& [x, y] : px) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        // Mirror images about both axes of the box and about its diagonal.
        EXPECT_TRUE(px.count({13 + 42 - x, y})) << x << "," << y;
        // The first and last rows add up to 39, so row y mirrors to 39 - y.
        EXPECT_TRUE(px.count({x, 5 + 34 - y})) << x << "," << y;
        // Swaps the offsets from the box's corner, which must give another outline pixel because
        // the box is square.
        EXPECT_TRUE(px.count({13 + (y - 5), 5 + (x - 13)})) << x << "," << y;
        // Every pixel's centre lies within a pixel of the circle through the extreme pixels.
        const double r = std::hypot(x - 27.5, y - 19.5);
        // The centre (27.5, 19.5) lies between pixels, halfway from 13 to 42 and from 5 to 34, and
        // the extreme pixels are 14.5 away from it.
        EXPECT_NEAR(r, 14.5, 1.0) << x << "," << y;
    }
    EXPECT_EQ(minX, 13);
    EXPECT_EQ(maxX, 42);
    EXPECT_EQ(minY, 5);
    EXPECT_EQ(maxY, 34);
    EXPECT_TRUE(ClosedCurve(px, {28, 20}, 60, 45));
    // Thin: every pixel has exactly its two neighbours along the curve.
    for (const auto& [x, y] : px) {
        // The test (dx || dy) leaves out the pixel itself. A third neighbour would mean a
        // thickened corner, a single one a gap.
        int neighbours = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                neighbours += (dx || dy) && px.count({x + dx, y + dy});
        EXPECT_EQ(neighbours, 2) << x << "," << y;
    }
}

TEST(MemorySurfaceArc, EverySmallBoxGivesAClosedOutlineTouchingItsFourSides)
{
    // The sizes cover every mix of odd and even sides, with the centre on a pixel or between two.
    // The largest box ends at column 26 and row 25 of the 30 x 30 surface, which leaves
    // ClosedCurve a free margin.
    for (int w = 1; w <= 24; ++w)
        for (int h = 1; h <= 24; ++h) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            MemorySurface s(30, 30);
            s.SelectPen(1, kRed);
            s.Arc(3, 2, 3 + w, 2 + h, 0, 0, 0, 0);
            // ASSERT and not EXPECT, so the first bad size ends the test and hundreds of further
            // boxes do not repeat the message.
            ASSERT_TRUE(SameAs(s, ReferenceEllipse(30, 30, 3, 2, 3 + w, 2 + h, kRed)));
            const auto px = PixelsOf(s, kRed);
            int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
            for (const auto& [x, y] : px) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
            ASSERT_EQ(minX, 3);
            // The right edge 3 + w is exclusive, which makes 2 + w the last column. The rows
            // follow the same rule.
            ASSERT_EQ(maxX, 2 + w);
            ASSERT_EQ(minY, 2);
            ASSERT_EQ(maxY, 1 + h);
            // A box with a side of 1 or 2 has no pixel inside its outline, so there is nowhere to
            // start the fill. From 3 x 3 on the middle pixel is free.
            if (w >= 3 && h >= 3) {
                ASSERT_TRUE(ClosedCurve(px, {3 + (w - 1) / 2, 2 + (h - 1) / 2}, 30, 30));
            }
        }
}

TEST(MemorySurfaceArc, SmallBoxesByHand)
{
    {
        SCOPED_TRACE("3 x 3: the ring around the centre");
        MemorySurface s(5, 5);
        s.SelectPen(1, kGreen);
        s.Arc(1, 1, 4, 4, 0, 0, 0, 0);
        Picture expected(5, 5);
        for (const auto& [x, y] : {std::pair{2, 1}, {1, 2}, {3, 2}, {2, 3}})
            expected.Set(x, y, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    {
        SCOPED_TRACE("1 x 4: a column");
        MemorySurface s(5, 6);
        s.SelectPen(1, kGreen);
        // The box holds column 2 and rows 1 to 4. With no width to curve through, the outline
        // fills it completely.
        s.Arc(2, 1, 3, 5, 0, 0, 0, 0);
        Picture expected(5, 6);
        for (int y = 1; y <= 4; ++y)
            expected.Set(2, y, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    {
        SCOPED_TRACE("2 x 2: all four pixels; an inverted box is the same box");
        MemorySurface s(4, 4);
        s.SelectPen(1, kGreen);
        // The corners are given from bottom right to top left. Put in order they are 1 and 3, and
        // with 3 exclusive this leaves columns and rows 1 and 2.
        s.Arc(3, 3, 1, 1, 0, 0, 0, 0);
        Picture expected(4, 4);
        for (const auto& [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}})
            expected.Set(x, y, kGreen);
        EXPECT_TRUE(SameAs(s, expected));
    }
    {
        SCOPED_TRACE("empty boxes draw nothing");
        MemorySurface s(6, 6);
        s.SelectPen(1, kGreen);
        // Equal left and right, or equal top and bottom in the next call, leave no pixel between
        // the exclusive edges.
        s.Arc(2, 1, 2, 5, 0, 0, 0, 0);
        s.Arc(1, 3, 5, 3, 0, 0, 0, 0);
        EXPECT_TRUE(SameAs(s, Picture(6, 6)));
    }
}

TEST(MemorySurfaceArc, StartAndEndPointsDoNotMatterAndThePenColourIsUsed)
{
    MemorySurface whole(40, 40), other(40, 40);
    whole.SelectPen(1, kYellow);
    other.SelectPen(1, kYellow);
    whole.Arc(5, 6, 35, 30, 35, 30, 35, 30);
    // The two end points lie in different directions from the centre, so an implementation that
    // honoured them would leave part of the outline undrawn.
    other.Arc(5, 6, 35, 30, 0, 0, 40, 17);
    EXPECT_TRUE(SameAs(other, Snapshot(whole)));
    // Without this the comparison above would also pass if neither call had drawn anything.
    EXPECT_FALSE(PixelsOf(whole, kYellow).empty());
}

TEST(MemorySurfaceArc, ClippedOutlinesAreTheVisiblePartOfTheWholeOutline)
{
    const int ox = 20, oy = 20, sw = 20, sh = 16;
    // Boxes leaving the small window at each edge, at corners, and containing it whole.
    const RECT boxes[] = {{13, 25, 43, 55}, {30, 5, 60, 35}, {25, 28, 55, 58}, {5, 5, 35, 35},
                          {35, 30, 50, 45}, {0, 0, 60, 60}, {22, 10, 30, 60}, {10, 22, 60, 30}};
    for (const RECT& b : boxes) {
        SCOPED_TRACE(std::to_string(b.left) + "," + std::to_string(b.top));
        MemorySurface large(70, 70);
        large.SelectPen(1, kGreen);
        // The large surface holds every box entirely, so its drawing is the unclipped outline from
        // which the window is cut.
        large.Arc(b.left, b.top, b.right, b.bottom, 0, 0, 0, 0);
        MemorySurface small(sw, sh);
        small.SelectPen(1, kGreen);
        small.Arc(b.left - ox, b.top - oy, b.right - ox, b.bottom - oy, 0, 0, 0, 0);
        Picture expected(sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                expected.Set(x, y, large.Pixel(x + ox, y + oy));
        EXPECT_TRUE(SameAs(small, expected));
    }
}

TEST(MemorySurfaceArc, HugeOrFarBoxesWriteNothingOutside)
{
    // The box from -100000 to 100000 has rows 5 to 7 across the surface and still draws nothing,
    // because it is wider than the largest box drawn. The last box starts at column 16, just past
    // the right edge.
    const RECT boxes[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX - 30, INT_MAX - 30, INT_MAX, INT_MAX},
                          {INT_MIN, INT_MIN, INT_MIN + 30, INT_MIN + 30}, {-100000, 5, 100000, 8},
                          {-40, -40, -10, -10}, {16, 0, 46, 30}};
    for (const RECT& b : boxes) {
        MemorySurface s(16, 12);
        s.SelectPen(1, kGreen);
        s.Arc(b.left, b.top, b.right, b.bottom, 0, 0, 0, 0);
        EXPECT_TRUE(SameAs(s, Picture(16, 12))) << b.left << "," << b.top << "," << b.right << "," << b.bottom;
    }
    // The largest box drawn: its left column crosses the surface.
    MemorySurface s(16, 12);
    s.SelectPen(1, kGreen);
    // Both sides are 32768. The rows run from -16378 to 16389, so the middle falls between rows 5
    // and 6. There the outline is practically vertical, which puts row 6 in column 0 and leaves
    // column 1 black.
    s.Arc(0, -16378, 32768, 16390, 0, 0, 0, 0);
    EXPECT_EQ(s.Pixel(0, 6), kGreen);
    EXPECT_EQ(s.Pixel(1, 6), kBlack);
}

// ---------------------------------------------------------------------------------------------
// The marker of one object, as the display draws it

TEST(MemorySurfaceMarker, ObjectAt28_20)
{
    MemorySurface s(70, 50);
    s.SelectPen(1, kGreen);
    const int cx = 28, cy = 20;
    // With a radius of 15 the box is (13, 5, 43, 35), the one tested above.
    s.Arc(cx - 15, cy - 15, cx + 15, cy + 15, cx + 15, cy + 15, cx + 15, cy + 15);
    s.MoveTo(cx - 20, cy);
    s.LineTo(cx + 20, cy);
    s.MoveTo(cx, cy - 20);
    s.LineTo(cx, cy + 20);
    // The vertical line left the position at its lower end, so the leader needs its own MoveTo
    // back to the top.
    s.MoveTo(cx, cy - 20);
    s.LineTo(cx + 20, cy - 25);

    Picture expected = ReferenceEllipse(70, 50, 13, 5, 43, 35, kGreen);
    // The line's end at x = 48 is not drawn, so 47 is the last column. The vertical line likewise
    // ends at row 39.
    for (int x = 8; x <= 47; ++x)   // (8, 20) to (48, 20)
        expected.Set(x, 20, kGreen);
    for (int y = 0; y <= 39; ++y)   // (28, 0) to (28, 40)
        expected.Set(28, y, kGreen);
    // (28, 0) to (48, -5): one row up every four columns, starting two columns in; only
    // (28, 0) and (29, 0) lie on the surface.
    expected.Set(28, 0, kGreen);
    // At step 2 the leader is exactly half a row up, which rounds away from the start to row -1.
    // From x = 30 on it is therefore above the surface.
    expected.Set(29, 0, kGreen);
    EXPECT_TRUE(SameAs(s, expected));
    EXPECT_EQ(s.Pixel(48, 20), kBlack);
    EXPECT_EQ(s.Pixel(28, 40), kBlack);
    EXPECT_EQ(s.CurrentPosition(), (POINT{48, -5}));

    // The leader on a surface that shows it whole, to see the rows it steps through.
    MemorySurface lower(70, 50);
    lower.SelectPen(1, kGreen);
    // The same slope, five rows up in twenty columns, placed ten rows lower.
    lower.MoveTo(28, 10);
    lower.LineTo(48, 5);
    Picture leader(70, 50);
    // Adding 2 before the integer division by 4 rounds a quarter row per column to the nearest
    // row, halves upward: x = 29 stays on row 10, x = 30 gives row 9 and x = 46 gives row 5.
    for (int x = 28; x <= 47; ++x)
        leader.Set(x, 10 - (x - 28 + 2) / 4, kGreen);
    EXPECT_TRUE(SameAs(lower, leader));
}

// ---------------------------------------------------------------------------------------------
// StretchDIBits

// A bottom-up picture whose every pixel differs from its neighbours.
std::vector<uint8_t> BottomUpPattern(int w, int h, int stride)
{
    // The filler 0xEE stays in the padding bytes when the stride exceeds 3 * w, so a copy that
    // strays into the padding shows foreign colours.
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The last row of the picture comes first in memory: row y starts at (h - 1 - y) *
            // stride. The caller must pass a stride of at least 3 * w.
            uint8_t* p = bits.data() + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * 3;
            p[0] = static_cast<uint8_t>(x * 7 + y);        // blue
            p[1] = static_cast<uint8_t>(y * 3 + 1);        // green
            p[2] = static_cast<uint8_t>(x + y * 11 + 5);   // red
        }
    return bits;
}

GdiColor PatternAt(int x, int y)
{
    // The same formulas as in BottomUpPattern, but in the order red, green, blue and with y
    // counted from the top. The casts wrap at 256 in both places, so the two functions have to
    // change together.
    return {static_cast<uint8_t>(x + y * 11 + 5), static_cast<uint8_t>(y * 3 + 1), static_cast<uint8_t>(x * 7 + y)};
}

TEST(MemorySurfaceStretch, OneToOneOfAPacked174WidePictureLandsUpright)
{
    const int w = 174, h = 61;
    CDibImage image;
    image.Create(w, h);
    // The rows are packed at 522 bytes, whereas the surface pads its own to 524. Reading the
    // source with the padded stride would shear the picture by two bytes a row.
    const std::vector<uint8_t> bits = BottomUpPattern(w, h, 3 * w);
    std::copy(bits.begin(), bits.end(), image.m_pBits);

    MemorySurface s(w, h);
    CDibPainter painter;
    // Init and Stretch both take the height before the width, the reverse of Create and of the
    // MemorySurface constructor.
    painter.Init(h, w);
    painter.Stretch(&s, 0, 0, 1.0, h, w, image.m_pBits);
    Picture expected(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            expected.Set(x, y, PatternAt(x, y));
    EXPECT_TRUE(SameAs(s, expected));
}

TEST(MemorySurfaceStretch, OneToOneIsClippedAtEveryEdge)
{
    const int w = 13, h = 9;
    // Three layouts of the same picture: packed rows of 39 bytes, rows padded to 40, and rows with
    // 25 spare bytes.
    for (const int stride : {3 * w, 40, 64}) {
        const std::vector<uint8_t> bits = BottomUpPattern(w, h, stride);
        // At (-12, 8) only the last source column and the first two source rows remain, landing in
        // column 0 on rows 8 and 9. At (-13, 0) and (0, -9) the picture ends just before the
        // surface, so nothing is copied.
        for (const auto& [xd, yd] : {std::pair{0, 0}, {4, 3}, {-5, -2}, {10, 7}, {-12, 8}, {16, -8}, {-13, 0},
                                   {20, 0}, {0, -9}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, 0}}) {
            SCOPED_TRACE("stride " + std::to_string(stride) + " at " + std::to_string(xd) + "," + std::to_string(yd));
            MemorySurface s(16, 10);
            s.Fill(kGrey);
            s.StretchDIBits(xd, yd, w, h, w, h, bits.data(), stride);
            Picture expected(16, 10, kGrey);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Widened before subtracting, since x - INT_MIN would overflow an int.
                    const int64_t sx = int64_t{x} - xd, sy = int64_t{y} - yd;
                    if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                        expected.Set(x, y, PatternAt(static_cast<int>(sx), static_cast<int>(sy)));
                }
            EXPECT_TRUE(SameAs(s, expected));
        }
    }
}

TEST(MemorySurfaceStretch, ScaledCopiesTakeTheNearestSourcePixel)
{
    struct Case { int xd, yd, dw, dh, sw, sh; };
    const Case cases[] = {
        {0, 0, 20, 14, 10, 7},     // twice the size
        {1, 2, 15, 9, 5, 3},       // three times
        {0, 0, 10, 7, 20, 14},     // half
        {0, 0, 7, 5, 20, 14},      // odd shrink
        {-3, -2, 26, 19, 10, 7},   // enlarged and clipped
        {3, 1, 1, 1, 10, 7},       // a single pixel
        {0, 0, 24, 3, 6, 6},       // wider, flatter
        {2, 0, 9, 16, 9, 8},       // only taller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh) + " from " + std::to_string(c.sw) + "x" +
                     std::to_string(c.sh));
        const std::vector<uint8_t> bits = BottomUpPattern(c.sw, c.sh, 3 * c.sw);
        MemorySurface s(22, 16);
        s.Fill(kGrey);
        s.StretchDIBits(c.xd, c.yd, c.dw, c.dh, c.sw, c.sh, bits.data(), 3 * c.sw);
        Picture expected(22, 16, kGrey);
        // Half the size, 10 from 20, maps column 0 to 0.5 * 2 = 1, so the second source pixel is
        // taken and not the first. Shrinking 20 to 7 maps columns 0 and 1 to 1.43 and 4.29, hence
        // to pixels 1 and 4. As dx + 0.5 stays below dw, the result never reaches sw.
        for (int dy = 0; dy < c.dh; ++dy)
            for (int dx = 0; dx < c.dw; ++dx) {
                // The source pixel under the centre of the destination pixel.
                const int sx = static_cast<int>(std::floor((dx + 0.5) * c.sw / c.dw));
                const int sy = static_cast<int>(std::floor((dy + 0.5) * c.sh / c.dh));
                // Set drops what falls outside, which gives the clipped result for the case
                // starting at (-3, -2).
                expected.Set(c.xd + dx, c.yd + dy, PatternAt(sx, sy));
            }
        EXPECT_TRUE(SameAs(s, expected));
    }
}

TEST(MemorySurfaceStretch, UnusableArgumentsDrawNothing)
{
    const std::vector<uint8_t> bits = BottomUpPattern(4, 4, 12);
    struct Case { const char* name; int dw, dh, sw, sh; const uint8_t* bits; int stride; };
    // Four pixels need 12 bytes a row, so a stride of 11 is refused. Negative sizes do not mirror
    // the picture, they draw nothing.
    const Case cases[] = {
        {"no pixels", 4, 4, 4, 4, nullptr, 12},     {"zero width", 0, 4, 4, 4, bits.data(), 12},
        {"zero height", 4, 0, 4, 4, bits.data(), 12}, {"mirrored width", -4, 4, 4, 4, bits.data(), 12},
        {"mirrored height", 4, -4, 4, 4, bits.data(), 12}, {"empty source", 4, 4, 0, 4, bits.data(), 12},
        {"negative source", 4, 4, 4, -4, bits.data(), 12}, {"stride too short", 4, 4, 4, 4, bits.data(), 11},
        {"negative stride", 4, 4, 4, 4, bits.data(), -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySurface s(6, 6);
        s.Fill(kGrey);
        s.StretchDIBits(1, 1, c.dw, c.dh, c.sw, c.sh, c.bits, c.stride);
        EXPECT_TRUE(SameAs(s, Picture(6, 6, kGrey)));
    }
    // A huge destination of a small picture: every surface pixel shows the source's first pixel.
    MemorySurface s(6, 6);
    // Each source pixel would cover over 500 million columns, so the six visible ones all lie
    // within the first. It is the top-left pixel of the picture, which is stored in the last row
    // of the buffer.
    s.StretchDIBits(0, 0, INT_MAX, INT_MAX, 4, 4, bits.data(), 12);
    EXPECT_TRUE(SameAs(s, Picture(6, 6, PatternAt(0, 0))));
    // The exclusive end is INT_MIN + INT_MAX = -1, so no pixel reaches the surface and the picture
    // from the previous call must remain.
    s.StretchDIBits(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 4, 4, bits.data(), 12);   // ends at -2, -2
    EXPECT_TRUE(SameAs(s, Picture(6, 6, PatternAt(0, 0))));
}

// ---------------------------------------------------------------------------------------------
// Fonts and text

struct Box {
    // Starts inside out, so the first pixel recorded sets all four sides through min and max, and
    // Empty is true until then.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;   // inclusive
    bool Empty() const { return right < left; }
};

// Where the pixels that differ from the background lie, and which colours they have.
Box ChangedBox(const MemorySurface& s, GdiColor background, std::set<std::string>* colours = nullptr)
{
    // A pixel drawn in the background colour itself cannot be noticed, so callers choose a text
    // colour that differs from the background.
    Box b;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (!(s.Pixel(x, y) == background)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                // Each distinct colour is stored once, which lets a test state the exact set of
                // colours allowed.
                if (colours)
                    colours->insert(Str(s.Pixel(x, y)));
            }
    return b;
}

const GdiFont kLarge{15, "ＭＳ Ｐゴシック"};
const GdiFont kSmall{8, "ＭＳ Ｐゴシック"};

TEST(MemorySurfaceFonts, TheProgramsFaceIsIpaPGothicWithTheCellHeightAsked)
{
    for (const GdiFont& f : {kLarge, kSmall, GdiFont{12, "ＭＳ Ｐゴシック"}, GdiFont{20, "MS PGothic"}}) {
        SCOPED_TRACE(f.height);
        const QFont font = MakeCellFont(f);
        // QFontInfo reports the font Qt really uses, while QFont::family would only repeat the
        // name asked for. The check therefore needs the IPA fonts installed and the substitutes
        // that main sets up.
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAPGothic"));
        EXPECT_TRUE(font.styleStrategy() & QFont::NoAntialias);
        const QFontMetrics m(font);
        // The height asked for is that of the cell, ascent plus descent, and not the pixel size.
        // Whole pixel sizes cannot hit every cell height, hence the tolerance of one.
        EXPECT_LE(std::abs(m.ascent() + m.descent() - f.height), 1);
        // No other pixel size comes closer.
        for (const int other : {font.pixelSize() - 1, font.pixelSize() + 1}) {
            QFont o = font;
            o.setPixelSize(other);
            // The fractional metrics tell neighbouring sizes apart where the rounded ones may be
            // equal.
            const QFontMetricsF mo(o), mf(font);
            EXPECT_GE(std::abs(mo.ascent() + mo.descent() - f.height), std::abs(mf.ascent() + mf.descent() - f.height));
        }
    }
    EXPECT_EQ(QFontInfo(MakeCellFont({15, "ＭＳ ゴシック"})).family(), QStringLiteral("IPAGothic"));
    // A negative height gives the character size directly, as in GDI, so -13 becomes a pixel size
    // of 13 without any fitting to the cell.
    EXPECT_EQ(MakeCellFont({-13, "ＭＳ Ｐゴシック"}).pixelSize(), 13);
}

TEST(MemorySurfaceText, BannerLandsInsideItsFrame)
{
    MemorySurface s(320, 240);
    s.SelectFont(kLarge);
    s.SetTextColor(kGreen);
    s.SetBkColor(kBlack);
    s.SetBkTransparent(true);
    // The point given is the top left of the cell and not the baseline, so a height of 15 fills
    // rows 115 to 129.
    s.TextOut(82, 115, "Moving Object Detected");
    std::set<std::string> colours;
    const Box b = ChangedBox(s, kBlack, &colours);
    ASSERT_FALSE(b.Empty());
    EXPECT_EQ(colours, std::set<std::string>{Str(kGreen)}) << "antialiased or background pixels";
    EXPECT_GE(b.left, 82);
    // The first letter may start a little right of the cell's edge because of its side bearing.
    EXPECT_LE(b.left, 84);
    EXPECT_GE(b.top, 112);
    EXPECT_LE(b.bottom, 131);
    EXPECT_GE(b.right, 200);   // the whole text, not a few letters
    // IPAPGothic is a little wider than the face the banner was laid out for: the last letter
    // reaches the frame's right column (238) and at most one column beyond it.
    EXPECT_LE(b.right, 239);
    // The cell: rows y .. y + 14; capitals start a few rows down, descenders end near the bottom.
    EXPECT_LE(b.top, 115 + 4);
    EXPECT_LE(b.bottom, 115 + 14);
}

TEST(MemorySurfaceText, TextIsNeverAntialiasedOnAnyBackground)
{
    // Over a picture with many colours only the text colour may appear among the old pixels.
    const int w = 120, h = 40;
    const std::vector<uint8_t> bits = BottomUpPattern(w, h, 3 * w);
    MemorySurface s(w, h);
    s.StretchDIBits(0, 0, w, h, w, h, bits.data(), 3 * w);
    const Picture before = Snapshot(s);
    // The pattern's green values are 1, 4, 7 and so on up to 118, so a green of 3 never occurs in
    // it. Every pixel the text touches therefore counts as changed.
    const GdiColor ink{250, 3, 128};
    s.SelectFont(kLarge);
    s.SetTextColor(ink);
    s.SetBkTransparent(true);
    s.TextOut(3, 5, "Object Number = 12 あいう");
    s.SelectFont(kSmall);
    s.TextOut(3, 25, "(28, 20) 345");
    int inked = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const GdiColor c = s.Pixel(x, y);
            // Unchanged pixels are skipped. A blended edge would be neither the old colour nor the
            // ink and would fail the check below.
            if (c == before.At(x, y))
                continue;
            ++inked;
            EXPECT_EQ(c, ink) << x << "," << y;
        }
    // Shows that text was really drawn, since with no changed pixel the loop would check nothing.
    EXPECT_GT(inked, 100);
}

TEST(MemorySurfaceText, OpaqueBackgroundFillsTheCellAndTransparentLeavesIt)
{
    MemorySurface s(200, 40);
    s.Fill(kGrey);
    s.SelectFont(kLarge);
    s.SetTextColor(kGreen);
    s.SetBkColor(kWhite);   // opaque is the default
    s.TextOut(10, 12, "Object Number = 3");
    // Measured with the font the surface itself holds, so the expected cell follows the font in
    // use and not a fixed number of pixels.
    const QFontMetrics m(s.TextFont());
    const int advance = m.horizontalAdvance(QStringLiteral("Object Number = 3"));
    std::set<std::string> colours;
    const Box b = ChangedBox(s, kGrey, &colours);
    EXPECT_EQ(colours, (std::set<std::string>{Str(kGreen), Str(kWhite)}));
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.top, 12);
    // The filled cell is as wide as the text's advance, including the blank space around the
    // letters, and starts exactly at x = 10.
    EXPECT_EQ(b.right, 10 + advance - 1);
    EXPECT_EQ(b.bottom, 12 + m.ascent() + m.descent() - 1);
    // For this font the cell is exactly as high as asked, so the background fills rows 12 to 26.
    EXPECT_EQ(m.ascent() + m.descent(), 15);
    // Inside the cell every pixel is background or text.
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x)
            EXPECT_TRUE(s.Pixel(x, y) == kWhite || s.Pixel(x, y) == kGreen) << x << "," << y;

    MemorySurface t(200, 40);
    t.Fill(kGrey);
    t.SelectFont(kLarge);
    t.SetTextColor(kGreen);
    t.SetBkColor(kWhite);
    t.SetBkTransparent(true);
    t.TextOut(10, 12, "Object Number = 3");
    std::set<std::string> tc;
    // Only the colours matter here. Without a background the box would hug the letters and tell
    // nothing about the cell.
    ChangedBox(t, kGrey, &tc);
    EXPECT_EQ(tc, std::set<std::string>{Str(kGreen)});
    // The same glyph pixels either way.
    EXPECT_EQ(PixelsOf(s, kGreen), PixelsOf(t, kGreen));
}

TEST(MemorySurfaceText, ClippedTextIsTheVisiblePartOfTheWholeText)
{
    // The window lies 40 columns and 20 rows into the large surface, which extends past it on
    // every side. Text cut at the window's edge is therefore still drawn beyond it on the large
    // one.
    const int ox = 40, oy = 20;
    for (const auto& [x, y] : {std::pair{-20, -5}, {30, 10}, {-60, 3}, {2, -9}, {70, 22}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        MemorySurface large(200, 70);
        MemorySurface small(80, 28);
        for (MemorySurface* s : {&large, &small}) {
            s->SelectFont(kLarge);
            s->SetTextColor(kGreen);
            s->SetBkColor(kWhite);
            // With an opaque background the comparison covers the clipped cell as well as the
            // glyphs.
            s->SetBkTransparent(false);
        }
        large.TextOut(x + ox, y + oy, "The Rate = 45%");
        small.TextOut(x, y, "The Rate = 45%");
        Picture expected(80, 28);
        for (int py = 0; py < 28; ++py)
            for (int px = 0; px < 80; ++px)
                expected.Set(px, py, large.Pixel(px + ox, py + oy));
        EXPECT_TRUE(SameAs(small, expected));
    }
}

TEST(MemorySurfaceText, FarAwayTextAndOddInputDrawNothingOutside)
{
    MemorySurface s(50, 20);
    s.SelectFont(kSmall);
    s.SetTextColor(kGreen);
    // Besides the extreme values there are starts exactly one column past the right edge and one
    // row past the bottom, and a cell of 8 rows that ends well above the top.
    for (const auto& [x, y] : {std::pair{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, 0}, {0, INT_MIN},
                              {-100000, 5}, {50, 0}, {0, 20}, {0, -30}}) {
        s.TextOut(x, y, "(51, -8)");
    }
    EXPECT_TRUE(SameAs(s, Picture(50, 20)));
    s.TextOut(0, 0, "");
    // The length of 7 is passed explicitly: three invalid bytes, a space and three letters. The
    // space also ends the escape \x80, which would otherwise swallow the letters b, a and d as hex
    // digits.
    s.TextOut(0, 0, std::string_view("\xff\xfe\x80 bad", 7));   // not UTF-8: replacement characters
    s.TextOut(0, 5, "a\nb\tc");
    // Only requires that something was drawn. How replacement and control characters look is left
    // open.
    EXPECT_FALSE(ChangedBox(s, kBlack).Empty());
    // The marker labels of an object at (28, 20): "(28, 20)" at (51, -8) is half off the top.
    MemorySurface m(90, 30);
    m.SelectFont(kSmall);
    m.SetTextColor(kGreen);
    m.SetBkTransparent(true);
    m.TextOut(51, -8, "(28, 20)");
    const Box above = ChangedBox(m, kBlack);   // its cell, rows -8 .. -2, is wholly above
    EXPECT_TRUE(above.Empty() || above.bottom <= 1) << above.bottom;
    // The surface is not cleared in between, so the box found next covers both labels.
    m.TextOut(51, -3, "(28, 20)");
    const Box b = ChangedBox(m, kBlack);
    ASSERT_FALSE(b.Empty());
    // The label is cut at the top edge and not shifted down, so its remaining rows begin at row 0.
    EXPECT_EQ(b.top, 0);
    EXPECT_GE(b.left, 51);
    EXPECT_LE(b.bottom, 3);
}

TEST(MemorySurfaceText, WorkerThreadDrawsTheSameText)
{
    // Sets every attribute it relies on, so it gives the same result on a fresh surface and on one
    // it has already drawn on.
    const auto draw = [](MemorySurface& s) {
        s.SelectFont(kLarge);
        s.SetTextColor(kGreen);
        s.SetBkTransparent(true);
        s.TextOut(5, 2, "2026/12/22  01:02:03");
        s.SelectFont(kSmall);
        s.TextOut(51, 20, "(28, 20)");
    };
    MemorySurface here(160, 40);
    draw(here);
    // The vector gets its full size here and does not grow later, because the threads hold
    // references to its elements.
    std::vector<MemorySurface> there(2, MemorySurface(160, 40));
    std::vector<std::thread> workers;
    for (MemorySurface& s : there)
        workers.emplace_back([&draw, &s] {
            // Repeating the drawing makes it likely that both threads draw text at the same time.
            // Transparent text without antialiasing sets the same pixels again, so twenty passes
            // must look like one.
            for (int i = 0; i < 20; ++i)
                draw(s);
        });
    // Joining comes before the comparison, which may not read a surface still being drawn, and
    // before draw and there go out of scope.
    for (std::thread& t : workers)
        t.join();
    ASSERT_FALSE(ChangedBox(here, kBlack).Empty());
    for (const MemorySurface& s : there)
        EXPECT_TRUE(SameAs(s, Snapshot(here)));
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to happen before QGuiApplication is constructed, because the constructor loads the
    // platform plugin. A value already set in the environment is kept; otherwise the tests run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's font functions need a QGuiApplication, so it is created before the tests and lives
    // until they have finished.
    QGuiApplication app(argc, argv);
    // Runs before any test, since the font tests expect the Japanese face names to resolve to the
    // IPA fonts.
    InstallFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
