// The engine's passes against the straightforward reference, bit for bit: difference picture,
// background, ring, grid, moving cells, labels, object table and shift search, on awkward sizes,
// random and adversarial pictures and masks, with the averaged background over enough passes for
// the ring to wrap, on every kernel path the processor has.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "difference_method.h"
#include "engine_fixture.h"
#include "pixel_kernels.h"
#include "reference/reference_engine.h"

namespace {

// Sets a kernel path for one scope.
struct PathScope {
    KernelPath before = ActiveKernelPath();
    explicit PathScope(KernelPath p) { SetKernelPath(p); }
    ~PathScope() { SetKernelPath(before); }
};

// Empty when equal; else where the bytes first differ, how many differ and the largest difference.
std::string CompareBytes(const uint8_t* got, const uint8_t* want, size_t n)
{
    size_t first = n, count = 0;
    int largest = 0;
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) {
            if (first == n)
                first = i;
            ++count;
            largest = std::max(largest, std::abs(got[i] - want[i]));
        }
    if (count == 0)
        return {};
    std::ostringstream s;
    s << count << " of " << n << " bytes differ, first at " << first << " (" << int{got[first]} << " for "
      << int{want[first]} << "), largest difference " << largest;
    return s.str();
}

void ExpectObjectsEqual(const DetectedObject* got, const std::vector<DetectedObject>& want, const std::string& where)
{
    for (size_t k = 0; k < want.size(); ++k) {
        const DetectedObject& g = got[k];
        const DetectedObject& w = want[k];
        ASSERT_EQ(g.rcBox, w.rcBox) << where << " object " << k;
        ASSERT_EQ(g.rcTrace, w.rcTrace) << where << " object " << k;
        ASSERT_EQ(g.nBestSum, w.nBestSum) << where << " object " << k;
        ASSERT_EQ(g.nCells, w.nCells) << where << " object " << k;
        ASSERT_EQ(g.ptCenter, w.ptCenter) << where << " object " << k;
        ASSERT_EQ(g.nReserved, w.nReserved) << where << " object " << k;
    }
}

// A colour of one of the kinds that take the hue's and the brightness's awkward branches.
void AdversarialColour(std::mt19937& rng, int kind, uint8_t* bgr)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const int a = byte(rng), b = byte(rng), c = byte(rng);
    switch (kind) {
    case 0: bgr[0] = bgr[1] = bgr[2] = static_cast<uint8_t>(a); break;                   // grey
    case 1: bgr[2] = bgr[1] = static_cast<uint8_t>(std::max(a, b)); bgr[0] = static_cast<uint8_t>(std::min(a, b)); break;
    case 2: bgr[2] = bgr[0] = static_cast<uint8_t>(std::max(a, b)); bgr[1] = static_cast<uint8_t>(std::min(a, b)); break;
    case 3: bgr[1] = bgr[0] = static_cast<uint8_t>(std::max(a, b)); bgr[2] = static_cast<uint8_t>(std::min(a, b)); break;
    case 4: bgr[0] = static_cast<uint8_t>(a & 1 ? 255 : 0); bgr[1] = static_cast<uint8_t>(b & 1 ? 255 : 0);
            bgr[2] = static_cast<uint8_t>(c & 1 ? 255 : 0); break;                        // saturated
    case 5: bgr[0] = static_cast<uint8_t>(120 + a % 20); bgr[1] = static_cast<uint8_t>(150 + b % 20);
            bgr[2] = static_cast<uint8_t>(200 + c % 40); break;                           // skin-like
    default: bgr[0] = static_cast<uint8_t>(a); bgr[1] = static_cast<uint8_t>(b); bgr[2] = static_cast<uint8_t>(c);
    }
}

// The next frame: blocks of 5 x 5 pixels that keep the last frame, take random colours, or
// colours of one adversarial kind; about a third keep it, so some cells are still.
void NextFrame(std::mt19937& rng, reference::Picture& frame)
{
    std::uniform_int_distribution<int> kindOf(0, 8), byte(0, 255);
    for (int by = 0; by < frame.h; by += 5)
        for (int bx = 0; bx < frame.w; bx += 5) {
            const int kind = kindOf(rng);
            if (kind >= 6)
                continue;   // still
            for (int y = by; y < std::min(by + 5, frame.h); ++y)
                for (int x = bx; x < std::min(bx + 5, frame.w); ++x)
                    AdversarialColour(rng, kind == 5 && byte(rng) < 64 ? 6 : kind, frame.At(x, y));
        }
}

// Mostly 0 and 1, a few other bytes; only the red byte counts, the others are noise.
void RandomMask(std::mt19937& rng, reference::Picture& mask)
{
    std::uniform_int_distribution<int> pick(0, 99), byte(0, 255);
    const uint8_t others[] = {2, 3, 128, 255};
    for (size_t p = 0; p < mask.bytes.size(); p += 3) {
        const int v = pick(rng);
        mask.bytes[p] = static_cast<uint8_t>(byte(rng));
        mask.bytes[p + 1] = static_cast<uint8_t>(byte(rng));
        mask.bytes[p + 2] = v < 15 ? 0 : v < 95 ? 1 : others[v % 4];
    }
}

struct PassCase {
    int w, h, L;
};

// Both engines run the same passes; everything they keep is compared after each.
class Twins {
public:
    Twins(PassCase c, int method, bool ave, int sensitivity, uint32_t seed)
        : f(c.w, c.h, c.L), L(c.L), method_(method), sensitivity_(sensitivity), rng(seed),
          F(c.w, c.h), B(c.w, c.h), M(c.w, c.h), D(c.w, c.h), ring(10, reference::Picture(c.w, c.h))
    {
        f.app.m_nMethod = method;
        f.app.m_bAve = ave ? 1 : 0;
        f.app.m_nSensitivity = sensitivity;
        grid.cols = f.Cols();
        grid.rows = f.Rows();
        grid.cells.assign(static_cast<size_t>(grid.cols) * grid.rows, 0);
        RandomMask(rng, M);
        std::memcpy(f.app.m_imgMask.m_pBits, M.bytes.data(), M.bytes.size());
        for (size_t i = 0; i < F.bytes.size(); ++i)
            F.bytes[i] = static_cast<uint8_t>(rng());
    }

    void Pass(bool track)
    {
        NextFrame(rng, F);
        frameCopy.Create(f.W, f.H);   // the engine borrows a frame buffer of its own
        std::memcpy(frameCopy.m_pBits, F.bytes.data(), F.bytes.size());
        f.app.m_imgFrame.m_pBits = frameCopy.m_pBits;

        // The two stages as separate steps and as the worker's single walk, pass by pass in turn.
        if (passes++ % 2 == 0) {
            RunPixelStage(f.app, f.ring, f.state, f.W, f.H);
            RunCellStage(f.app, f.state, f.W, f.H);
        } else {
            RunPixelAndCellStages(f.app, f.ring, f.state, f.W, f.H);
        }
        f.state.nLabelEnd = f.analyzer.LabelCells();
        RunBoxStage(f.app, f.state, f.W, f.H);

        reference::PixelDifference(method_, F, B, M, D);
        if (f.app.m_bAve == 1)
            reference::AverageBackground(ring, ringIndex, F, B);
        else
            B.bytes = F.bytes;
        moving = reference::CellStage(D, L, sensitivity_, grid);
        labelEnd = reference::LabelCells(grid);
        objects = reference::BoxStage(grid, f.W, f.H, L, labelEnd);

        if (track) {
            f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, 5, 5, f.state.nLabelEnd - FIRST_LABEL);
            reference::TrackObjects(F, B, grid, L, 5, 5, objects, work);
        }
    }

    void ExpectSame(const std::string& where, bool track)
    {
        const size_t n = F.bytes.size();
        EXPECT_EQ(CompareBytes(f.app.m_imgDiff.m_pBits, D.bytes.data(), n), "") << where << ": difference";
        EXPECT_EQ(CompareBytes(f.app.m_imgBackground.m_pBits, B.bytes.data(), n), "") << where << ": background";
        if (f.app.m_bAve == 1) {
            for (int s = 0; s < FrameRing::kSlots; ++s)
                EXPECT_EQ(
                    CompareBytes(std::as_const(f.ring).Slot(s).m_pBits, ring[static_cast<size_t>(s)].bytes.data(), n),
                    "")
                    << where << ": ring slot " << s;
            EXPECT_EQ(f.state.nRingIndex, ringIndex) << where;
        } else {
            EXPECT_FALSE(f.ring.Allocated()) << where << ": a ring without Ave";
        }
        ASSERT_EQ(f.state.nMovingCells, moving) << where;
        ASSERT_EQ(f.state.nLabelEnd, labelEnd) << where;
        for (size_t i = 0; i < grid.cells.size(); ++i)
            ASSERT_EQ(f.app.m_pCells[i], grid.cells[i]) << where << ": cell " << i;
        ExpectObjectsEqual(f.app.m_pObjects.get(), objects, where);
        if (track) {
            EXPECT_EQ(CompareBytes(f.analyzer.m_imgWork.m_pBits, work.bytes.data(), n), "") << where << ": work image";
        }
    }

    EngineFixture f;
    int L;
    int method_, sensitivity_;
    std::mt19937 rng;
    CDibImage frameCopy;
    reference::Picture F, B, M, D, work;
    std::vector<reference::Picture> ring;
    int ringIndex = 0;
    reference::Grid grid;
    int moving = 0, labelEnd = FIRST_LABEL;
    std::vector<DetectedObject> objects;
    int passes = 0;
};

class PassEquivalence : public testing::TestWithParam<KernelPath> {};

TEST_P(PassEquivalence, WholePassesMatchTheReference)
{
    PathScope path(GetParam());
    // Cells taller than 257 rows ({5, 301, 300}) need 32-bit column sums; rows of 1000 pixels
    // make the single walk go in several steps, whose ends fall inside rows of cells.
    const PassCase cases[] = {{173, 97, 7}, {64, 48, 8}, {1, 1, 8},     {3, 200, 50},
                              {41, 13, 1},  {29, 31, 3}, {5, 301, 300}, {1000, 50, 7}};
    uint32_t seed = 1;
    for (const PassCase c : cases)
        for (int method : {METHOD_BRIGHTNESS, METHOD_RGB, METHOD_SKIN, METHOD_HUE, 7})
            for (bool ave : {false, true}) {
                // Every fifth run at sensitivity 0: every classified cell moves.
                Twins t(c, method, ave, seed % 5 == 0 ? 0 : 5 + static_cast<int>(seed % 40), seed);
                ++seed;
                for (int pass = 1; pass <= 16; ++pass) {
                    const bool track = pass == 16;   // the reference search is slow
                    t.Pass(track);
                    std::ostringstream where;
                    where << c.w << "x" << c.h << " L " << c.L << " method " << method << " ave " << ave << " pass "
                          << pass;
                    t.ExpectSame(where.str(), track);
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            }
}

// Whoever writes a slot through Slot(), or sets the ring index, or re-creates the ring, finds
// the next averaged background exact.
TEST_P(PassEquivalence, AveragedBackgroundFollowsSlotWritesAndRingIndex)
{
    PathScope path(GetParam());
    Twins t({37, 19, 4}, METHOD_RGB, true, 10, 99);
    std::mt19937 rng(5);
    const size_t n = t.F.bytes.size();
    for (int pass = 1; pass <= 24; ++pass) {
        if (pass % 5 == 0) {   // someone else writes a slot
            const int s = static_cast<int>(rng() % 10);
            CDibImage& slot = t.f.ring.Slot(s);
            for (size_t i = 0; i < n; ++i)
                slot.m_pBits[i] = t.ring[static_cast<size_t>(s)].bytes[i] = static_cast<uint8_t>(rng());
        }
        if (pass % 7 == 0)   // any index 0..9, also one far outside
            t.f.state.nRingIndex = t.ringIndex = static_cast<int>(rng() % 10);
        if (pass == 11) {
            t.f.state.nRingIndex = 42;   // out of range starts again at slot 0
            t.ringIndex = 0;
        }
        if (pass == 17) {   // the connection re-creates the ring: white again
            t.f.ring.Create(t.f.W, t.f.H);
            for (auto& slot : t.ring)
                std::fill(slot.bytes.begin(), slot.bytes.end(), uint8_t{255});
        }
        t.Pass(false);
        t.ExpectSame("pass " + std::to_string(pass), false);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PassEquivalence, testing::ValuesIn(SupportedKernelPaths()),
                         [](const testing::TestParamInfo<KernelPath>& test) { return KernelPathName(test.param); });

// ---- the shift search on chosen shapes ------------------------------------------------------

struct Shape {
    const char* name;
    int w, h, L;
    std::vector<std::string> cells;   // '#' moving, row 0 first
};

std::vector<Shape> Shapes()
{
    return {
        {"U", 60, 50, 5, {"..........", ".#...#....", ".#...#....", ".#...#....", ".#####....", "......##.."}},
        {"spiral", 64, 64, 4, {"################", "...............#", ".############..#", ".#..........#..#",
                               ".#.########.#..#", ".#.#......#.#..#", ".#.#.####.#.#..#", ".#.#.#..#.#.#..#",
                               ".#.#.#.##.#.#..#", ".#.#.#....#.#..#", ".#.#.######.#..#", ".#.#........#..#",
                               ".#.##########..#", ".#.............#", ".###############", "................"}},
        {"one-pixel cells", 9, 7, 1, {"#.#.#.#.#", ".........", "#########", ".........", "#.#.#.#.#", ".#.#.#.#.",
                                      "#.#.#.#.#"}},
        {"every cell", 23, 17, 4, std::vector<std::string>(5, std::string(6, '#'))},
        {"edge cells", 21, 13, 5, {"#...#", ".....", "#...#"}},
    };
}

class ShiftSearch : public testing::TestWithParam<KernelPath> {};

TEST_P(ShiftSearch, ShapesMatchTheReference)
{
    PathScope path(GetParam());
    std::mt19937 rng(11);
    for (const Shape& shape : Shapes())
        for (int scene = 0; scene < 3; ++scene) {
            EngineFixture f(shape.w, shape.h, shape.L);
            reference::Picture A(shape.w, shape.h), Bk(shape.w, shape.h), work;
            for (size_t i = 0; i < A.bytes.size(); ++i) {
                A.bytes[i] = static_cast<uint8_t>(rng());
                // scene 0: background unrelated; 1: the frame moved by (2, -1); 2: equal to the frame
                Bk.bytes[i] = scene == 0 ? static_cast<uint8_t>(rng()) : A.bytes[i];
            }
            if (scene == 1)
                for (int y = 0; y < shape.h; ++y)
                    for (int x = 0; x < shape.w; ++x)
                        std::memcpy(Bk.At(x, y), A.At((x + 2) % shape.w, (y + shape.h - 1) % shape.h), 3);
            std::memcpy(f.app.m_imgFrame.m_pBits, A.bytes.data(), A.bytes.size());
            std::memcpy(f.app.m_imgBackground.m_pBits, Bk.bytes.data(), Bk.bytes.size());
            f.MarkCells(shape.cells);
            reference::Grid grid{f.Cols(), f.Rows(), std::vector<int32_t>(f.app.m_pCells.get(),
                                                                          f.app.m_pCells.get() + f.Cols() * f.Rows())};
            f.state.nLabelEnd = f.analyzer.LabelCells();
            RunBoxStage(f.app, f.state, f.W, f.H);
            const int labelEnd = reference::LabelCells(grid);
            std::vector<DetectedObject> objects = reference::BoxStage(grid, f.W, f.H, shape.L, labelEnd);
            ASSERT_EQ(f.state.nLabelEnd, labelEnd) << shape.name;
            for (const auto& [rx, ry] : {std::pair{5, 5}, std::pair{0, 0}, std::pair{2, 7}, std::pair{30, 1}}) {
                std::vector<DetectedObject> want = objects;
                f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, rx, ry, labelEnd - FIRST_LABEL);
                reference::TrackObjects(A, Bk, grid, shape.L, rx, ry, want, work);
                const std::string where = std::string(shape.name) + " scene " + std::to_string(scene) + " ranges " +
                                          std::to_string(rx) + ", " + std::to_string(ry);
                ExpectObjectsEqual(f.app.m_pObjects.get(), want, where);
                EXPECT_EQ(CompareBytes(f.analyzer.m_imgWork.m_pBits, work.bytes.data(), work.bytes.size()), "")
                    << where;
                std::copy(objects.begin(), objects.end(), f.app.m_pObjects.get());   // centres again
            }
        }
}

// Fewer objects than labels are searched: the others' pixels count for nobody.
TEST_P(ShiftSearch, OnlyTheFirstNObjectsAreSearched)
{
    PathScope path(GetParam());
    std::mt19937 rng(3);
    EngineFixture f(40, 30, 5);
    for (uint32_t i = 0; i < f.app.m_imgFrame.m_nBitsSize; ++i) {
        f.app.m_imgFrame.m_pBits[i] = static_cast<uint8_t>(rng());
        f.app.m_imgBackground.m_pBits[i] = static_cast<uint8_t>(rng());
    }
    f.MarkCells({"#.#.#", ".....", "#.#.#"});
    f.state.nLabelEnd = f.analyzer.LabelCells();
    RunBoxStage(f.app, f.state, f.W, f.H);
    ASSERT_EQ(f.state.nLabelEnd - FIRST_LABEL, 6);
    std::vector<DetectedObject> all(f.app.m_pObjects.get(), f.app.m_pObjects.get() + 6);
    f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, 5, 5, 6);
    std::vector<DetectedObject> searchedAll(f.app.m_pObjects.get(), f.app.m_pObjects.get() + 6);
    std::copy(all.begin(), all.end(), f.app.m_pObjects.get());
    f.analyzer.TrackObjects(f.app.m_imgFrame, f.app.m_imgBackground, 5, 5, 2);
    ExpectObjectsEqual(f.app.m_pObjects.get(), {searchedAll.begin(), searchedAll.begin() + 2}, "first two");
    for (int k = 2; k < 6; ++k)
        EXPECT_EQ(f.app.m_pObjects[k].nBestSum, all[static_cast<size_t>(k)].nBestSum) << "object " << k << " untouched";
}

INSTANTIATE_TEST_SUITE_P(Paths, ShiftSearch, testing::ValuesIn(SupportedKernelPaths()),
                         [](const testing::TestParamInfo<KernelPath>& test) { return KernelPathName(test.param); });

}  // namespace
