/*
 * Checks the privacy masks by comparing their output with a reference implementation, pixel by
 * pixel or byte by byte, and with a few results worked out by hand. The helpers build polygons and
 * noise pictures from fixed seeds, and ExpectLikeReference runs one raster over the same picture
 * stored top-down and bottom-up. The tests go from coverage, meaning which pixels a polygon takes,
 * to the applied picture, the exclusion from detection, the scaling of coordinates and finally the
 * filter, which keeps its masks while the picture size changes. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "privacy_mask.h"
#include "reference/reference_privacy.h"

namespace {

// The mode is black unless given; the pixelated cases below pass 1.
PrivacyPolygon Poly(std::vector<POINT> points, int32_t mode = kPrivacyBlack) { return {std::move(points), mode}; }

// w and h are the size the polygons were drawn at, which may differ from the picture's size: one
// case below draws at 640x480 and applies to 320x240.
PrivacyMasks Masks(int w, int h, std::vector<PrivacyPolygon> polygons) { return {w, h, std::move(polygons)}; }

// A picture of random bytes: every pixel differs from its neighbours, so a wrong pixel shows.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed stands for the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(bytes);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

PrivacyPolygon RandomPolygon(std::mt19937& rng, int w, int h, int margin)
{
    std::uniform_int_distribution<int> count(3, 12);
    // Both ends are inclusive: with w = 60 and a margin of 5, x runs from -5 to 65, so polygons
    // can cross the picture's edges.
    std::uniform_int_distribution<int> x(-margin, w + margin), y(-margin, h + margin);
    PrivacyPolygon p;
    const int n = count(rng);
    // A braced list is evaluated left to right, so x is drawn before y whatever the compiler.
    for (int i = 0; i < n; ++i)
        p.points.push_back({x(rng), y(rng)});
    p.mode = static_cast<int32_t>(rng() % 2);
    return p;
}

// Where two pictures first differ, for the failure message; empty when they are equal.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, ptrdiff_t stride)
{
    // Walks the length of a, so b must be at least as long; the callers pass buffers of equal
    // size.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            std::ostringstream s;
            // With width 4 and stride 17, byte 40 gives x = (40 % 17) / 3 = 2 and row 40 / 17 = 2.
            // An x at or past the width means a padding byte differs, which is why the width is
            // printed too. The conversion to int makes the stream print numbers instead of
            // characters.
            s << "byte " << i << " (x " << (i % stride) / 3 << ", row " << i / stride << "): " << int{a[i]} << " against "
              << int{b[i]} << " of width " << w;
            return s.str();
        }
    return {};
}

// The raster applied to a picture against the reference, top-down with padded rows and
// bottom-up; the padding must stay as it was.
void ExpectLikeReference(const PrivacyMasks& masks, int w, int h, uint32_t seed)
{
    // Five padding bytes a row, filled with noise like the pixels. The comparisons run over the
    // whole buffer, so a write into the padding shows as a difference.
    const ptrdiff_t stride = 3 * w + 5;
    const std::vector<uint8_t> original = Noise(static_cast<size_t>(stride) * h, seed);
    std::vector<uint8_t> expected = original;
    ReferencePrivacyApply(masks, w, h, expected.data(), stride);
    // One const raster serves both runs, so the second would fail if the first had left something
    // behind in it.
    const PrivacyRaster raster(masks, w, h);

    std::vector<uint8_t> topDown = original;
    raster.Apply(topDown.data(), stride);
    EXPECT_EQ(FirstDifference(topDown, expected, w, stride), "") << "top-down, seed " << seed;

    // The same rows stored the other way up, named from the last one upwards.
    std::vector<uint8_t> flipped(original.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(original.begin() + y * stride, stride, flipped.begin() + (h - 1 - y) * stride);
    // The pointer names the top row, which is last in memory, and the negative stride steps back
    // towards the start of the buffer: row y lies at (h - 1 - y) * stride.
    raster.Apply(flipped.data() + (h - 1) * stride, -stride);
    // Turned back to top-down so that the same expected picture serves both runs.
    std::vector<uint8_t> back(original.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(flipped.begin() + y * stride, stride, back.begin() + (h - 1 - y) * stride);
    EXPECT_EQ(FirstDifference(back, expected, w, stride), "") << "bottom-up, seed " << seed;
}

}  // namespace

TEST(PrivacyMask, CoverageOfSimpleShapesFollowsPixelCentres)
{
    // A pixel is masked when its centre (x + 0.5, y + 0.5) lies inside.
    struct Case {
        const char* what;
        PrivacyPolygon polygon;
        int x0, y0, x1, y1;   // the masked pixels: x0..x1 - 1, y0..y1 - 1 (none when empty)
    };
    // The rectangle from 2 to 6 holds the centres 2.5 to 5.5, hence pixels 2 to 5. Coordinates of
    // two thousand million span a difference of 4,000,000,000, more than a signed 32-bit integer
    // holds. The last triangle touches the centre (3.5, 3.5) just on its slanted edge x + y = 7,
    // and that pixel is expected to stay unmasked.
    const Case cases[] = {
        {"rectangle", Poly({{2, 2}, {6, 2}, {6, 5}, {2, 5}}), 2, 2, 6, 5},
        {"rectangle drawn the other way", Poly({{2, 5}, {6, 5}, {6, 2}, {2, 2}}), 2, 2, 6, 5},
        {"whole picture and beyond", Poly({{-50, -50}, {500, -50}, {500, 500}, {-50, 500}}), 0, 0, 12, 9},
        {"points far outside the coordinate range", Poly({{-2000000000, -2000000000}, {2000000000, -2000000000},
                                                           {2000000000, 2000000000}, {-2000000000, 2000000000}}),
         0, 0, 12, 9},
        {"wholly outside", Poly({{20, 20}, {30, 20}, {30, 30}}), 0, 0, 0, 0},
        {"a line", Poly({{1, 1}, {5, 5}, {9, 9}}), 0, 0, 0, 0},
        {"two points", Poly({{0, 0}, {11, 8}}), 0, 0, 0, 0},
        {"a triangle between centres", Poly({{3, 3}, {4, 3}, {3, 4}}), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> cover = PrivacyCoverage(Masks(12, 9, {c.polygon}), 12, 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                // The ranges are half-open, so the cases with 0, 0, 0, 0 match no pixel and expect
                // an empty coverage.
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                EXPECT_EQ(cover[y * 12 + x], inside ? kCoverBlack : kCoverNone) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(PrivacyMask, CoverageMatchesReferenceOnRandomAndAdversarialPolygons)
{
    std::vector<std::pair<std::string, PrivacyMasks>> sets;
    // Self-crossing: a pentagram (its centre has winding 2 and is masked), a bow tie, edges
    // through pixel centres, a polygon whose edges retrace themselves, repeated points.
    sets.push_back({"star", Masks(31, 29, {Poly({{15, 1}, {24, 27}, {1, 10}, {29, 10}, {6, 27}})})});
    sets.push_back({"bow tie", Masks(31, 29, {Poly({{0, 0}, {30, 28}, {30, 0}, {0, 28}})})});
    // The slanted edge from (5, 28) to (30, 3) is x + y = 33, which also runs through centres,
    // such as (16.5, 16.5).
    sets.push_back({"diagonals through centres", Masks(31, 29, {Poly({{0, 0}, {20, 20}, {0, 20}}), Poly({{5, 28}, {30, 3}, {30, 28}}, 1)})});
    sets.push_back({"retraced", Masks(31, 29, {Poly({{2, 2}, {20, 2}, {20, 15}, {2, 2}, {20, 2}, {20, 15}})})});
    sets.push_back({"repeated points", Masks(31, 29, {Poly({{4, 4}, {4, 4}, {25, 6}, {25, 6}, {10, 25}, {4, 4}})})});
    // The inner rectangle runs against the outer one, so the winding inside it is 1 - 1 = 0. The
    // edge from (1, 1) to (8, 8) is walked both ways and cancels out.
    sets.push_back({"nested, opposite ways", Masks(31, 29, {Poly({{1, 1}, {29, 1}, {29, 27}, {1, 27}, {1, 1}, {8, 8}, {8, 20}, {22, 20}, {22, 8}, {8, 8}})})});
    // At the height 0.5 of the first row's centres, the first sliver reaches from x = 0 to x = 15,
    // so the centres 0.5 to 14.5 lie inside it.
    sets.push_back({"thin slivers", Masks(31, 29, {Poly({{0, 0}, {30, 1}, {0, 1}}), Poly({{0, 5}, {1, 28}, {1, 5}}, 1)})});
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        const int w = 1 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 50);
        PrivacyMasks m = Masks(w, h, {});
        const int n = 1 + static_cast<int>(rng() % 6);
        // Every third set scatters its points up to 200 outside a picture of at most 60x50, so
        // many edges pass far beyond it; the others stay within 5.
        for (int k = 0; k < n; ++k)
            m.polygons.push_back(RandomPolygon(rng, w, h, i % 3 == 0 ? 200 : 5));
        sets.push_back({"random " + std::to_string(i), m});
    }
    for (const auto& [what, masks] : sets) {
        const std::vector<uint8_t> expected = ReferencePrivacyCoverage(masks, masks.width, masks.height);
        const std::vector<uint8_t> got = PrivacyCoverage(masks, masks.width, masks.height);
        // Must stop the test on failure, because the loop below indexes expected with the
        // positions of got.
        ASSERT_EQ(got.size(), expected.size()) << what;
        // Wrong pixels are counted, so a broken set gives one message instead of one for each
        // pixel.
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i)
            wrong += got[i] != expected[i];
        EXPECT_EQ(wrong, 0u) << what << " at " << masks.width << "x" << masks.height;
    }
}

TEST(PrivacyMask, AppliedPictureMatchesReference)
{
    // w and h are the size of the picture; the masks carry their own size.
    struct Case {
        const char* what;
        int w, h;
        PrivacyMasks masks;
    };
    std::vector<Case> cases = {
        {"black over the edge", 4, 3, Masks(4, 3, {Poly({{-3, -3}, {3, 0}, {2, 9}})})},
        {"pixelated block grid, odd size", 37, 23, Masks(37, 23, {Poly({{3, 2}, {33, 4}, {30, 21}, {5, 19}}, 1)})},
        {"black over pixelated", 64, 48, Masks(64, 48, {Poly({{0, 0}, {60, 0}, {60, 40}, {0, 40}}, 1),
                                                        Poly({{10, 10}, {30, 10}, {30, 30}}, 0)})},
        {"pixelated only partly covering blocks", 931, 698,
         Masks(931, 698, {Poly({{100, 50}, {800, 90}, {700, 650}, {120, 600}, {400, 300}}, 1),
                          Poly({{-100, 500}, {300, 800}, {50, 690}}, 0)})},
        {"drawn at another size", 320, 240, Masks(640, 480, {Poly({{11, 13}, {401, 27}, {333, 471}}, 1),
                                                             Poly({{600, 1}, {639, 479}, {500, 479}})})},
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 12; ++i) {
        const int w = 8 + static_cast<int>(rng() % 300), h = 8 + static_cast<int>(rng() % 200);
        PrivacyMasks m = Masks(w, h, {});
        for (int k = 0; k < 20; ++k)
            m.polygons.push_back(RandomPolygon(rng, w, h, 30));
        cases.push_back({"random 20 polygons", w, h, m});
    }
    // Each case gets its own noise. The twelve random cases share one name, so the seed in the
    // message tells them apart: the five named cases take 1 to 5 and the first random one takes 6.
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLikeReference(c.masks, c.w, c.h, seed++);
    }
}

TEST(PrivacyMask, ExcludesExactlyTheMaskedPixelsFromDetection)
{
    const int w = 53, h = 41;
    // One polygon of each mode, since pixelated pixels must be left out of detection just like
    // black ones.
    const PrivacyMasks masks = Masks(w, h, {Poly({{5, 5}, {40, 8}, {20, 35}}, 1), Poly({{30, 20}, {52, 20}, {52, 40}, {30, 40}})});
    const std::vector<uint8_t> cover = ReferencePrivacyCoverage(masks, w, h);
    // A detection mask with ones in every byte, bottom-up.
    std::vector<uint8_t> mask(3 * w * h, 1);
    PrivacyRaster(masks, w, h).ExcludeFromDetection(mask.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t want = cover[y * w + x] == kCoverNone ? 1 : 0;
            // The coverage is top-down and the mask bottom-up, so picture row 0 is found in mask
            // row h - 1. All three bytes of a pixel must agree.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(mask[(h - 1 - y) * 3 * w + 3 * x + c], want) << x << "," << y;
        }
}

TEST(PrivacyMask, ScalingTruncatesTowardZeroAndLeavesSizelessMasks)
{
    struct Case {
        int fromW, fromH, toW, toH;
        POINT in, out;
    };
    // 639 * 320 / 640 is 319.5 and becomes 319; -5 * 200 / 300 is -3.33 and becomes -3, where
    // rounding down would give -4. Masks of size 0x0 keep their points, as there is nothing to
    // divide by. In the last case 1000000 * 1000000 exceeds 32 bits and the result is held at
    // kPrivacyCoordLimit.
    for (const Case c : {Case{640, 480, 320, 240, {639, 479}, {319, 239}}, Case{320, 240, 640, 480, {7, 3}, {14, 6}},
                         Case{300, 200, 200, 300, {-5, 10}, {-3, 15}}, Case{0, 0, 200, 100, {55, 66}, {55, 66}},
                         Case{1, 1, 1000000, 1000000, {1000000, 5}, {kPrivacyCoordLimit, kPrivacyCoordLimit}}}) {
        const PrivacyMasks scaled = ScaledPrivacyMasks(Masks(c.fromW, c.fromH, {Poly({c.in, c.in, c.in})}), c.toW, c.toH);
        EXPECT_EQ(scaled.width, c.toW);
        EXPECT_EQ(scaled.polygons[0].points[0].x, c.out.x) << c.fromW << "->" << c.toW;
        EXPECT_EQ(scaled.polygons[0].points[0].y, c.out.y) << c.fromH << "->" << c.toH;
    }
}

TEST(PrivacyMask, FilterFollowsThePictureSizeAndChanges)
{
    PrivacyFilter filter;
    EXPECT_TRUE(filter.Empty());
    std::vector<uint8_t> picture = Noise(3 * 40 * 30, 3);
    const std::vector<uint8_t> original = picture;
    // Apply reports success even with no polygons set.
    EXPECT_TRUE(filter.Apply(picture.data(), 3 * 40, 40, 30));
    EXPECT_EQ(picture, original) << "no polygon changes nothing";

    const PrivacyMasks masks = Masks(80, 60, {Poly({{10, 10}, {70, 10}, {40, 50}}, 1)});
    filter.Set(masks);
    EXPECT_FALSE(filter.Empty());
    EXPECT_EQ(filter.Masks(), masks);
    // Returning to 80x60 after 40x30 shows that nothing made for one size is used for another;
    // 97x13 also scales width and height by different ratios.
    for (const auto& [w, h] : {std::pair{80, 60}, std::pair{40, 30}, std::pair{80, 60}, std::pair{97, 13}}) {
        std::vector<uint8_t> got = Noise(3 * w * h, static_cast<uint32_t>(w));
        std::vector<uint8_t> want = got;
        ReferencePrivacyApply(masks, w, h, want.data(), 3 * w);
        // Without this check a mask that touched no pixel would let the comparison below pass
        // without testing anything.
        ASSERT_NE(got, want) << "the mask must change something at " << w << "x" << h;
        EXPECT_TRUE(filter.Apply(got.data(), 3 * w, w, h));
        EXPECT_EQ(FirstDifference(got, want, w, 3 * w), "") << w << "x" << h;
    }
    filter.Set({});
    picture = original;
    filter.Apply(picture.data(), 3 * 40, 40, 30);
    EXPECT_EQ(picture, original) << "cleared masks change nothing";
}
