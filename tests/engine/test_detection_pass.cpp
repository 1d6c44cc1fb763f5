#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "difference_method.h"
#include "engine_fixture.h"
#include "fake_ports.h"

namespace {

TEST(CellGrid, SizesFollowFrameAndLattice)
{
    struct Case { int w, h, L, cols, rows; };
    // Each dimension is size / L + 1 in whole numbers: 320 / 7 = 45 gives 46 columns. An empty
    // picture still gets one cell, and 321 pixels need no more columns than 320.
    for (const Case c : {Case{320, 240, 8, 41, 31}, Case{321, 241, 8, 41, 31}, Case{320, 240, 7, 46, 35},
                         Case{0, 0, 8, 1, 1}, Case{174, 130, 50, 4, 3}}) {
        AppRecord app;
        app.m_nLatticeSize = c.L;
        AllocateCellGrid(app, c.w, c.h);
        EXPECT_EQ(app.m_nCellCols, c.cols);
        EXPECT_EQ(app.m_nCellRows, c.rows);
        for (int i = 0; i < c.cols * c.rows; ++i)
            ASSERT_EQ(app.m_pCells[i], 0);
    }
}

TEST(CellGrid, HandEditedLatticeSizesAreBounded)
{
    // A lattice size is a divisor in the grid's dimensions, so zero and negative values have to
    // become at least 1.
    EXPECT_EQ(EffectiveLatticeSize(0), 1);
    EXPECT_EQ(EffectiveLatticeSize(-8), 1);
    EXPECT_EQ(EffectiveLatticeSize(8), 8);
    EXPECT_EQ(EffectiveLatticeSize(70), 70);
    EXPECT_EQ(EffectiveLatticeSize(INT32_MAX), kMaxLatticeSize);
}

TEST(Sensitivity, ThresholdTruncatesTowardZero)
{
    struct Case { int sensitivity, threshold; };
    // The factor 2.55 has no exact double, and 100 * 2.55 comes out just under 255, hence 254. The
    // largest int must saturate instead of overflowing the conversion.
    for (const Case c : {Case{0, 0}, Case{20, 51}, Case{99, 252}, Case{100, 254}, Case{-1, -2},
                         Case{INT32_MAX, INT32_MAX}})
        EXPECT_EQ(SensitivityThreshold(c.sensitivity), c.threshold) << c.sensitivity;
    // Up to 99 the whole-number formula agrees; at 100 it would give 255 instead of 254, so the
    // loop stops before it.
    for (int s = 0; s <= 99; ++s)
        EXPECT_EQ(SensitivityThreshold(s), s * 255 / 100) << s;
}

TEST(MovingRate, WholePercentOfPicture)
{
    EXPECT_EQ(MovingRate(8, 1, 320, 240), 0);
    // 11 cells of 64 pixels are 704 of 76800, under one percent and truncated to 0; 12 cells are
    // 768, exactly one percent.
    EXPECT_EQ(MovingRate(8, 11, 320, 240), 0);
    EXPECT_EQ(MovingRate(8, 12, 320, 240), 1);
    EXPECT_EQ(MovingRate(8, 1200, 320, 240), 100);
    EXPECT_EQ(MovingRate(7, 46 * 35, 320, 240), 102);   // edge cells count whole
    EXPECT_EQ(MovingRate(8, 5, 0, 0), 0);                // no picture: no division
}

TEST(CellStage, ClassifiesOnlyCellsThatBeginInsideThePicture)
{
    EngineFixture f(320, 240, 7);
    f.app.m_nSensitivity = 0;   // T = 0: every classified cell moves
    for (int c = 0; c < f.Cols(); ++c)
        for (int r = 0; r < f.Rows(); ++r)
            f.Cell(c, r) = 9;   // a value no classification writes
    std::memset(f.app.m_imgDiff.m_pBits, 0, f.app.m_imgDiff.m_nBitsSize);
    RunCellStage(f.app, f.state, 320, 240);
    // With L = 7 the last column starts at 315 and the last row at 238, both inside the picture,
    // so the whole grid is classified and no 9 remains.
    EXPECT_EQ(f.state.nMovingCells, 46 * 35);
    EXPECT_EQ(f.Cell(45, 34), CELL_MOVING);

    EngineFixture g(320, 240, 8);
    g.app.m_nSensitivity = 0;
    g.Cell(40, 5) = 9;
    g.Cell(3, 30) = 9;
    RunCellStage(g.app, g.state, 320, 240);
    EXPECT_EQ(g.state.nMovingCells, 40 * 30);
    EXPECT_EQ(g.Cell(40, 5), 9);   // column 40 and row 30 are never classified
    EXPECT_EQ(g.Cell(3, 30), 9);
    EXPECT_EQ(MovingRate(8, g.state.nMovingCells, 320, 240), 100);
}

TEST(CellStage, EdgeCellsAverageOverTheirPixelsInside)
{
    // L = 7, 320 x 240: the cell at x0 = 315 spans five columns, the one at y0 = 238 two rows.
    EngineFixture f(320, 240, 7);
    f.app.m_nSensitivity = 20;   // T = 51
    std::memset(f.app.m_imgDiff.m_pBits, 0, f.app.m_imgDiff.m_nBitsSize);
    for (int y = 238; y < 240; ++y)
        for (int x = 315; x < 320; ++x)
            EngineFixture::SetRgb(f.app.m_imgDiff, x, y, 51, 51, 51);
    // Ten pixels of 51 sum to 1530 over 30 bytes, a mean of exactly 51, which counts as moving.
    // Dividing by a full cell's 147 bytes would give 10 and leave it still.
    RunCellStage(f.app, f.state, 320, 240);
    EXPECT_EQ(f.Cell(45, 34), CELL_MOVING);
    EXPECT_EQ(f.state.nMovingCells, 1);

    // One byte less in the corner cell brings its mean below 51.
    EngineFixture::Px(f.app.m_imgDiff, 319, 239)[0] = 50;
    // The sum is now 1529, and 1529 / 30 truncates to 50.
    RunCellStage(f.app, f.state, 320, 240);
    EXPECT_EQ(f.Cell(45, 34), CELL_STILL);
    EXPECT_EQ(f.state.nMovingCells, 0);
}

// Gives each test its own 320 x 240 engine with lattice 8, so 40 x 30 = 1200 cells can move, along
// with a fake clock and a lock that counts how it is used.
class PassTest : public ::testing::Test {
protected:
    EngineFixture f{320, 240, 8};
    FakePorts fake;
    FakeLock lock;

    PassOutcome Run() { return RunDetectionPassIfDue(f.analyzer, f.ring, f.W, f.H, f.state, &lock, fake.ports); }
    // Advances the clock past the refresh interval and runs a pass.
    PassOutcome RunNext()
    {
        // 100 is the shortest step that is due: the scheduling test gets NotDue after 99 and Ran
        // after 100.
        fake.clock.now += 100;
        return Run();
    }
};

TEST_F(PassTest, SchedulingWaitsForTheRefreshInterval)
{
    f.state = PassState::AtLoopStart(1000);
    fake.clock.now = 1099;
    EXPECT_EQ(Run(), PassOutcome::NotDue);
    // A pass that is not due must not even wait for the lock.
    EXPECT_EQ(lock.waits, 0);
    fake.clock.now = 1100;
    EXPECT_EQ(Run(), PassOutcome::Ran);
    EXPECT_EQ(f.state.dwLastDetect, 1100u);
    EXPECT_EQ(lock.held, 0);

    // Across the wrap of the tick count.
    f.state = PassState::AtLoopStart(0xFFFFFFF0u);
    // The count is now smaller than at the start, but the unsigned difference 0x60 - 0xFFFFFFF0 is
    // 0x70 = 112, so the pass is due.
    fake.clock.now = 0x60;   // 112 ms later
    EXPECT_EQ(Run(), PassOutcome::Ran);
}

TEST_F(PassTest, FailedLockSkipsThePass)
{
    lock.grant = false;
    fake.clock.now = 100;
    const uint8_t before = f.app.m_imgBackground.m_pBits[0];
    // A black frame makes any renewal of the background visible in the byte compared below.
    EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    EXPECT_EQ(Run(), PassOutcome::LockFailed);
    EXPECT_EQ(f.app.m_imgBackground.m_pBits[0], before);
    // The time is taken even though the lock failed, so the next attempt waits a full interval.
    EXPECT_EQ(f.state.dwLastDetect, 100u);
}

TEST_F(PassTest, NoCameraImagesMeansNoPass)
{
    EngineFixture empty(0, 0);
    fake.clock.now = 100;
    EXPECT_EQ(RunDetectionPassIfDue(empty.analyzer, empty.ring, 0, 0, empty.state, &lock, fake.ports),
              PassOutcome::NoPicture);
    EXPECT_EQ(lock.held, 0);
    // Buffers of another size than the frame are never read.
    fake.clock.now = 200;
    EXPECT_EQ(RunDetectionPassIfDue(f.analyzer, f.ring, 640, 480, f.state, &lock, fake.ports),
              PassOutcome::NoPicture);
}

TEST_F(PassTest, FirstPassComparesWithWhite)
{
    EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    EXPECT_EQ(RunNext(), PassOutcome::Ran);
    // Black against white moves all 1200 cells. They touch one another, so they form a single
    // group with label 2, and the end label is 3.
    EXPECT_EQ(f.state.nMovingCells, 1200);
    EXPECT_EQ(f.state.nLabelEnd, 3);   // one object of every cell
    EXPECT_EQ(f.state.nPrevRate, 100);
    // The background is now the frame: the same frame again moves nothing.
    EXPECT_EQ(RunNext(), PassOutcome::Ran);
    EXPECT_EQ(f.state.nMovingCells, 0);
    EXPECT_EQ(f.state.nLabelEnd, FIRST_LABEL);
}

TEST_F(PassTest, MaskOfZeroMovesNothing)
{
    f.FillMask(0);
    EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    RunNext();
    // The same black frame moves every cell under the normal mask, so the zero comes from the mask
    // alone.
    EXPECT_EQ(f.state.nMovingCells, 0);
}

TEST_F(PassTest, MotionOffStillRenewsBackgroundAndKeepsTheLastResults)
{
    EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    RunNext();
    const int cellsBefore = f.state.nMovingCells;
    f.app.m_bMotion = 0;
    EngineFixture::Fill(f.app.m_imgFrame, 90, 90, 90);
    fake.alarm.starts = 0;
    RunNext();
    EXPECT_EQ(f.state.nMovingCells, cellsBefore);
    // The label from the first pass is still in the grid, which shows that no cell was classified
    // again.
    EXPECT_EQ(f.Cell(0, 0), FIRST_LABEL);
    EXPECT_EQ(EngineFixture::Px(f.app.m_imgBackground, 0, 0)[0], 90);
    f.app.m_bMotion = 1;
    RunNext();
    EXPECT_EQ(f.state.nMovingCells, 0);   // compared with the fresh background
}

TEST_F(PassTest, AveragedBackgroundFillsFromWhite)
{
    // Frame t has every byte 10 t. Pass t compares with the mean of frames t-11 .. t-2,
    // slots not filled yet being white.
    EngineFixture small(4, 4, 4);
    small.app.m_bAve = 1;
    small.app.m_bMotion = 0;
    fake.clock.now = 0;
    for (int t = 1; t <= 13; ++t) {
        std::memset(small.app.m_imgFrame.m_pBits, 10 * t, small.app.m_imgFrame.m_nBitsSize);
        // The background compared with in this pass is the one before renewal.
        unsigned expectedBackground;
        if (t <= 2)
            expectedBackground = 255;
        else {
            unsigned sum = 0;
            // The mean is taken before the pass stores its own frame, hence the lag of two. For t
            // = 3 nine white slots and one of 10 give 2305 / 10 = 230; for t = 13 frames 2 to 11
            // give 65.
            for (int s = t - 11; s <= t - 2; ++s)
                sum += s >= 1 ? 10u * s : 255u;
            expectedBackground = sum / 10;
        }
        const uint8_t background = t == 1 ? 255 : small.app.m_imgBackground.m_pBits[5];
        EXPECT_EQ(background, expectedBackground) << "pass " << t;
        fake.clock.now += 100;
        RunDetectionPassIfDue(small.analyzer, small.ring, 4, 4, small.state, &lock, fake.ports);
    }
    // Thirteen stores into ten slots wrap once and leave the index at 3.
    EXPECT_EQ(small.state.nRingIndex, 3);
}

// The ten frames of the averaged background exist only while Ave is on: a connection with Ave
// off makes none, a pass that finds Ave switched on makes them white (as a connection with Ave
// on does, so both give the same backgrounds), and a pass that finds it off again lets them go.
TEST_F(PassTest, TheRingHoldsFramesOnlyWhileAveIsOn)
{
    EngineFixture fromStart(6, 4, 2), switched(6, 4, 2);
    fromStart.app.m_bAve = 1;
    fromStart.Resize(6, 4);
    EXPECT_TRUE(fromStart.ring.Fits(6, 4));
    EXPECT_FALSE(switched.ring.Allocated());
    EXPECT_EQ(std::as_const(switched.ring).Slot(3).m_pBits, nullptr);

    const size_t n = fromStart.app.m_imgFrame.m_nBitsSize;
    uint32_t seed = 7;
    auto passBoth = [&] {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            fromStart.app.m_imgFrame.m_pBits[i] = switched.app.m_imgFrame.m_pBits[i] = static_cast<uint8_t>(seed >> 16);
        }
        fake.clock.now += 100;
        ASSERT_EQ(RunDetectionPassIfDue(fromStart.analyzer, fromStart.ring, 6, 4, fromStart.state, &lock, fake.ports),
                  PassOutcome::Ran);
        ASSERT_EQ(RunDetectionPassIfDue(switched.analyzer, switched.ring, 6, 4, switched.state, &lock, fake.ports),
                  PassOutcome::Ran);
    };
    auto expectSame = [&](const char* where) {
        EXPECT_EQ(std::memcmp(fromStart.app.m_imgBackground.m_pBits, switched.app.m_imgBackground.m_pBits, n), 0)
            << where;
        EXPECT_EQ(fromStart.state.nMovingCells, switched.state.nMovingCells) << where;
        for (int s = 0; s < FrameRing::kSlots; ++s)
            EXPECT_EQ(std::memcmp(std::as_const(fromStart.ring).Slot(s).m_pBits,
                                  std::as_const(switched.ring).Slot(s).m_pBits, n), 0) << where << " slot " << s;
    };

    switched.app.m_bAve = 1;   // switched on in the settings before the first pass
    for (int pass = 0; pass < 13; ++pass)
        passBoth();
    ASSERT_TRUE(switched.ring.Fits(6, 4));
    expectSame("switched on");

    switched.app.m_bAve = 0;
    passBoth();
    EXPECT_FALSE(switched.ring.Allocated()) << "let go once Ave is off";
    EXPECT_EQ(switched.ring.Sums(n), nullptr);

    // On again: white slots from the next pass on, as after a new connection with Ave on.
    switched.app.m_bAve = 1;
    fromStart.Resize(6, 4);
    fromStart.state = switched.state;
    std::memcpy(fromStart.app.m_imgBackground.m_pBits, switched.app.m_imgBackground.m_pBits, n);
    for (int pass = 0; pass < 4; ++pass)
        passBoth();
    expectSame("on again");
}

}  // namespace

namespace {

TEST(HandEditedSettings, PassesNeverCrashOrReadOutOfBounds)
{
    struct Case { int L, sensitivity, method; };
    for (const Case c : {Case{0, 20, 1}, Case{-3, 20, 0}, Case{70, 20, 2}, Case{1000000, 0, 3}, Case{8, -50, 9},
                         Case{8, INT32_MAX, 1}, Case{8, INT32_MIN, 1}}) {
        // The grid starts at 5 x 3 cells for lattice 8. A lattice of 1 needs 38 x 24, so a pass
        // that kept the old grid would run past its end.
        EngineFixture f(37, 23, 8);
        f.app.m_nLatticeSize = c.L;   // changed behind the grid's back, as a hand-edited profile can
        f.app.m_nSensitivity = c.sensitivity;
        f.app.m_nMethod = c.method;
        f.app.m_bTrace = 1;
        FakePorts fake;
        EngineFixture::Fill(f.app.m_imgFrame, 10, 200, 30);
        for (int pass = 1; pass <= 3; ++pass) {
            fake.clock.now += 100;
            ASSERT_EQ(RunDetectionPassIfDue(f.analyzer, f.ring, f.W, f.H, f.state, nullptr, fake.ports),
                      PassOutcome::Ran);
        }
        const int L = EffectiveLatticeSize(c.L);
        // The pass must have resized the grid to the bounded lattice; 70 exceeds both sides of the
        // picture and leaves a single cell.
        EXPECT_EQ(f.app.m_nCellCols, 37 / L + 1) << "L " << c.L;
        EXPECT_EQ(f.app.m_nCellRows, 23 / L + 1) << "L " << c.L;
        EXPECT_GE(f.state.nLabelEnd, FIRST_LABEL);
    }
}

}  // namespace
