/*
 * Checks the colour arithmetic of the pixel stage: conversion to hue, saturation and value, the
 * skin test, the difference methods and the mask. The conversions are called directly, in the
 * engine and in the reference, and compared with worked numbers. The difference tests set up
 * pictures of one or two pixels, run the whole pixel stage and read the difference picture's
 * bytes.
 */
#include <gtest/gtest.h>

#include "difference_method.h"
#include "engine_fixture.h"
#include "reference/reference_engine.h"

namespace {

struct HsvCase { int r, g, b, h, s, v, skin; };

TEST(RgbToHsv, WorkedValues)
{
    // Hue is in whole degrees, saturation and value run to 255, and fractions are cut: (200, 150,
    // 120) gives hue 60 * 30 / 80 = 22, saturation 80 * 255 / 200 = 102 and value 200. Greys have
    // no hue of their own and are given 60 with saturation 0.
    const HsvCase cases[] = {
        {255, 0, 0, 0, 255, 255, 0},     {255, 255, 0, 60, 255, 255, 0},  {0, 255, 0, 119, 255, 255, 0},
        {0, 255, 255, 180, 255, 255, 0}, {0, 0, 255, 239, 255, 255, 0},   {255, 0, 255, 300, 255, 255, 0},
        {255, 0, 1, 359, 255, 255, 0},   {128, 128, 128, 60, 0, 128, 0},  {255, 128, 0, 30, 255, 255, 255},
        {200, 150, 120, 22, 102, 200, 255}, {90, 60, 40, 24, 141, 90, 255}, {255, 200, 0, 47, 255, 255, 0},
        {0, 0, 0, 60, 0, 0, 0},          {255, 255, 255, 60, 0, 255, 0},
    };
    // The engine's conversion and the reference the kernel tests compare against, both.
    for (const HsvCase& c : cases) {
        // No valid result is -1, so an output left unwritten fails. The reset further down keeps
        // the engine's results from passing as the reference's.
        int h = -1, s = -1, v = -1;
        CObjectAnalyzer::RgbToHsv(c.r, c.g, c.b, h, s, v);
        EXPECT_EQ(h, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.s) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v, c.v) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(CObjectAnalyzer::SkinValue(c.r, c.g, c.b), c.skin) << c.r << "," << c.g << "," << c.b;
        h = s = v = -1;
        reference::RgbToHsv(c.r, c.g, c.b, h, s, v);
        EXPECT_EQ(h, c.h) << "reference " << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(s, c.s) << "reference " << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(v, c.v) << "reference " << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(reference::SkinValue(c.r, c.g, c.b), c.skin) << "reference " << c.r << "," << c.g << "," << c.b;
    }
}

TEST(RgbToHsv, HueStaysInRangeForEveryColour)
{
    // Steps of 3 still reach both ends, since 255 = 85 * 3, and they take in greys, where the hue
    // has no natural value.
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3) {
                int h, s, v;
                CObjectAnalyzer::RgbToHsv(r, g, b, h, s, v);
                ASSERT_GE(h, 0);
                ASSERT_LE(h, 359);
                ASSERT_GE(s, 0);
                ASSERT_LE(s, 255);
            }
}

TEST(SkinValue, AlongRedFullBlueZero)
{
    for (int g = 0; g < 256; ++g)
        EXPECT_EQ(CObjectAnalyzer::SkinValue(255, g, 0), (g >= 25 && g <= 165) ? 255 : 0) << "green " << g;
}

// One pixel of frame F against background B by a method; returns the three difference bytes.
std::array<int, 3> DiffOf(int method, std::array<int, 3> fRgb, std::array<int, 3> bRgb)
{
    EngineFixture f(1, 1);
    f.app.m_nMethod = method;
    f.app.m_bMotion = 0;
    EngineFixture::SetRgb(f.app.m_imgFrame, 0, 0, fRgb[0], fRgb[1], fRgb[2]);
    EngineFixture::SetRgb(f.app.m_imgBackground, 0, 0, bRgb[0], bRgb[1], bRgb[2]);
    RunPixelStage(f.app, f.ring, f.state, 1, 1);
    const uint8_t* d = f.app.m_imgDiff.m_pBits;
    // Pixels are stored blue, green, red; the bytes are turned round to match the order of the
    // arguments.
    return {d[2], d[1], d[0]};
}

TEST(DifferenceMethods, WorkedValues)
{
    struct Case { int method; std::array<int, 3> frame, background, diff; };
    // Brightness and hue put one value in all three channels, RGB keeps them apart. Hue takes the
    // shorter way round the circle and scales 180 degrees to 255: blue 239 against red 0 is 121
    // degrees, and 121 * 255 / 180 = 171. Skin looks at the frame alone, so an equal background
    // still gives 255.
    const Case cases[] = {
        {METHOD_BRIGHTNESS, {100, 100, 100}, {0, 0, 0}, {100, 100, 100}},
        {METHOD_BRIGHTNESS, {10, 20, 30}, {0, 0, 0}, {18, 18, 18}},
        {METHOD_BRIGHTNESS, {0, 0, 0}, {10, 20, 30}, {18, 18, 18}},
        {METHOD_BRIGHTNESS, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}},
        {METHOD_RGB, {10, 200, 30}, {50, 20, 30}, {40, 180, 0}},
        {METHOD_HUE, {255, 0, 0}, {0, 255, 255}, {255, 255, 255}},
        {METHOD_HUE, {255, 0, 0}, {128, 128, 128}, {85, 85, 85}},
        {METHOD_HUE, {0, 0, 255}, {255, 0, 0}, {171, 171, 171}},
        {METHOD_HUE, {255, 0, 1}, {255, 0, 0}, {1, 1, 1}},
        {METHOD_HUE, {200, 200, 200}, {30, 30, 30}, {0, 0, 0}},
        {METHOD_SKIN, {200, 150, 120}, {0, 0, 0}, {255, 255, 255}},
        {METHOD_SKIN, {200, 150, 120}, {200, 150, 120}, {255, 255, 255}},
        {METHOD_SKIN, {0, 0, 255}, {200, 150, 120}, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiffOf(c.method, c.frame, c.background), c.diff) << "method " << c.method;
}

TEST(DifferenceMethods, UnknownMethodKeepsOldDifferenceButStillAppliesMask)
{
    EngineFixture f(2, 1);
    f.app.m_nMethod = 7;
    f.app.m_bMotion = 0;
    for (int i = 0; i < 6; ++i)
        f.app.m_imgDiff.m_pBits[i] = static_cast<uint8_t>(10 + i);
    // The mask is read from the third byte of a pixel and acts on all three channels: a factor of
    // 1 keeps 10, 11, 12, and 0 clears 13, 14, 15.
    f.app.m_imgMask.m_pBits[2] = 1;   // pixel (0, 0) inside
    f.app.m_imgMask.m_pBits[5] = 0;   // pixel (1, 0) outside
    RunPixelStage(f.app, f.ring, f.state, 2, 1);
    const std::vector<uint8_t> got(f.app.m_imgDiff.m_pBits, f.app.m_imgDiff.m_pBits + 6);
    EXPECT_EQ(got, (std::vector<uint8_t>{10, 11, 12, 0, 0, 0}));
}

TEST(DifferenceMethods, MaskByteMultipliesKeepingLowEightBits)
{
    // A freshly created mask is white (255): the product's low byte is kept, as the pass does.
    EngineFixture f(1, 1);
    f.app.m_nMethod = METHOD_RGB;
    f.app.m_bMotion = 0;
    f.app.m_imgMask.m_pBits[2] = 255;
    EngineFixture::SetRgb(f.app.m_imgFrame, 0, 0, 3, 0, 200);
    EngineFixture::SetRgb(f.app.m_imgBackground, 0, 0, 0, 0, 0);
    RunPixelStage(f.app, f.ring, f.state, 1, 1);
    // 3 * 255 = 765 leaves 253 and 200 * 255 = 51000 leaves 56, so a factor of 255 is far from
    // keeping the difference.
    EXPECT_EQ(f.app.m_imgDiff.m_pBits[2], (3 * 255) & 0xFF);
    EXPECT_EQ(f.app.m_imgDiff.m_pBits[0], (200 * 255) & 0xFF);
}

}  // namespace
