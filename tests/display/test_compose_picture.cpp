/*
 * Runs the picture composer against a surface that records each drawing call as a line of text,
 * then compares those lines with the expected ones. A test sets switches, cells and objects in the
 * record, counts in the pass state and the size and toggles in the view, composes once or more,
 * and reads the log. Picture copies go to a separate list, so the log holds just the overlays.
 * Where a whole log is compared, the order of drawing is part of the check: cell frames, object
 * frames, traces, time stamp, count and rate, banner, markers. The recorded calls pile up on the
 * surface, so a test that composes repeatedly and expects output starts each round with a fresh
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "compose_picture.h"
#include "display_fixture.h"

namespace {

using Log = std::vector<std::string>;

// A 320 x 240 record with L = 8 and every switch of the picture on, nothing detected yet.
struct ComposeTest : ::testing::Test {
    EngineFixture f{320, 240, 8};
    PassState pass = PassState::AtLoopStart(1000);
    // The two zeros are the difference and background toggles, so a test that leaves them alone
    // gets the live frame as its picture.
    PictureView view{320, 240, 0, 0};
    DrawingResources res;
    CDibPainter painter;
    RecordingSurface surface;
    LocalTime time{2026, 1, 2, 3, 4, 5};

    // The switches are set to exactly 1 because the composer takes other values, such as 2, as
    // off. A test then turns off what would clutter its expected log.
    ComposeTest()
    {
        f.app.m_bMotion = 1;
        f.app.m_bMotionArea = 1;
        f.app.m_bObject = 1;
        f.app.m_bTrace = 1;
        f.app.m_bEasyInfo = 1;
    }

    // Adds to whatever the surface already holds. Composing twice without a new surface leaves
    // both sets of calls in the log, which is harmless only where nothing is expected to be drawn.
    void Compose() { ComposePicture(painter, surface, res, f.app, view, pass, time); }

    // The calls that open the information texts, with the time stamp of `time`.
    static Log TimeStampCalls(const std::string& stamp = "2026/01/02  03:04:05")
    {
        // Six entries in all. The count and rate test skips exactly this many to reach its own two
        // lines, so a call added or removed here shifts that offset too.
        return {"Font 15 " + kFace, "TextColor 0/255/0", "BkColor 0/0/0", "BkTransparent 1", "Pen 1 0/255/0",
                "TextOut 5,2 " + stamp};
    }
    // Concatenates the pieces in the order given, so an expected log can be written in the groups
    // in which the picture is drawn.
    static Log Join(std::initializer_list<Log> parts)
    {
        Log all;
        for (const Log& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST(DrawingResources, PenBrushesAndFonts)
{
    const DrawingResources res;
    // The pen width and colour turn up in the logs as "Pen 1 0/255/0", the font heights as "Font
    // 15" and "Font 8", so a change here also changes the expected texts below.
    EXPECT_EQ(res.penWidth, 1);
    EXPECT_EQ(res.pen, (GdiColor{0, 255, 0}));
    EXPECT_EQ(res.yellowBrush, (GdiColor{255, 255, 0}));
    EXPECT_EQ(res.redBrush, (GdiColor{255, 0, 0}));
    EXPECT_EQ(res.blueBrush, (GdiColor{0, 0, 255}));
    EXPECT_EQ(res.greenBrush, (GdiColor{0, 255, 0}));
    EXPECT_EQ(res.largeFont, (GdiFont{15, kFace}));
    EXPECT_EQ(res.smallFont, (GdiFont{8, kFace}));
}

TEST(TimeStamp, TwoDigitFieldsAndTwoBlanks)
{
    struct Case { LocalTime t; const char* text; };
    // Month, day and time are padded to at least two digits but not cut: month 100 stays "100".
    // The year gets no padding, so 999 prints as three digits.
    for (const Case& c : {Case{{2026, 1, 2, 3, 4, 5}, "2026/01/02  03:04:05"},
                          Case{{2026, 12, 31, 23, 59, 59}, "2026/12/31  23:59:59"},
                          Case{{999, 10, 10, 0, 0, 0}, "999/10/10  00:00:00"},
                          Case{{12345, 100, 7, 7, 7, 7}, "12345/100/07  07:07:07"}})
        EXPECT_EQ(FormatTimeStamp(c.t), c.text);
}

TEST(PictureChoice, FollowsTheTwoToggles)
{
    struct Case { int32_t diff, back; PictureChoice choice; };
    // The difference toggle is looked at first and wins when it is 1; next comes background when
    // it is 1. The live frame needs both at exactly 0, so 2 with 0 gives no picture, while 2 with
    // 1 still gives the background.
    for (const Case c : {Case{0, 0, PictureChoice::Frame}, Case{1, 0, PictureChoice::Difference},
                         Case{1, 1, PictureChoice::Difference}, Case{0, 1, PictureChoice::Background},
                         Case{2, 1, PictureChoice::Background}, Case{2, 0, PictureChoice::None},
                         Case{0, 2, PictureChoice::None}, Case{-1, 0, PictureChoice::None},
                         Case{-1, 1, PictureChoice::Background}})
        EXPECT_EQ(ChoosePicture(c.diff, c.back), c.choice) << c.diff << "," << c.back;
}

TEST_F(ComposeTest, PaintsTheChosenPictureWholeAtTheOrigin)
{
    // A null image stands for a choice that paints nothing.
    struct Case { int32_t diff, back; const CDibImage* image; };
    const Case cases[] = {{0, 0, &f.app.m_imgFrame}, {1, 0, &f.app.m_imgDiff}, {1, 1, &f.app.m_imgDiff},
                          {0, 1, &f.app.m_imgBackground}, {2, 0, nullptr}, {2, 1, &f.app.m_imgBackground}};
    for (const Case& c : cases) {
        surface = RecordingSurface{};
        view.bDiff = c.diff;
        view.bBack = c.back;
        Compose();
        if (!c.image) {
            EXPECT_TRUE(surface.stretches.empty()) << c.diff << "," << c.back;
        } else {
            // Stops the test here on a wrong count, since the next line indexes the first entry.
            ASSERT_EQ(surface.stretches.size(), 1u) << c.diff << "," << c.back;
            const auto& s = surface.stretches[0];
            // Comparing the buffer address tells the three images apart without filling them with
            // different pixels.
            EXPECT_EQ(s.bits, c.image->m_pBits);
            // Destination and source have the same size, so there is no scaling. The stride is 320
            // pixels of 3 bytes, 960, which is already a multiple of four and needs no row
            // padding.
            EXPECT_EQ((std::vector<int>{s.xDest, s.yDest, s.destWidth, s.destHeight, s.srcWidth, s.srcHeight,
                                        s.srcStride}),
                      (std::vector<int>{0, 0, 320, 240, 320, 240, 960}));
        }
        // The painter is set up for the frame of this cycle, height first.
        EXPECT_EQ(painter.m_bmi.bmiHeader.biWidth, 320);
        EXPECT_EQ(painter.m_bmi.bmiHeader.biHeight, 240);
        // Whatever the picture, the overlays follow.
        EXPECT_EQ(surface.log, Join({TimeStampCalls(), {"TextOut 5,208 Object Number = 0",
                                                        "TextOut 5,224 The Rate of Moving Object = 0%"}}))
            << c.diff << "," << c.back;
    }
}

TEST_F(ComposeTest, ImageOfAnotherSizeIsNotPainted)
{
    // A frame buffer smaller than W x H would be read past its end.
    f.app.m_imgFrame.Create(160, 120);
    Compose();
    EXPECT_TRUE(surface.stretches.empty());
    // The second refusal: the size still fits here, but there is no pixel buffer to read.
    f.app.m_imgDiff.m_pBits = nullptr;
    view.bDiff = 1;
    Compose();
    EXPECT_TRUE(surface.stretches.empty());
}

TEST_F(ComposeTest, WholePictureAt320x240InDrawingOrder)
{
    // A cell's frame starts at column and row times the edge and ends one pixel past the cell:
    // column 1, row 2 gives left 8, top 16, right 8 + 8 + 1 = 17, bottom 25. Neighbouring frames
    // therefore overlap by one pixel.
    f.Cell(1, 2) = 2;
    f.Cell(3, 0) = CELL_MOVING;
    f.Cell(40, 30) = 5;   // the column and row past the picture are drawn when not 0
    SetObjects(f.app, pass, {ObjectAt(28, 20, 4, {8, 16, 25, 33}, {7, 15, 24, 32})});
    pass.nMovingCells = 120;   // 64 x 120 x 100 / 76800 = 10

    Compose();
    ASSERT_EQ(surface.stretches.size(), 1u);
    // Marker numbers come from the centre 28,20: the circle reaches 15 each way (13,5 to 43,35),
    // the cross 20 each way, the leader ends at +20,-25 and the two texts stand at +23,-28 and
    // +23,-20. Row 0 is drawn before row 2, although the test sets its cell later.
    const Log expected = Join({
        {"FrameRect (24,0,33,9) 255/255/0", "FrameRect (8,16,17,25) 255/255/0",
         "FrameRect (320,240,329,249) 255/255/0", "FrameRect (8,16,25,33) 255/0/0",
         "FrameRect (7,15,24,32) 0/0/255"},
        TimeStampCalls(),
        {"TextOut 5,208 Object Number = 1", "TextOut 5,224 The Rate of Moving Object = 10%", "BkTransparent 1",
         "TextOut 82,115 Moving Object Detected", "FrameRect (80,112,239,132) 0/255/0"},
        {"Arc (13,5,43,35) 43,35 43,35", "MoveTo 8,20", "LineTo 48,20", "MoveTo 28,0", "LineTo 28,40", "MoveTo 28,0",
         "LineTo 48,-5", "Font 8 " + kFace, "TextOut 51,-8 (28, 20)", "TextOut 51,0 4"},
    });
    EXPECT_EQ(surface.log, expected);
}

TEST_F(ComposeTest, ObjectFramesAndMarkersInTableOrder)
{
    f.app.m_bMotionArea = 0;
    SetObjects(f.app, pass,
               {ObjectAt(100, 50, 7, {90, 40, 111, 61}, {1, 2, 3, 4}), ObjectAt(-3, 300, 1, {0, 0, 9, 9}, {5, 6, 7, 8})});
    // 64 x 8 x 100 / 76800 is below 1, so the rate reads 0%. The banner still appears because it
    // depends on the number of moving cells and not on the rounded rate.
    pass.nMovingCells = 8;
    Compose();
    // The frames of both objects come first, then both traces, and only after the texts one
    // complete marker per object. The second centre lies outside the picture, and its marker is
    // still issued in full with negative coordinates.
    const Log expected = Join({
        {"FrameRect (90,40,111,61) 255/0/0", "FrameRect (0,0,9,9) 255/0/0", "FrameRect (1,2,3,4) 0/0/255",
         "FrameRect (5,6,7,8) 0/0/255"},
        TimeStampCalls(),
        {"TextOut 5,208 Object Number = 2", "TextOut 5,224 The Rate of Moving Object = 0%", "BkTransparent 1",
         "TextOut 82,115 Moving Object Detected", "FrameRect (80,112,239,132) 0/255/0"},
        {"Arc (85,35,115,65) 115,65 115,65", "MoveTo 80,50", "LineTo 120,50", "MoveTo 100,30", "LineTo 100,70",
         "MoveTo 100,30", "LineTo 120,25", "Font 8 " + kFace, "TextOut 123,22 (100, 50)", "TextOut 123,30 7"},
        {"Arc (-18,285,12,315) 12,315 12,315", "MoveTo -23,300", "LineTo 17,300", "MoveTo -3,280", "LineTo -3,320",
         "MoveTo -3,280", "LineTo 17,275", "Font 8 " + kFace, "TextOut 20,272 (-3, 300)", "TextOut 20,280 1"},
    });
    EXPECT_EQ(surface.log, expected);
}

TEST_F(ComposeTest, FrameSwitchesAreEachTheirOwn)
{
    f.Cell(0, 0) = 2;
    SetObjects(f.app, pass, {ObjectAt(4, 4, 1, {0, 0, 9, 9}, {1, 1, 10, 10})});
    // Without the texts the log holds nothing but frames, so each case can list its whole log.
    f.app.m_bEasyInfo = 0;
    struct Case { int32_t area, object, trace; Log log; };
    const Case cases[] = {
        {1, 0, 0, {"FrameRect (0,0,9,9) 255/255/0"}},
        {0, 1, 0, {"FrameRect (0,0,9,9) 255/0/0"}},
        {0, 0, 1, {"FrameRect (1,1,10,10) 0/0/255"}},
        {2, 2, 2, {}},   // switches count only when they are 1
        {1, 1, 1, {"FrameRect (0,0,9,9) 255/255/0", "FrameRect (0,0,9,9) 255/0/0", "FrameRect (1,1,10,10) 0/0/255"}},
    };
    for (const Case& c : cases) {
        surface = RecordingSurface{};
        f.app.m_bMotionArea = c.area;
        f.app.m_bObject = c.object;
        f.app.m_bTrace = c.trace;
        Compose();
        EXPECT_EQ(surface.log, c.log) << c.area << c.object << c.trace;
        EXPECT_EQ(surface.stretches.size(), 1u);
    }
}

TEST_F(ComposeTest, BannerPositionTruncatesTowardZero)
{
    // One moving cell is enough to bring up the banner.
    pass.nMovingCells = 1;
    struct Case { int32_t w, h; int x, y; RECT frame; };
    // The text starts at (w - 155) / 2 and (h - 10) / 2, and the frame lies 2 left and 3 above it,
    // ending 157 right and 17 below. For 320 x 240 that is 165 / 2 = 82 and 230 / 2 = 115, with a
    // frame from 80,112 to 239,132.
    const Case cases[] = {
        {320, 240, 82, 115, {80, 112, 239, 132}},
        {150, 240, -2, 115, {-4, 112, 155, 132}},   // clipped by the surface
        {154, 9, 0, 0, {-2, -3, 157, 17}},          // -1 / 2 is 0, not -1
        {151, 8, -2, -1, {-4, -4, 155, 16}},
        {640, 480, 242, 235, {240, 232, 399, 252}},
    };
    for (const Case& c : cases) {
        surface = RecordingSurface{};
        // Only the view changes size here. The images and the grid no longer match it and are left
        // out, but the banner is placed from the view alone.
        view.width = c.w;
        view.height = c.h;
        Compose();
        const Log& log = surface.log;
        const auto text = std::find(log.begin(), log.end(),
                                    "TextOut " + std::to_string(c.x) + "," + std::to_string(c.y) + " Moving Object Detected");
        ASSERT_NE(text, log.end()) << c.w << "x" << c.h;
        // The frame must directly follow the text, so make sure there is an entry before reading
        // it. The entry before the text exists in any case, as the time stamp calls come first.
        ASSERT_NE(text + 1, log.end());
        EXPECT_EQ(*(text + 1), "FrameRect " + RecordingSurface::Rect(c.frame) + " 0/255/0") << c.w;
        EXPECT_EQ(*(text - 1), "BkTransparent 1");
    }
}

TEST_F(ComposeTest, CountAndRateAtTheFootOfThePicture)
{
    struct Case { int32_t w, h, lattice, moving; int32_t labelEnd; Log texts; };
    // Rate is edge x edge x cells x 100 / (w x h), cut to a whole number: with edge 8, 11 cells
    // give 70400 / 76800 = 0 and 12 give exactly 1. Edge 7 with all 1610 cells gives 7889000 /
    // 76800 = 102. The object count is the label end minus 2, and the two lines stand 32 and 16
    // above the bottom edge.
    const Case cases[] = {
        {320, 240, 8, 0, 2, {"TextOut 5,208 Object Number = 0", "TextOut 5,224 The Rate of Moving Object = 0%"}},
        {320, 240, 8, 11, 3, {"TextOut 5,208 Object Number = 1", "TextOut 5,224 The Rate of Moving Object = 0%"}},
        {320, 240, 8, 12, 3, {"TextOut 5,208 Object Number = 1", "TextOut 5,224 The Rate of Moving Object = 1%"}},
        {320, 240, 8, 1200, 2, {"TextOut 5,208 Object Number = 0", "TextOut 5,224 The Rate of Moving Object = 100%"}},
        // Edge cells count whole, so the rate can pass 100.
        {320, 240, 7, 46 * 35, 2, {"TextOut 5,208 Object Number = 0", "TextOut 5,224 The Rate of Moving Object = 102%"}},
        // A hand-edited cell edge of 0 counts as 1.
        {10, 10, 0, 50, 2, {"TextOut 5,-22 Object Number = 0", "TextOut 5,-6 The Rate of Moving Object = 50%"}},
        // No picture: no division by zero, the rate reads 0.
        {0, 0, 8, 5, 2, {"TextOut 5,-32 Object Number = 0", "TextOut 5,-16 The Rate of Moving Object = 0%"}},
    };
    // Cell frames would come before the time stamp and break the fixed offset used below.
    f.app.m_bMotionArea = 0;
    for (const Case& c : cases) {
        surface = RecordingSurface{};
        view.width = c.w;
        view.height = c.h;
        f.app.m_nLatticeSize = c.lattice;
        pass.nMovingCells = c.moving;
        pass.nLabelEnd = c.labelEnd;
        f.app.m_pObjects.reset();   // no table: no object is drawn, the count still shows
        Compose();
        ASSERT_GE(surface.log.size(), 8u);
        EXPECT_EQ(Log(surface.log.begin() + 6, surface.log.begin() + 8), c.texts) << c.w << " " << c.moving;
    }
}

TEST_F(ComposeTest, BeforeTheFirstPassCountsAreZeroAndNoBanner)
{
    // Makes sure the record really starts without an object table, which is the state under test.
    ASSERT_EQ(f.app.m_pObjects, nullptr);
    Compose();
    EXPECT_EQ(surface.log, Join({TimeStampCalls(),
                                 {"TextOut 5,208 Object Number = 0", "TextOut 5,224 The Rate of Moving Object = 0%"}}));
}

TEST_F(ComposeTest, MotionOffDrawsOnlyPictureAndTime)
{
    f.Cell(2, 2) = 2;
    SetObjects(f.app, pass, {ObjectAt(20, 20, 1, {16, 16, 25, 25}, {16, 16, 25, 25})});
    pass.nMovingCells = 1;
    // 2 is tried beside 0 to show that the main motion switch, too, counts only at 1. It overrides
    // the area, object and trace switches, which all stay on here.
    for (int32_t motion : {0, 2}) {
        surface = RecordingSurface{};
        f.app.m_bMotion = motion;
        Compose();
        EXPECT_EQ(surface.stretches.size(), 1u);
        EXPECT_EQ(surface.log, TimeStampCalls()) << motion;
    }
    // Without the information texts only the picture remains.
    surface = RecordingSurface{};
    f.app.m_bEasyInfo = 0;
    Compose();
    EXPECT_EQ(surface.stretches.size(), 1u);
    EXPECT_TRUE(surface.log.empty());
}

TEST_F(ComposeTest, InfoOffKeepsTheFramesButNoTextsOrMarkers)
{
    f.app.m_bEasyInfo = 0;
    SetObjects(f.app, pass, {ObjectAt(20, 20, 1, {16, 16, 25, 25}, {16, 16, 25, 25})});
    // Would bring up the warning banner if the information texts were on; with them off the banner
    // goes as well.
    pass.nMovingCells = 1;
    f.Cell(2, 2) = 2;
    Compose();
    EXPECT_EQ(surface.log, (Log{"FrameRect (16,16,25,25) 255/255/0", "FrameRect (16,16,25,25) 255/0/0",
                                "FrameRect (16,16,25,25) 0/0/255"}));
}

TEST_F(ComposeTest, CellFramesCoverEveryGridCellRowByRow)
{
    // L = 7: 46 x 35 cells, the last ones reaching past the picture.
    EngineFixture g(320, 240, 7);
    g.app.m_bEasyInfo = 0;
    g.Cell(45, 0) = 1;
    g.Cell(0, 34) = -1;   // any value but 0 is drawn
    g.Cell(5, 3) = 3;
    ComposePicture(painter, surface, res, g.app, view, pass, time);
    // Sorted by row and not by the order of setting: rows 0, 3 and 34. Column 45 starts at 45 x 7
    // = 315 and ends at 315 + 7 + 1 = 323, beyond the 320 pixels of the picture.
    EXPECT_EQ(surface.log, (Log{"FrameRect (315,0,323,8) 255/255/0", "FrameRect (35,21,43,29) 255/255/0",
                                "FrameRect (0,238,8,246) 255/255/0"}));
}

TEST_F(ComposeTest, GridOfAnotherSizeIsNotRead)
{
    // With texts, object frames and traces off, cell frames are the only thing that could reach
    // the log, so an empty log shows the grid was left alone.
    f.app.m_bEasyInfo = 0;
    f.app.m_bObject = 0;
    f.app.m_bTrace = 0;
    // A non-zero cell, so that reading the grid would leave a trace in the log.
    f.Cell(0, 0) = 1;
    // The cell edge changed without a new grid: a 41 x 31 grid read as 46 x 35 would overrun.
    f.app.m_nLatticeSize = 7;
    Compose();
    EXPECT_TRUE(surface.log.empty());
    // A frame size that no longer matches the grid.
    f.app.m_nLatticeSize = 8;
    // The edge matches the grid again, so now the width is the only mismatch.
    view.width = 640;
    Compose();
    EXPECT_TRUE(surface.log.empty());
    // No grid at all.
    view.width = 320;
    f.app.m_pCells.reset();
    Compose();
    EXPECT_TRUE(surface.log.empty());
}

TEST_F(ComposeTest, HugeCoordinatesStayInRange)
{
    // A hand-edited cell edge at its bound and objects far out: nothing overflows.
    f.app.m_nLatticeSize = INT32_MAX;
    // Must follow the change of the edge, because the grid is sized from it and a grid of the old
    // size would be skipped.
    AllocateCellGrid(f.app, 320, 240);
    f.Cell(0, 0) = 1;
    SetObjects(f.app, pass, {ObjectAt(INT32_MAX, INT32_MIN, INT32_MAX)});
    pass.nMovingCells = 1;
    Compose();
    const Log& log = surface.log;
    ASSERT_FALSE(log.empty());
    // The drawn edge is held at 65536, and the usual extra pixel makes 65537.
    EXPECT_EQ(log[0], "FrameRect (0,0,65537,65537) 255/255/0");
    // Sums stop at the limits of a 32-bit int: the left side is 2147483647 - 15, while the right
    // side stays at the maximum and the top at the minimum. The text further down still prints the
    // true centre.
    EXPECT_NE(std::find(log.begin(), log.end(), "Arc (2147483632,-2147483648,2147483647,-2147483633) "
                                                "2147483647,-2147483633 2147483647,-2147483633"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "TextOut 2147483647,-2147483648 (2147483647, -2147483648)"), log.end());
}

}  // namespace

namespace {

// The false-alarm guards in the picture: small objects are neither framed nor marked nor
// counted, their cells still framed; after a light change the banner stands in place of the
// object frames, traces, markers and the warning banner.
TEST_F(ComposeTest, GuardsLeaveOutSmallObjectsAndShowTheLightChange)
{
    f.Cell(0, 0) = 2;
    f.Cell(5, 5) = 3;
    f.Cell(6, 5) = 3;
    // Sizes 1 and 2 fall on either side of the limits tried below.
    SetObjects(f.app, pass, {ObjectAt(4, 4, 1, {0, 0, 9, 9}, {0, 0, 9, 9}), ObjectAt(48, 44, 2, {40, 40, 57, 49}, {40, 40, 57, 49})});
    pass.nMovingCells = 3;
    f.app.m_bEasyInfo = 0;
    // Looks for a call anywhere in the log, so this test checks presence and not order.
    auto has = [&](const std::string& call) {
        return std::find(surface.log.begin(), surface.log.end(), call) != surface.log.end();
    };
    struct Case {
        int32_t minCells;
        bool lightChange;
        bool smallFramed, largeFramed, banner;
    };
    // The limit is inclusive: at 2 the object of two cells stays and the single cell goes, at 3
    // both go. The last case keeps both by size, so their absence comes from the light change
    // alone.
    for (const Case& c : {Case{1, false, true, true, false}, Case{2, false, false, true, false},
                          Case{3, false, false, false, false}, Case{1, true, false, false, true}}) {
        for (const int32_t info : {0, 1}) {
            const std::string where = "min " + std::to_string(c.minCells) + (c.lightChange ? " light" : "") +
                                      " info " + std::to_string(info);
            surface = RecordingSurface{};
            f.app.m_nMinObjectCells = c.minCells;
            f.app.m_bEasyInfo = info;
            pass.bLightChange = c.lightChange;
            Compose();
            EXPECT_EQ(has("FrameRect (0,0,9,9) 255/0/0"), c.smallFramed) << where;
            EXPECT_EQ(has("FrameRect (0,0,9,9) 0/0/255"), c.smallFramed) << where;
            EXPECT_EQ(has("FrameRect (40,40,57,49) 255/0/0"), c.largeFramed) << where;
            EXPECT_EQ(has("FrameRect (0,0,9,9) 255/255/0"), true) << where << ": the moving cell stays framed";
            // Expected with the information texts off as well, unlike the warning banner.
            EXPECT_EQ(has("TextOut 118,24 Light Change"), c.banner) << where;
            EXPECT_EQ(has("FrameRect (115,21,205,41) 255/255/0"), c.banner) << where;
            if (info == 1) {
                // One for each object that reaches the limit: 2, 1 and 0 for limits 1, 2 and 3. A
                // light change hides the frames but leaves this number as it is.
                const int counted = (c.minCells <= 1 ? 1 : 0) + (c.minCells <= 2 ? 1 : 0);   // light or not
                EXPECT_EQ(has("TextOut 5,208 Object Number = " + std::to_string(counted)), true) << where;
                // At limit 3 no object is left, yet the warning still shows, since it goes by the
                // three moving cells.
                EXPECT_EQ(has("TextOut 82,115 Moving Object Detected"), !c.lightChange) << where;
                EXPECT_EQ(has("TextOut 27,-24 (4, 4)"), c.smallFramed) << where << ": marker";
                EXPECT_EQ(has("TextOut 71,16 (48, 44)"), c.largeFramed) << where << ": marker";
            }
        }
    }
}

}  // namespace
