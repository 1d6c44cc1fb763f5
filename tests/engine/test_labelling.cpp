/*
 * Checks that moving cells of the lattice grid are gathered into numbered objects and that boxes,
 * cell counts and centres are built from them. A test marks cells in a fixture, labels them, runs
 * the box stage and reads back cells and objects. Labelling writes its labels over the marks in
 * the same grid, so comparisons with the reference engine copy the grid first. Hand-worked cases
 * come before random and awkward grids.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "reference/reference_engine.h"

namespace {

// Labels the fixture's grid and rebuilds its boxes, as a pass does.
void LabelAndBox(EngineFixture& f)
{
    // The box stage takes its label range from the state, so this must be stored first. The value
    // is one past the last label given.
    f.state.nLabelEnd = f.analyzer.LabelCells();
    RunBoxStage(f.app, f.state, f.W, f.H);
}

// Object k belongs to label FIRST_LABEL + k, so k must stay below nLabelEnd - FIRST_LABEL.
const DetectedObject& Obj(EngineFixture& f, int k) { return f.app.m_pObjects[static_cast<size_t>(k)]; }

TEST(Labelling, NoMovingCellGivesNoObject)
{
    EngineFixture f(320, 240);
    LabelAndBox(f);
    EXPECT_EQ(f.state.nLabelEnd, FIRST_LABEL);
    EXPECT_NE(f.app.m_pObjects, nullptr);
}

TEST(Labelling, SingleCellBoxCentreAndCount)
{
    EngineFixture f(320, 240);
    f.Cell(3, 2) = CELL_MOVING;
    LabelAndBox(f);
    ASSERT_EQ(f.state.nLabelEnd, 3);
    // Column 3 and row 2 of an 8 pixel lattice begin at (24, 16); right and bottom are 24 + 8 + 1
    // = 33 and 16 + 8 + 1 = 25. The centre is cut to whole pixels: (24 + 33) / 2 = 28, (16 + 25) /
    // 2 = 20.
    EXPECT_EQ(Obj(f, 0).rcBox, (RECT{24, 16, 33, 25}));
    EXPECT_EQ(Obj(f, 0).nCells, 1);
    EXPECT_EQ(Obj(f, 0).ptCenter, (POINT{28, 20}));
    // Trace box and best sum are results of tracking, which has not run here.
    EXPECT_EQ(Obj(f, 0).rcTrace, RECT{});
    EXPECT_EQ(Obj(f, 0).nBestSum, 0);
}

TEST(Labelling, ConnectivityCases)
{
    struct Case { const char* name; std::vector<std::string> cells; int objects; };
    const Case cases[] = {
        {"corner touch joins", {"#.", ".#"}, 1},
        {"a still cell between separates", {"#.#"}, 2},
        {"anti-diagonal joins", {".#", "#."}, 1},
        {"U with its first cell at the top of the left arm", {"#...#", "#...#", "#...#", "#####"}, 1},
        {"spiral", {"#######", "......#", "#####.#", "#...#.#", "#.###.#", "#.....#", "#######"}, 1},
    };
    for (const Case& c : cases) {
        EngineFixture f(320, 240);
        f.MarkCells(c.cells);
        LabelAndBox(f);
        EXPECT_EQ(f.state.nLabelEnd - FIRST_LABEL, c.objects) << c.name;
    }
}

// In a grid stored row after row these two cells have indexes 40 and 41, so a neighbour search by
// index alone would join them.
TEST(Labelling, LastColumnDoesNotJoinFirstColumnOfNextRow)
{
    EngineFixture f(320, 240);   // 41 columns
    f.Cell(40, 0) = CELL_MOVING;
    f.Cell(0, 1) = CELL_MOVING;
    LabelAndBox(f);
    EXPECT_EQ(f.state.nLabelEnd - FIRST_LABEL, 2);
    EXPECT_EQ(f.Cell(40, 0), 2);
    EXPECT_EQ(f.Cell(0, 1), 3);
}

TEST(Labelling, LabelsFollowTheRowOfEachObjectsFirstCell)
{
    EngineFixture f(320, 240);
    f.Cell(30, 1) = CELL_MOVING;   // top in row 1, far right
    f.Cell(2, 5) = CELL_MOVING;    // top in row 5, far left
    f.Cell(3, 6) = CELL_MOVING;
    f.Cell(31, 2) = CELL_MOVING;
    LabelAndBox(f);
    EXPECT_EQ(f.Cell(30, 1), 2);
    EXPECT_EQ(f.Cell(31, 2), 2);
    EXPECT_EQ(f.Cell(2, 5), 3);
    EXPECT_EQ(Obj(f, 1).rcBox, (RECT{16, 40, 33, 57}));
    EXPECT_EQ(Obj(f, 1).nCells, 2);
}

// Cell (2, 0) does not touch the start (0, 0), as column 1 is still. It can get 7 only by way of
// (3, 1).
TEST(Labelling, FloodFillSpreadsFromCellsAlreadyHoldingTheLabel)
{
    EngineFixture f(40, 8);   // 6 x 2 grid
    f.MarkCells({"#.#...", "......"});
    f.Cell(3, 1) = 7;   // already labelled 7, touching (2, 0)
    f.analyzer.FloodFill(0, 0, f.Cols(), f.Rows(), 7);
    EXPECT_EQ(f.Cell(0, 0), 7);
    EXPECT_EQ(f.Cell(2, 0), 7);
}

TEST(BoxStage, BoxesStayRightBeyondTwoThousandPixels)
{
    EngineFixture f(3840, 2160);
    // Whole division gives c = 375 and r = 262, so the box starts at (3000, 2096).
    const int c = 3000 / 8, r = 2100 / 8;
    f.Cell(c, r) = CELL_MOVING;
    LabelAndBox(f);
    ASSERT_EQ(f.state.nLabelEnd, 3);
    EXPECT_EQ(Obj(f, 0).rcBox, (RECT{c * 8, r * 8, c * 8 + 9, r * 8 + 9}));
}

// Copies the fixture's grid into a reference grid.
reference::Grid ToReference(EngineFixture& f)
{
    reference::Grid g;
    g.cols = f.Cols();
    g.rows = f.Rows();
    g.cells.assign(f.app.m_pCells.get(), f.app.m_pCells.get() + g.cols * g.rows);
    return g;
}

void ExpectSameAsReference(EngineFixture& f, const std::string& what)
{
    reference::Grid g = ToReference(f);
    const int L = f.app.m_nLatticeSize;
    const int labelEnd = reference::LabelCells(g);
    const auto expected = reference::BoxStage(g, f.W, f.H, L, labelEnd);
    LabelAndBox(f);
    // The label ends must agree before the loop uses one bound for both arrays. A failing ASSERT
    // leaves just this helper, so the caller goes on with its next grid.
    ASSERT_EQ(f.state.nLabelEnd, labelEnd) << what;
    ASSERT_TRUE(std::equal(g.cells.begin(), g.cells.end(), f.app.m_pCells.get())) << what;
    for (int k = 0; k < labelEnd - FIRST_LABEL; ++k) {
        ASSERT_EQ(Obj(f, k).rcBox, expected[size_t(k)].rcBox) << what << " object " << k;
        ASSERT_EQ(Obj(f, k).nCells, expected[size_t(k)].nCells) << what << " object " << k;
        ASSERT_EQ(Obj(f, k).ptCenter, expected[size_t(k)].ptCenter) << what << " object " << k;
    }
}

TEST(LabellingAgainstReference, RandomGridsOfManyDensities)
{
    // One generator with a fixed seed feeds the whole sequence: adding or moving a size changes
    // the grids after it.
    std::mt19937 rng(12345);
    struct Size { int w, h, L; };
    for (const Size s : {Size{320, 240, 8}, Size{174, 130, 7}, Size{100, 37, 5}, Size{64, 64, 1}, Size{1999, 40, 13}}) {
        for (int density : {2, 10, 35, 60, 90, 100}) {
            EngineFixture f(s.w, s.h, s.L);
            std::uniform_int_distribution<int> pct(0, 99);
            // Only cells that begin inside the picture can move.
            for (int r = 0; r * s.L < s.h; ++r)
                for (int c = 0; c * s.L < s.w; ++c)
                    f.Cell(c, r) = pct(rng) < density ? CELL_MOVING : CELL_STILL;
            ExpectSameAsReference(f, std::to_string(s.w) + "x" + std::to_string(s.h) + " L" + std::to_string(s.L) +
                                         " density " + std::to_string(density));
        }
    }
}

TEST(LabellingAgainstReference, AdversarialShapes)
{
    // Nested U shapes and a comb whose teeth climb upward need many rescans in the reference.
    EngineFixture f(320, 240);
    std::vector<std::string> rows(30, std::string(40, '.'));
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) {
            // The comb has teeth in columns 20 to 36 and its base in row 29. On the left, column 2
            // meets row 25, which runs to column 19 and touches the tooth in column 20, so both
            // halves are one object. In column 39 the cell of row 28 rests on the base, and the 14
            // above it stay single objects.
            const bool comb = (c % 4 == 0) || r == 29;
            const bool u = (r >= 2 && r <= 25 && (c == 2 || c == 37)) || r == 25;
            if ((comb && c >= 20) || (u && c < 20) || (c == 39 && r % 2 == 0))
                rows[size_t(r)][size_t(c)] = '#';
        }
    f.MarkCells(rows);
    ExpectSameAsReference(f, "combs and U shapes");

    EngineFixture all(320, 240);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c)
            all.Cell(c, r) = CELL_MOVING;
    ExpectSameAsReference(all, "every cell moving");

    EngineFixture checker(321, 241, 8);
    for (int r = 0; r <= 30; ++r)
        for (int c = 0; c <= 40; ++c)
            checker.Cell(c, r) = ((r + c) % 2) ? CELL_MOVING : CELL_STILL;
    ExpectSameAsReference(checker, "checkerboard, cells past the edge too");
}

}  // namespace
