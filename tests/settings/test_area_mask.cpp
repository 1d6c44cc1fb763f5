/*
 * Checks that RebuildAreaMask turns the points of an AppRecord into mask pixels. Each test stores
 * points, rebuilds the mask and compares it pixel by pixel with a predicate. Two points in a row
 * are opposite corners of a rectangle, and both edges belong to it. With no points all three
 * channels are 1; with rectangles only channel 0 marks them.
 */
#include <gtest/gtest.h>

#include "app_record.h"
#include "area_mask.h"

namespace {

struct MaskFixture {
    AppRecord app;
    MaskFixture(int w, int h) { app.m_imgMask.Create(w, h); }
    // Channel 0, 1 or 2 of pixel (x, y).
    int Channel(int x, int y, int ch) const
    {
        const CDibImage& m = app.m_imgMask;
        // Rows are stored bottom up with no padding, and channel 0 is the last byte of a pixel. In
        // a 16 x 16 mask pixel (5, 6) starts at (9 * 16 + 5) * 3 = 447, so its channel 0 is byte
        // 449.
        return m.m_pBits[(static_cast<size_t>(m.Height() - 1 - y) * m.Width() + x) * 3 + 2 - ch];
    }
    // Expects channel 0 to be 1 exactly where inside(x, y), channels 1 and 2 to be `others`.
    template <class F>
    void ExpectMask(F inside, int others) const
    {
        for (int y = 0; y < app.m_imgMask.Height(); ++y)
            for (int x = 0; x < app.m_imgMask.Width(); ++x) {
                ASSERT_EQ(Channel(x, y, 0), inside(x, y) ? 1 : 0) << x << "," << y;
                ASSERT_EQ(Channel(x, y, 1), others) << x << "," << y;
                ASSERT_EQ(Channel(x, y, 2), others) << x << "," << y;
            }
    }
};

TEST(AreaMask, NoRectangleWatchesEverything)
{
    MaskFixture f(32, 24);
    RebuildAreaMask(f.app);
    f.ExpectMask([](int, int) { return true; }, 1);
}

TEST(AreaMask, RectangleFromEitherCornerIncludesItsEdges)
{
    MaskFixture f(320, 240);
    f.app.m_areaPoints = {{200, 150}, {40, 30}};
    RebuildAreaMask(f.app);
    f.ExpectMask([](int x, int y) { return x >= 40 && x <= 200 && y >= 30 && y <= 150; }, 0);
}

TEST(AreaMask, OverlappingRectanglesMarkTheirUnion)
{
    MaskFixture f(64, 48);
    f.app.m_areaPoints = {{0, 0}, {20, 20}, {10, 10}, {40, 30}};
    RebuildAreaMask(f.app);
    f.ExpectMask([](int x, int y) { return (x <= 20 && y <= 20) || (x >= 10 && x <= 40 && y >= 10 && y <= 30); }, 0);
}

TEST(AreaMask, PointsOnAndBeyondTheBorderAreClipped)
{
    MaskFixture f(320, 240);
    f.app.m_areaPoints = {{300, 200}, {320, 240}, {-50, -70}, {2, 1}, {5000, 9}, {6000, 9}};
    // The first pair loses column 320 and row 240, the second starts at (0, 0), and the third lies
    // wholly to the right and marks nothing.
    RebuildAreaMask(f.app);
    f.ExpectMask([](int x, int y) { return (x >= 300 && y >= 200) || (x <= 2 && y <= 1); }, 0);
}

TEST(AreaMask, OnePixelRectangleAndOddTrailingPoint)
{
    MaskFixture f(16, 16);
    f.app.m_areaPoints = {{5, 6}, {5, 6}, {9, 9}};   // the last point has no partner
    RebuildAreaMask(f.app);
    f.ExpectMask([](int x, int y) { return x == 5 && y == 6; }, 0);
}

TEST(AreaMask, NoMaskImageIsLeftAlone)
{
    AppRecord app;
    app.m_areaPoints = {{0, 0}, {5, 5}};
    RebuildAreaMask(app);
    EXPECT_EQ(app.m_imgMask.m_pBits, nullptr);
}

}  // namespace
