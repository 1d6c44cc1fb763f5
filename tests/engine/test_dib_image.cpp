/*
 * Checks the in-memory picture and the painter that draws it. The picture tests cover the buffer
 * and headers made by Create, a buffer borrowed from elsewhere, and the bottom-up addressing of
 * SetChannel. The painter test reads back the stretch calls that a recording surface collected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dib_image.h"
#include "dib_painter.h"
#include "recording_surface.h"

TEST(DibImage, CreateGivesWhitePictureAndHeaders)
{
    struct Case { int w, h; uint32_t bytes, bfSize; };
    // The bit buffer has no row padding, but bfSize counts rows rounded up to four bytes: 5 x 2
    // stores 30 bytes, while the file size is 2 * 16 + 54 = 86.
    for (const Case c : {Case{4, 2, 24, 78}, Case{5, 2, 30, 86}, Case{320, 240, 230400, 230454},
                         Case{174, 3, 1566, 3 * 524 + 54}}) {
        CDibImage img;
        EXPECT_EQ(img.Create(c.w, c.h), 0);
        ASSERT_NE(img.m_pBits, nullptr);
        EXPECT_EQ(img.m_nBitsSize, c.bytes);
        EXPECT_TRUE(std::all_of(img.m_pBits, img.m_pBits + c.bytes, [](uint8_t b) { return b == 255; }));
        const BITMAPINFOHEADER& h = *img.m_pInfoHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.w);
        EXPECT_EQ(h.biHeight, c.h);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biXPelsPerMeter | h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed | h.biClrImportant, 0u);
        // The unary plus passes a copy, since EXPECT_EQ takes its arguments by reference and a
        // packed header field may not be bound to one.
        EXPECT_EQ(+img.m_fileHeader.bfType, 0x4D42);
        EXPECT_EQ(+img.m_fileHeader.bfSize, c.bfSize) << c.w << "x" << c.h;
        EXPECT_EQ(img.m_fileHeader.bfReserved1 | img.m_fileHeader.bfReserved2, 0);
        EXPECT_EQ(+img.m_fileHeader.bfOffBits, 54u);
    }
}

TEST(DibImage, RecreateReleasesBorrowedPointerButNotItsBuffer)
{
    std::vector<uint8_t> driverBuffer(24, 7);
    CDibImage img;
    img.Create(4, 2);
    img.m_pBits = driverBuffer.data();    // as the frame callback does
    img.Create(8, 8);
    EXPECT_NE(img.m_pBits, driverBuffer.data());
    EXPECT_EQ(img.m_nBitsSize, 192u);
    // The white fill of the second Create must go to a new buffer; the borrowed one keeps its
    // sevens.
    EXPECT_TRUE(std::all_of(driverBuffer.begin(), driverBuffer.end(), [](uint8_t b) { return b == 7; }));
}

TEST(DibImage, SetChannelAddressesBottomUpStorage)
{
    CDibImage img;
    img.Create(4, 2);
    EXPECT_EQ(img.SetChannel(0, 0, 0, 300), 0);
    // The picture starts white, so the byte is cleared first to make the clamped 300 show as a
    // real write. Its offset is one row of 12 bytes plus 2 for red.
    img.m_pBits[14] = 0;   // red of the top-left pixel sits in the second stored row
    EXPECT_EQ(img.SetChannel(0, 0, 0, 300), 0);
    EXPECT_EQ(img.m_pBits[14], 255);
    EXPECT_EQ(img.SetChannel(3, 1, 2, -5), 0);   // blue of the bottom-right pixel
    EXPECT_EQ(img.m_pBits[9], 0);
    EXPECT_EQ(img.SetChannel(1, 1, 1, 77), 0);
    EXPECT_EQ(img.m_pBits[4], 77);

    std::vector<uint8_t> before(img.m_pBits, img.m_pBits + 24);
    // One step outside each of the four edges; the copy taken before proves that a refused call
    // writes nothing.
    for (auto [x, y] : {std::pair{4, 0}, {-1, 0}, {0, 2}, {0, -1}})
        EXPECT_EQ(img.SetChannel(x, y, 0, 1), -1) << x << "," << y;
    EXPECT_EQ(std::vector<uint8_t>(img.m_pBits, img.m_pBits + 24), before);

    CDibImage empty;
    EXPECT_EQ(empty.SetChannel(0, 0, 0, 1), -1);
    img.m_pInfoHeader->biBitCount = 32;
    EXPECT_EQ(img.SetChannel(0, 0, 0, 1), -1);
}

TEST(DibPainter, InitAndStretchAskForTruncatedSizes)
{
    CDibPainter painter;
    // Height comes before width, here and in Stretch. A row of 321 pixels takes 963 bytes, rounded
    // up to 964.
    painter.Init(240, 321);
    EXPECT_EQ(painter.m_bmi.bmiHeader.biWidth, 321);
    EXPECT_EQ(painter.m_bmi.bmiHeader.biHeight, 240);
    EXPECT_EQ(painter.m_bmi.bmiHeader.biSizeImage, 964u * 240u);
    EXPECT_EQ(painter.m_bmi.bmiHeader.biBitCount, 24);

    RecordingSurface surface;
    std::vector<uint8_t> bits(321 * 241 * 3, 1);
    painter.Stretch(&surface, 0, 0, 1.0, 240, 320, bits.data());
    painter.Stretch(&surface, 10, 20, 0.5, 241, 321, bits.data());
    ASSERT_EQ(surface.stretches.size(), 2u);
    EXPECT_EQ(surface.stretches[0].destWidth, 320);
    EXPECT_EQ(surface.stretches[0].destHeight, 240);
    EXPECT_EQ(surface.stretches[0].srcStride, 960);
    EXPECT_EQ(surface.stretches[1].xDest, 10);
    EXPECT_EQ(surface.stretches[1].yDest, 20);
    // Half of 321 x 241 is 160.5 x 120.5, and both are cut down rather than rounded.
    EXPECT_EQ(surface.stretches[1].destWidth, 160);
    EXPECT_EQ(surface.stretches[1].destHeight, 120);

    painter.Stretch(&surface, 0, 0, 1.0, 240, 320, nullptr);
    painter.Stretch(nullptr, 0, 0, 1.0, 240, 320, bits.data());
    // A missing picture or surface draws nothing, so the count stays at two.
    EXPECT_EQ(surface.stretches.size(), 2u);
}
