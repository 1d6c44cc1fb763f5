// The demo camera's scene: deterministic, the program's layout, moving objects over a still
// background at every size the demo camera offers.
#include "demo_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <random>
#include <vector>

namespace {

struct Size {
    int w, h;
};
const Size kSizes[] = {{320, 240}, {160, 120}, {174, 130}, {640, 480}, {1280, 720}, {1920, 1080}};

// Centroid of the pixels of one exact colour in a DIB frame (y from the top); count 0 when absent.
struct Blob {
    int64_t count = 0;
    double x = 0, y = 0;
};
Blob Find(const std::vector<uint8_t>& dib, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    Blob blob;
    int64_t sx = 0, sy = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &dib[(static_cast<size_t>(row) * w + x) * 3];
            if (p[0] == b && p[1] == g && p[2] == r) {
                ++blob.count;
                sx += x;
                sy += h - 1 - row;
            }
        }
    if (blob.count) {
        blob.x = static_cast<double>(sx) / blob.count;
        blob.y = static_cast<double>(sy) / blob.count;
    }
    return blob;
}

}  // namespace

TEST(DemoScene, FrameIsAPureFunctionOfItsNumber)
{
    for (const Size s : {Size{320, 240}, Size{174, 130}}) {
        EXPECT_EQ(RenderDemoFrameDib(37, s.w, s.h), RenderDemoFrameDib(37, s.w, s.h));
        EXPECT_NE(RenderDemoFrameDib(37, s.w, s.h), RenderDemoFrameDib(38, s.w, s.h));
        EXPECT_EQ(RenderDemoFrameDib(37, s.w, s.h).size(), 3u * s.w * s.h);
    }
}

TEST(DemoScene, DibIsTheRgbFrameUpsideDownWithBlueFirst)
{
    const int w = 174, h = 130;
    const size_t stride = 3 * w + 2 + 8;
    std::vector<uint8_t> rgb(stride * h, 0xAB);
    RenderDemoFrameRgb(12, w, h, rgb.data(), stride);
    const auto dib = RenderDemoFrameDib(12, w, h);
    size_t mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &rgb[y * stride + 3 * x];
            const uint8_t* d = &dib[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
            mismatches += d[0] != s[2] || d[1] != s[1] || d[2] != s[0];
        }
        for (size_t i = 3 * w; i < stride; ++i)
            ASSERT_EQ(rgb[y * stride + i], 0xAB) << "padding written in row " << y;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(DemoScene, ThreeObjectsMoveAtDifferentSpeedsOneSkinColouredAtEverySize)
{
    for (const Size s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        // Four frames apart, away from any turning point of the three paths.
        const auto a = RenderDemoFrameDib(100, s.w, s.h);
        const auto b = RenderDemoFrameDib(104, s.w, s.h);
        const Blob skinA = Find(a, s.w, s.h, kDemoSkinRgb[0], kDemoSkinRgb[1], kDemoSkinRgb[2]);
        const Blob skinB = Find(b, s.w, s.h, kDemoSkinRgb[0], kDemoSkinRgb[1], kDemoSkinRgb[2]);
        const Blob boxA = Find(a, s.w, s.h, 30, 40, 150), boxB = Find(b, s.w, s.h, 30, 40, 150);
        const Blob ballA = Find(a, s.w, s.h, 60, 220, 70), ballB = Find(b, s.w, s.h, 60, 220, 70);
        ASSERT_GT(skinA.count, 0);
        ASSERT_GT(skinB.count, 0);
        ASSERT_GT(boxA.count, 0);
        ASSERT_GT(ballA.count, 0);
        // Speeds relative to the picture, so they compare across sizes.
        const double skin = std::hypot(skinB.x - skinA.x, skinB.y - skinA.y) / s.w;
        const double box = std::hypot(boxB.x - boxA.x, boxB.y - boxA.y) / s.w;
        const double ball = std::hypot(ballB.x - ballA.x, ballB.y - ballA.y) / s.w;
        EXPECT_GT(skin, 0.0);
        EXPECT_GT(box, skin * 1.5);
        EXPECT_GT(ball, box * 1.2);
    }
}

TEST(DemoScene, BackgroundStaysStillWhereNoObjectPasses)
{
    // Objects are drawn in three exact colours that the background never takes. Wherever two
    // frames both show background, they must show the same bytes.
    auto isObject = [](const uint8_t* p) {
        return (p[2] == kDemoSkinRgb[0] && p[1] == kDemoSkinRgb[1] && p[0] == kDemoSkinRgb[2]) ||
               (p[2] == 30 && p[1] == 40 && p[0] == 150) || (p[2] == 60 && p[1] == 220 && p[0] == 70);
    };
    for (const Size s : {Size{320, 240}, Size{174, 130}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const auto first = RenderDemoFrameDib(0, s.w, s.h);
        for (uint64_t n : {1u, 17u, 95u, 240u, 479u, 100000u}) {
            const auto f = RenderDemoFrameDib(n, s.w, s.h);
            size_t compared = 0, changed = 0, objectPixels = 0;
            for (size_t i = 0; i < f.size(); i += 3) {
                objectPixels += isObject(&f[i]);
                if (isObject(&f[i]) || isObject(&first[i]))
                    continue;
                ++compared;
                changed += f[i] != first[i] || f[i + 1] != first[i + 1] || f[i + 2] != first[i + 2];
            }
            EXPECT_EQ(changed, 0u) << "frame " << n;
            EXPECT_GT(compared, f.size() / 3 / 2);
            EXPECT_GT(objectPixels, 0u);
        }
        // The background has texture: not one flat colour.
        int distinct = 0;
        for (int x = 1; x < s.w; ++x)
            distinct += first[3 * x] != first[3 * (x - 1)];
        EXPECT_GT(distinct, s.w / 4);
    }
}

TEST(DemoScene, SizesOutsideTheRangeDrawNothing)
{
    EXPECT_TRUE(RenderDemoFrameDib(0, kDemoMinSize - 1, 100).empty());
    EXPECT_TRUE(RenderDemoFrameDib(0, 100, 0).empty());
    EXPECT_TRUE(RenderDemoFrameDib(0, kDemoMaxSize + 1, 100).empty());
    EXPECT_EQ(RenderDemoFrameDib(0, kDemoMinSize, kDemoMinSize).size(), 3u * kDemoMinSize * kDemoMinSize);
    std::vector<uint8_t> buf(3 * 20 * 20, 9);
    RenderDemoFrameRgb(0, 20, 20, buf.data(), 3 * 20 - 1);   // stride too short
    for (uint8_t b : buf)
        ASSERT_EQ(b, 9);
}

// The renderer the demo camera streams from draws its background once; every frame must still be
// the bytes of the straightforward per-pixel rendering, in either channel order, at any stride.
TEST(DemoScene, RendererWithItsBackgroundDrawnOnceGivesTheStraightforwardFrame)
{
    struct Case {
        int w, h;
        size_t padding;
    };
    const Case cases[] = {{320, 240, 0}, {174, 130, 2}, {kDemoMinSize, kDemoMinSize + 3, 9}, {641, 37, 1}};
    const uint64_t frames[] = {0, 1, 18, 36, 120, 239, 240, 5000, uint64_t{1} << 40};
    for (const Case c : cases) {
        const size_t stride = 3u * c.w + c.padding;
        const DemoSceneRenderer rgbScene(c.w, c.h, DemoChannels::Rgb), bgrScene(c.w, c.h, DemoChannels::Bgr);
        ASSERT_TRUE(rgbScene.Valid() && bgrScene.Valid());
        for (const uint64_t n : frames) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " +" << c.padding << " frame " << n);
            std::vector<uint8_t> expected(stride * c.h, 0x5A), rgb(stride * c.h, 0x5A), bgr(stride * c.h, 0x5A);
            RenderDemoFrameRgb(n, c.w, c.h, expected.data(), stride);
            rgbScene.Render(n, rgb.data(), stride);
            bgrScene.Render(n, bgr.data(), stride);
            EXPECT_EQ(rgb, expected);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    std::swap(expected[y * stride + 3 * x], expected[y * stride + 3 * x + 2]);
            EXPECT_EQ(bgr, expected);
        }
    }
}

TEST(DemoScene, RendererOfAnInvalidSizeDrawsNothing)
{
    for (const Size s : {Size{kDemoMinSize - 1, 100}, Size{100, 0}, Size{kDemoMaxSize + 1, 100}})
        EXPECT_FALSE(DemoSceneRenderer(s.w, s.h, DemoChannels::Bgr).Valid());
    std::vector<uint8_t> buf(3 * 20 * 20, 0x11);
    DemoSceneRenderer(20, 20, DemoChannels::Bgr).Render(0, buf.data(), 3 * 20 - 1);   // stride too short
    EXPECT_EQ(buf, std::vector<uint8_t>(3 * 20 * 20, 0x11));
}

// A frame drawn over a buffer that holds an earlier one (as the demo camera reuses its
// buffers) is exactly the frame rendered whole, for any pair of frames, also where the
// objects touch the picture's edges and the rows are padded.
TEST(DemoScene, UpdateOverAnEarlierFrameEqualsTheWholeFrame)
{
    std::mt19937 random(11);
    for (const Size s : {Size{640, 480}, Size{kDemoMinSize, kDemoMinSize}, Size{33, 17}, Size{174, 130}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const size_t stride = 3u * s.w + 5;   // padded rows
        const DemoSceneRenderer scene(s.w, s.h, DemoChannels::Bgr);
        std::vector<uint8_t> reused(stride * s.h, 0x5a), whole(stride * s.h, 0x5a);
        uint64_t held = 7;
        scene.Render(held, reused.data(), stride);
        for (int step = 0; step < 40; ++step) {
            const uint64_t n = step % 4 == 0 ? held : step % 4 == 1 ? held + 1 : random() % 100000;
            scene.Update(n, held, reused.data(), stride);
            scene.Render(n, whole.data(), stride);
            ASSERT_EQ(reused, whole) << "frame " << n << " over frame " << held;
            held = n;
        }
    }
}
