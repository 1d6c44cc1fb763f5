/*
 * Checks the search for the shift that best matches an object in the frame to the background. The
 * grid is labelled and boxed first, since tracking works on those objects. It then replaces an
 * object's centre with the winning shift, stores the sum of differences and derives a trace box
 * from the box and that shift. Worked scenes pin down the borders and the starting sum; random
 * scenes are compared with the reference engine.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "reference/reference_engine.h"

namespace {

void LabelBoxAndTrack(EngineFixture& f)
{
    f.state.nLabelEnd = f.analyzer.LabelCells();
    RunBoxStage(f.app, f.state, f.W, f.H);
    // The search covers up to 5 pixels each way, and the last argument is the number of objects,
    // not the label end.
    f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, 5, 5, f.state.nLabelEnd - FIRST_LABEL);
}

// Fills the whole buffer, so that a wrong shift is very unlikely to match by chance.
void Randomise(CDibImage& img, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t i = 0; i < img.m_nBitsSize; ++i)
        img.m_pBits[i] = static_cast<uint8_t>(byte(rng));
}

TEST(Tracking, BackgroundEqualToFrameGivesShiftZero)
{
    std::mt19937 rng(7);
    EngineFixture f(64, 48);
    Randomise(f.app.m_imgFrame, rng);
    std::memcpy(f.app.m_imgBackground.m_pBits, f.app.m_imgFrame.m_pBits, f.app.m_imgFrame.m_nBitsSize);
    f.Cell(3, 2) = CELL_MOVING;
    f.Cell(4, 2) = CELL_MOVING;
    LabelBoxAndTrack(f);
    const DetectedObject& o = f.app.m_pObjects[0];
    EXPECT_EQ(o.ptCenter, (POINT{0, 0}));
    EXPECT_EQ(o.nBestSum, 0);
    EXPECT_EQ(o.rcTrace, o.rcBox);
}

// A pixel without a partner adds nothing, so the sum is 0 at the first shift tried, and a later
// shift would have to be lower to replace it. The trace box is the box minus the shift, (50, 40,
// 56, 46), held to the 50 x 40 picture, which leaves it empty.
TEST(Tracking, ObjectInTheBottomRowOfCellsWinsTheFirstShift)
{
    // L = 5, H = 40: at shift (-5, -5) no pixel of the last cell row has a partner.
    std::mt19937 rng(8);
    EngineFixture f(50, 40, 5);
    Randomise(f.app.m_imgFrame, rng);
    Randomise(f.app.m_imgBackground, rng);
    f.Cell(9, 7) = CELL_MOVING;
    LabelBoxAndTrack(f);
    const DetectedObject& o = f.app.m_pObjects[0];
    EXPECT_EQ(o.rcBox, (RECT{45, 35, 51, 41}));
    EXPECT_EQ(o.ptCenter, (POINT{-5, -5}));
    EXPECT_EQ(o.nBestSum, 0);
    EXPECT_EQ(o.rcTrace, (RECT{50, 40, 50, 40}));
}

TEST(Tracking, LargeObjectAboveTheStartingSumKeepsItsCentre)
{
    // 300 cells of 8 x 8 with every channel differing by 20 or more at every shift.
    EngineFixture f(160, 128);
    EngineFixture::Fill(f.app.m_imgFrame, 200, 200, 200);
    EngineFixture::Fill(f.app.m_imgBackground, 20, 20, 20);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c)
            f.Cell(c, r) = CELL_MOVING;
    LabelBoxAndTrack(f);
    const DetectedObject& o = f.app.m_pObjects[0];
    EXPECT_EQ(o.nCells, 300);
    // The sum starts at 1000000 and a shift must beat it. Here 19200 pixels differ by 180, more
    // than three million for a single channel, so no shift wins. The centre stays in ptCenter and
    // is then subtracted like a shift: 161 - 80 = 81 and 121 - 60 = 61, with left and top held at
    // 0.
    EXPECT_EQ(o.ptCenter, (POINT{80, 60}));   // the centre of (0, 0, 161, 121)
    EXPECT_EQ(o.nBestSum, 1000000);
    EXPECT_EQ(o.rcTrace, (RECT{0, 0, 81, 61}));
}

TEST(Tracking, TraceBoxIsClampedAtTheLeftEdge)
{
    // The frame is the background moved 3 pixels right: the best shift is (3, 0).
    std::mt19937 rng(9);
    EngineFixture f(64, 48);
    Randomise(f.app.m_imgBackground, rng);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The first three columns repeat background column 0. At shift (3, 0) they have no
            // partner, so the repeat does not spoil the match.
            const uint8_t* src = EngineFixture::Px(f.app.m_imgBackground, std::max(x - 3, 0), y);
            std::memcpy(EngineFixture::Px(f.app.m_imgFrame, x, y), src, 3);
        }
    f.MarkCells({"##", "##"});
    LabelBoxAndTrack(f);
    const DetectedObject& o = f.app.m_pObjects[0];
    EXPECT_EQ(o.ptCenter, (POINT{3, 0}));
    // The box is (0, 0, 17, 17): left would become -3 and is held at 0, while right becomes 14.
    EXPECT_EQ(o.rcTrace.left, 0);
    EXPECT_EQ(o.rcTrace.right, o.rcBox.right - 3);
}

TEST(Tracking, NoObjectsChangesNothing)
{
    EngineFixture f(32, 24);
    RunBoxStage(f.app, f.state, f.W, f.H);
    f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, 5, 5, 0);
    EXPECT_EQ(f.analyzer.m_imgWork.Width(), 32);
}

TEST(TrackingAgainstReference, RandomScenes)
{
    std::mt19937 rng(2024);
    struct Size { int w, h, L; };
    for (const Size s : {Size{64, 48, 8}, Size{37, 29, 5}, Size{50, 40, 5}, Size{21, 13, 1}}) {
        EngineFixture f(s.w, s.h, s.L);
        Randomise(f.app.m_imgFrame, rng);
        // A background that is the frame moved a little, plus noise, so shifts differ.
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                // Frame pixel (x, y) reappears in the background near (x - 2, y + 1), which makes
                // (2, -1) the likely shift. The noise changes the two lowest bits, so a channel is
                // off by at most 3 and sums are seldom 0.
                const uint8_t* src = EngineFixture::Px(f.app.m_imgFrame, std::min(x + 2, s.w - 1), std::max(y - 1, 0));
                uint8_t* dst = EngineFixture::Px(f.app.m_imgBackground, x, y);
                for (int ch = 0; ch < 3; ++ch)
                    dst[ch] = static_cast<uint8_t>(src[ch] ^ (rng() % 4));
            }
        std::uniform_int_distribution<int> pct(0, 99);
        for (int r = 0; r * s.L < s.h; ++r)
            for (int c = 0; c * s.L < s.w; ++c)
                f.Cell(c, r) = pct(rng) < 30 ? CELL_MOVING : CELL_STILL;

        // The reference must take its copy here, while the cells still hold marks instead of
        // labels.
        reference::Grid g;
        g.cols = f.Cols();
        g.rows = f.Rows();
        g.cells.assign(f.app.m_pCells.get(), f.app.m_pCells.get() + g.cols * g.rows);
        const int labelEnd = reference::LabelCells(g);
        auto expected = reference::BoxStage(g, s.w, s.h, s.L, labelEnd);
        reference::Picture A(s.w, s.h), Bk(s.w, s.h), work;
        std::memcpy(A.bytes.data(), f.app.m_imgFrame.m_pBits, A.bytes.size());
        std::memcpy(Bk.bytes.data(), f.app.m_imgBackground.m_pBits, Bk.bytes.size());
        // Updates the boxed objects in place, which is why expected is not const.
        reference::TrackObjects(A, Bk, g, s.L, 5, 5, expected, work);

        LabelBoxAndTrack(f);
        ASSERT_EQ(f.state.nLabelEnd, labelEnd);
        for (int k = 0; k < labelEnd - FIRST_LABEL; ++k) {
            const DetectedObject& o = f.app.m_pObjects[size_t(k)];
            EXPECT_EQ(o.ptCenter, expected[size_t(k)].ptCenter) << k;
            EXPECT_EQ(o.nBestSum, expected[size_t(k)].nBestSum) << k;
            EXPECT_EQ(o.rcTrace, expected[size_t(k)].rcTrace) << k;
        }
        EXPECT_TRUE(std::equal(work.bytes.begin(), work.bytes.end(), f.analyzer.m_imgWork.m_pBits))
            << "work image after the last shift";
    }
}

}  // namespace
