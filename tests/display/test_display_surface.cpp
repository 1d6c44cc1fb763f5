// The composed picture on the program's own off-screen surface: the picture, the frames, the
// banner, the marker and the texts land on the pixels where the window will show them.
#include <gtest/gtest.h>

#include "compose_picture.h"
#include "display_fixture.h"
#include "memory_surface.h"

namespace {

constexpr GdiColor kPicture{10, 20, 30};

struct SurfaceTest : ::testing::Test {
    EngineFixture f{320, 240, 8};
    PassState pass = PassState::AtLoopStart(0);
    DrawingResources res;
    CDibPainter painter;
    MemorySurface surface{320, 240};
    LocalTime time{2026, 12, 22, 1, 2, 3};

    SurfaceTest()
    {
        InstallFontSubstitutes();
        f.app.m_bEasyInfo = 1;
        f.app.m_bTrace = 0;
        EngineFixture::Fill(f.app.m_imgFrame, kPicture.red, kPicture.green, kPicture.blue);
        EngineFixture::Fill(f.app.m_imgDiff, 0, 0, 0);
        f.Cell(30, 10) = 2;
        SetObjects(f.app, pass, {ObjectAt(200, 180, 1, {100, 40, 121, 61})});
        pass.nMovingCells = 120;
    }

    void Compose(int w, int h) { ComposePicture(painter, surface, res, f.app, PictureView{w, h, 0, 0}, pass, time); }

    int CountColour(int x0, int y0, int x1, int y1, GdiColor c) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += surface.Pixel(x, y) == c;
        return n;
    }
};

TEST_F(SurfaceTest, OverlaysLandOnTheirPixels)
{
    Compose(320, 240);
    struct Probe { int x, y; GdiColor colour; };
    const Probe probes[] = {
        {300, 60, kPicture},                                                  // the camera picture
        {240, 80, kDisplayYellow}, {248, 88, kDisplayYellow}, {244, 84, kPicture},   // cell (30, 10)
        {100, 40, kDisplayRed}, {120, 60, kDisplayRed}, {121, 61, kPicture}, {110, 50, kPicture},
        {80, 112, kDisplayGreen}, {238, 131, kDisplayGreen}, {239, 131, kPicture}, {80, 132, kPicture},
        {180, 180, kDisplayGreen}, {219, 180, kDisplayGreen}, {220, 180, kPicture},   // cross, end not drawn
        {200, 160, kDisplayGreen}, {200, 199, kDisplayGreen}, {200, 200, kPicture},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(surface.Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    // The circle: green in the quarter off the lines, nothing inside near the centre.
    EXPECT_GT(CountColour(202, 166, 215, 179, kDisplayGreen), 5);
    EXPECT_EQ(CountColour(192, 172, 199, 179, kDisplayGreen), 0);
    // The texts are drawn in green and nowhere in another colour than green or the picture.
    EXPECT_GT(CountColour(5, 2, 200, 18, kDisplayGreen), 30);       // time stamp
    EXPECT_GT(CountColour(5, 208, 200, 240, kDisplayGreen), 30);    // count and rate
    EXPECT_GT(CountColour(223, 152, 300, 170, kDisplayGreen), 5);   // the marker's labels
    EXPECT_EQ(CountColour(5, 2, 200, 18, kPicture) + CountColour(5, 2, 200, 18, kDisplayGreen), 195 * 16);
}

TEST_F(SurfaceTest, NarrowPictureClipsTheBannerFrame)
{
    surface.Resize(150, 240);
    f.Resize(150, 240);
    EngineFixture::Fill(f.app.m_imgFrame, kPicture.red, kPicture.green, kPicture.blue);
    f.app.m_pObjects.reset();
    Compose(150, 240);
    // The frame (-4, 112, 155, 132): its left column lies outside, its rows reach the edge.
    EXPECT_EQ(surface.Pixel(0, 112), kDisplayGreen);
    EXPECT_EQ(surface.Pixel(149, 131), kDisplayGreen);
    EXPECT_EQ(surface.Pixel(0, 120), kPicture);
}

TEST_F(SurfaceTest, DifferencePictureUnderTheOverlays)
{
    ComposePicture(painter, surface, res, f.app, PictureView{320, 240, 1, 0}, pass, time);
    EXPECT_EQ(surface.Pixel(300, 60), kDisplayBlack);
    EXPECT_EQ(surface.Pixel(80, 112), kDisplayGreen);
}

}  // namespace
