// The 24-bit to 32-bit conversion of the window's picture: the vector form gives the bytes of
// the straightforward one and of Qt's own conversion, at every width and alignment.
#include "pixel_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <QImage>
#include <QPainter>

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

}  // namespace

TEST(PixelConvert, VectorRowEqualsTheStraightforwardRowAtEveryWidthAndAlignment)
{
    // Widths around the 16-pixel step, source and destination at every offset the copy may get.
    std::vector<int> widths;
    for (int w = 0; w <= 70; ++w)
        widths.push_back(w);
    for (const int w : {127, 641, 1919, 1920})
        widths.push_back(w);
    struct Fill {
        const char* name;
        int value;   // -1: random
    };
    const Fill fills[] = {{"random", -1}, {"zero", 0x00}, {"ones", 0xFF}, {"alpha-like", 0x80}};
    for (const Fill fill : fills)
        for (const int w : widths)
            for (int offset = 0; offset < 4; ++offset) {
                SCOPED_TRACE(testing::Message() << fill.name << " width " << w << " offset " << offset);
                std::vector<uint8_t> src = RandomBytes(3u * w + 4, static_cast<uint32_t>(w * 4 + offset));
                if (fill.value >= 0)
                    std::fill(src.begin(), src.end(), static_cast<uint8_t>(fill.value));
                // One guard word either side of the row must stay as it was.
                std::vector<uint32_t> expected(w + 2, 0x12345678u), actual(w + 2, 0x12345678u);
                BgrRowToXrgbScalar(src.data() + offset, expected.data() + 1, w);
                if (!BgrRowToXrgbVector(src.data() + offset, actual.data() + 1, w))
                    GTEST_SKIP() << "this processor has no vector form";
                ASSERT_EQ(actual, expected);
            }
}

TEST(PixelConvert, PictureEqualsQtsConversionWithPaddedRows)
{
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{17, 3}, Case{174, 130}, Case{641, 37}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        QImage bgr(c.w, c.h, QImage::Format_BGR888);   // rows padded to 4 bytes, as the surface's
        const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(bgr.bytesPerLine()) * c.h, c.w);
        std::copy(bytes.begin(), bytes.end(), bgr.bits());
        const QImage expected = bgr.convertToFormat(QImage::Format_RGB32);

        QImage actual(c.w, c.h, QImage::Format_RGB32);
        actual.fill(0u);
        BgrToXrgb(bgr.constBits(), static_cast<size_t>(bgr.bytesPerLine()), actual.bits(),
                  static_cast<size_t>(actual.bytesPerLine()), c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            ASSERT_EQ(std::memcmp(actual.constScanLine(y), expected.constScanLine(y), 4u * c.w), 0) << "row " << y;
    }
}

// The dimming of a lost camera's picture gives the pixels of Qt's painter filling it with black
// of that opacity, for every channel value and a few opacities.
TEST(PixelConvert, DimmingEqualsAPainterFillWithTranslucentBlack)
{
    for (const int alpha : {0, 1, 100, 150, 254, 255}) {
        SCOPED_TRACE(alpha);
        QImage picture(256, 3, QImage::Format_RGB32);
        const std::vector<uint8_t> noise = RandomBytes(256 * 4, static_cast<uint32_t>(alpha));
        for (int x = 0; x < 256; ++x) {
            picture.setPixel(x, 0, qRgb(x, 255 - x, x / 2));                    // every value in each channel
            picture.setPixel(x, 1, qRgb(noise[4 * x], noise[4 * x + 1], noise[4 * x + 2]));
            picture.setPixel(x, 2, qRgb(x, x, x));
        }
        QImage painted = picture.copy();
        {
            QPainter p(&painted);
            p.fillRect(painted.rect(), QColor(0, 0, 0, alpha));
        }
        QImage dimmed = picture.copy();
        DimXrgb(dimmed.bits(), static_cast<size_t>(dimmed.bytesPerLine()), dimmed.width(), dimmed.height(), alpha);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(dimmed.pixel(x, y), painted.pixel(x, y)) << x << "," << y;
    }
}
