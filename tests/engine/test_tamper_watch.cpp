// The tamper watch: its grid measured against a naive per-pixel reference on random and edited
// pictures, and what it tells over sequences of pictures with a cover, a blinding light, a turn,
// a blur, a light change and a walker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tamper_watch.h"

namespace {

// A grey or coloured test picture that owns its bytes. At and Fill do no bounds checks, so callers
// keep coordinates inside the picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;   // top row first, 3 x width bytes a row
    // The vector starts with zeros, so a new picture is black; NewSizeEndsTheTamper relies on
    // that. The conversion to size_t comes first so that the product is not computed in int.
    Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3) {}
    uint8_t* At(int x, int y) { return bytes.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const uint8_t* At(int x, int y) const { return bytes.data() + (static_cast<size_t>(y) * width + x) * 3; }
    // The view points into bytes and is valid only while this picture lives and its vector is not
    // resized.
    BgrView View() const { return {bytes.data(), static_cast<std::ptrdiff_t>(width) * 3, width, height}; }
    // Fills the half-open range x0..x1 - 1, y0..y1 - 1. With all three channels equal to v, the
    // luma (v + 2v + v) / 4 is v itself.
    void Fill(int x0, int y0, int x1, int y1, uint8_t v)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                std::fill_n(At(x, y), 3, v);
    }
};

Picture RandomPicture(int w, int h, uint32_t seed)
{
    Picture p(w, h);
    std::mt19937 rng(seed);
    for (uint8_t& b : p.bytes)
        b = static_cast<uint8_t>(rng());
    return p;
}

// A scene: blocks of 20 pixels of any brightness with fine grain on top, wide enough to pan over.
Picture Scene(int w, int h, uint32_t seed)
{
    Picture p(w, h);
    std::mt19937 rng(seed);
    // The extra column and row hold the partial blocks at the right and bottom: a width of 161 has
    // pixels in block 160 / 20 = 8, the ninth one.
    std::vector<int> blocks(static_cast<size_t>((w / 20 + 1) * (h / 20 + 1)));
    for (int& b : blocks)
        b = static_cast<int>(rng() % 256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The grain lies between -40 and 40 and is added in int, so the clamp sees values such
            // as -12 or 290 before they are narrowed to a byte.
            const int v = blocks[static_cast<size_t>((y / 20) * (w / 20 + 1) + x / 20)] + static_cast<int>(rng() % 81) - 40;
            std::fill_n(p.At(x, y), 3, static_cast<uint8_t>(std::clamp(v, 0, 255)));
        }
    return p;
}

// Takes the top h rows starting at column x0; x0 + w must not exceed the width of the source, or a
// row would run on into the next.
Picture Crop(const Picture& from, int x0, int w, int h)
{
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(from.At(x0, y), static_cast<size_t>(w) * 3, p.At(0, y));
    return p;
}

// ---- the naive reference ----

int NaiveLuma(const uint8_t* p) { return static_cast<int>(std::floor((p[0] + 2.0 * p[1] + p[2]) / 4.0)); }

// Keeps every luma value of the cell and computes the figures from their definitions,
// independently of the running sums in the measured code.
struct NaiveCell {
    std::vector<int> values;
    double Mean() const
    {
        double s = 0;
        for (int v : values)
            s += v;
        return values.empty() ? 0 : s / static_cast<double>(values.size());
    }
    // The population variance: the squared distances are divided by the number of values, not by
    // one less.
    double Variance() const
    {
        const double m = Mean();
        double s = 0;
        for (int v : values)
            s += (v - m) * (v - m);
        return values.empty() ? 0 : s / static_cast<double>(values.size());
    }
    bool Blank() const
    {
        // Any one of the three conditions is enough: nearly flat, dark or bright. The variance
        // limit is exclusive and both mean limits are inclusive; a cell without pixels is not
        // blank.
        return !values.empty() && (Variance() < static_cast<double>(kTamperFlatVariance) || Mean() <= kTamperDark ||
                                   Mean() >= kTamperBright);
    }
};

// The cell of a coordinate found by walking the cells' bounds.
int NaiveCellOf(int x, int length, int cells)
{
    // Integer division spreads the remainder: a length of 10 in 4 cells has the bounds 0, 2, 5, 7,
    // 10, so the cells are 2, 3, 2 and 3 long.
    for (int c = 0; c < cells; ++c)
        if (x >= c * length / cells && x < (c + 1) * length / cells)
            return c;
    // Not reached for 0 <= x < length, since the cells' bounds run from 0 to length without gaps.
    return -1;
}

struct NaiveMeasure {
    int cols = 0;
    int rows = 0;
    std::vector<NaiveCell> cells;
    double sharpness = 0;
    double mean = 0;
};

NaiveMeasure Naive(const Picture& p)
{
    NaiveMeasure m;
    // A picture narrower or lower than the grid gets one cell per column or row, so no cell is
    // left without pixels.
    m.cols = std::min(p.width, kTamperCols);
    m.rows = std::min(p.height, kTamperRows);
    m.cells.resize(static_cast<size_t>(m.cols) * m.rows);
    double total = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int v = NaiveLuma(p.At(x, y));
            m.cells[static_cast<size_t>(NaiveCellOf(y, p.height, m.rows) * m.cols + NaiveCellOf(x, p.width, m.cols))]
                .values.push_back(v);
            total += v;
        }
    m.mean = total / (static_cast<double>(p.width) * p.height);
    // Sharpness is the mean absolute luma difference between a pixel and its right and lower
    // neighbours, taken across cell borders too. A 4x3 picture has 3 * 3 + 4 * 2 = 17 such steps;
    // a single pixel has none, and its sharpness is 0.
    double steps = 0;
    double gradient = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (x + 1 < p.width) {
                gradient += std::abs(NaiveLuma(p.At(x + 1, y)) - NaiveLuma(p.At(x, y)));
                ++steps;
            }
            if (y + 1 < p.height) {
                gradient += std::abs(NaiveLuma(p.At(x, y + 1)) - NaiveLuma(p.At(x, y)));
                ++steps;
            }
        }
    m.sharpness = steps > 0 ? gradient / steps : 0;
    return m;
}

// The edit is a plain function pointer, which works because the lambdas in the table capture
// nothing.
struct Edit {
    const char* name;
    int width;
    int height;
    void (*apply)(Picture&);
};

// The covers fill 39/40 of each side, so at 320x240 a strip of 8 columns and 6 rows keeps its
// random pixels. The run limit comes from the sum of squares: 66,051 * 255 * 255 = 4,294,966,275
// still fits below 2^32 = 4,294,967,296, and one more white pixel does not.
const Edit kEdits[] = {
    {"random", 931, 698, [](Picture&) {}},
    {"random_tiny", 4, 3, [](Picture&) {}},
    {"random_narrow", 1, 17, [](Picture&) {}},
    {"random_odd", 37, 29, [](Picture&) {}},
    {"black_cover", 331, 247, [](Picture& p) { p.Fill(0, 0, p.width * 39 / 40, p.height * 39 / 40, 0); }},
    {"grey_cover", 320, 240, [](Picture& p) { p.Fill(0, 0, p.width * 39 / 40, p.height * 39 / 40, 128); }},
    {"white_half", 161, 121, [](Picture& p) { p.Fill(0, 0, p.width, p.height / 2, 255); }},
    {"dark_edge", 64, 48, [](Picture& p) { p.Fill(0, 0, p.width, p.height, 24); p.Fill(0, 0, 5, p.height, 200); }},
    // Rows and cells as long as the sums in 32 bits hold (a cell's run of 66,051 white pixels),
    // and past that, where they are summed in 64.
    {"random_wide_rows", 70001, 3, [](Picture&) {}},
    {"white_cell_run_limit", 16 * 66051, 1, [](Picture& p) { p.Fill(0, 0, p.width, p.height, 255); }},
    {"white_past_cell_run_limit", 16 * 66052, 1, [](Picture& p) { p.Fill(0, 0, p.width, p.height, 255); }},
};

class TamperMeasureTest : public ::testing::TestWithParam<Edit> {};

TEST_P(TamperMeasureTest, GridMatchesNaiveReference)
{
    const Edit& e = GetParam();
    Picture p = RandomPicture(e.width, e.height, 0x5eed + e.width);
    e.apply(p);
    TamperMeasure m;
    MeasureTamper(p.View(), m);
    const NaiveMeasure ref = Naive(p);
    // The grid sizes are asserted first, because the loop below reads both cell lists with one
    // index.
    ASSERT_EQ(m.cols, ref.cols);
    ASSERT_EQ(m.rows, ref.rows);
    ASSERT_EQ(m.cells.size(), ref.cells.size());
    // The worst error over all cells is kept, so a failure gives one figure rather than a message
    // for each cell.
    double worstMean = 0;
    double worstVariance = 0;
    int blankDiffers = 0;
    for (size_t i = 0; i < m.cells.size(); ++i) {
        ASSERT_EQ(m.cells[i].pixels, static_cast<int64_t>(ref.cells[i].values.size())) << "cell " << i;
        worstMean = std::max(worstMean, std::abs(TamperCellMean(m.cells[i]) - ref.cells[i].Mean()));
        worstVariance = std::max(worstVariance, std::abs(TamperCellVariance(m.cells[i]) - ref.cells[i].Variance()));
        blankDiffers += IsBlankTamperCell(m.cells[i]) != ref.cells[i].Blank() ? 1 : 0;
    }
    // The tolerances leave room for floating-point rounding alone. The variance gets the wider
    // one, as it is built from squares and loses more digits.
    EXPECT_LT(worstMean, 1e-9);
    EXPECT_LT(worstVariance, 1e-6);
    EXPECT_EQ(blankDiffers, 0);
    // The measure holds the total and the number of steps apart, so the mean is formed here, with
    // the same answer of 0 for no steps as in the reference.
    const double sharpness = m.steps > 0 ? static_cast<double>(m.gradient) / static_cast<double>(m.steps) : 0.0;
    EXPECT_NEAR(sharpness, ref.sharpness, 1e-9);
}

// A bottom-up picture given by its top row and a negative step measures as the same picture.
TEST(TamperMeasure, BottomUpRowsGiveTheSameGrid)
{
    const Picture p = RandomPicture(53, 41, 7);
    Picture flipped(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.At(0, y), static_cast<size_t>(p.width) * 3, flipped.At(0, p.height - 1 - y));
    // Starts at the last row in memory, which holds the top of the picture, and steps backwards by
    // one row of 159 bytes.
    const BgrView up{flipped.bytes.data() + static_cast<size_t>(p.height - 1) * p.width * 3,
                     -static_cast<std::ptrdiff_t>(p.width) * 3, p.width, p.height};
    TamperMeasure a;
    TamperMeasure b;
    MeasureTamper(p.View(), a);
    MeasureTamper(up, b);
    ASSERT_EQ(a.cells.size(), b.cells.size());
    // Sums are compared exactly: both views show the same pixels in the same cells, so no
    // tolerance is needed.
    for (size_t i = 0; i < a.cells.size(); ++i) {
        EXPECT_EQ(a.cells[i].sum, b.cells[i].sum) << i;
        EXPECT_EQ(a.cells[i].sumSquares, b.cells[i].sumSquares) << i;
    }
    EXPECT_EQ(a.gradient, b.gradient);
}

// The edit's name becomes part of the test's name, and GoogleTest accepts only letters, digits and
// underscores there, so names in the table must keep to these and be unique.
INSTANTIATE_TEST_SUITE_P(Pictures, TamperMeasureTest, ::testing::ValuesIn(kEdits),
                         [](const auto& param) { return std::string(param.param.name); });

// The look of a second picture against the first one's reference, counted naively.
TEST(TamperLook, CountsMatchNaiveReference)
{
    // Wide enough for the farthest crop, which ends at 53 + 160 = 213.
    const Picture wide = Scene(480, 120, 11);
    struct Pair {
        const char* name;
        int x0;
        bool lighter;
    } pairs[] = {{"same", 0, false}, {"panned_third", 53, false}, {"panned_little", 4, false}, {"lighter", 0, true}};
    for (const Pair& c : pairs) {
        SCOPED_TRACE(c.name);
        const Picture a = Crop(wide, 0, 160, 120);
        Picture b = Crop(wide, c.x0, 160, 120);
        if (c.lighter)
            for (uint8_t& v : b.bytes)
                v = static_cast<uint8_t>(std::min(v + 30, 255));
        // A new watch for each pair, so that the first picture it sees is a and becomes the
        // reference.
        TamperWatch watch;
        watch.Observe(a.View(), 1000, 5);
        watch.Observe(b.View(), 1000, 5);   // no time passed: the reference is a's
        const NaiveMeasure ra = Naive(a);
        const NaiveMeasure rb = Naive(b);
        int blank = 0;
        int changed = 0;
        for (size_t i = 0; i < rb.cells.size(); ++i) {
            blank += rb.cells[i].Blank() ? 1 : 0;
            // A cell is judged by its distance from the mean of the whole picture, so an even
            // change of light cancels out: a cell of 100 in a picture of mean 120 and one of 130
            // in a picture of mean 150 are both at -20.
            changed += std::abs((rb.cells[i].Mean() - rb.mean) - (ra.cells[i].Mean() - ra.mean)) > kTamperCellChange ? 1 : 0;
        }
        const TamperLook& look = watch.LastLook();
        EXPECT_EQ(look.cells, static_cast<int>(rb.cells.size()));
        EXPECT_EQ(look.blankCells, blank);
        EXPECT_EQ(look.changedCells, changed);
        EXPECT_NEAR(look.sharpness, rb.sharpness, 1e-9);
    }
}

// ---- sequences ----

constexpr int kW = 160;
constexpr int kH = 120;
// A tamper time of 5 s is therefore 50 passes, the length that the edits in kSequences are set
// against.
constexpr uint32_t kStep = 100;   // ms between two passes

enum class Shot { Normal, Black, Grey, White, Panned, Blurred, Lighter, Walker };

// Makes the picture of one pass: crop, edit, then noise. The generator belongs to the caller and
// runs on from pass to pass, so two passes of the same shot differ in their noise.
Picture Shoot(const Picture& wide, Shot shot, int pass, std::mt19937& grain)
{
    // The pan starts at column 53 and needs a scene at least 213 wide; the other shots need just
    // 160.
    Picture p = Crop(wide, shot == Shot::Panned ? kW / 3 : 0, kW, kH);
    switch (shot) {
    case Shot::Black: p.Fill(0, 0, kW * 39 / 40, kH * 39 / 40, 0); break;
    case Shot::Grey: p.Fill(0, 0, kW * 39 / 40, kH * 39 / 40, 128); break;
    case Shot::White: p.Fill(0, 0, kW, kH, 255); break;
    case Shot::Lighter:
        for (uint8_t& v : p.bytes)
            v = static_cast<uint8_t>(std::min(v + 40, 255));
        break;
    case Shot::Blurred: {
        // The blur reads from this copy, because averaging in place would mix pixels already
        // blurred into their neighbours.
        const Picture sharp = p;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The mean of a 9x9 square, divided by the pixels that lie inside the picture: 81
                // in the middle and 25 in a corner. Reading one channel is enough, as the scene is
                // still grey here.
                int s = 0;
                int n = 0;
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                        if (x + dx >= 0 && x + dx < kW && y + dy >= 0 && y + dy < kH) {
                            s += sharp.At(x + dx, y + dy)[0];
                            ++n;
                        }
                std::fill_n(p.At(x, y), 3, static_cast<uint8_t>(s / n));
            }
        break;
    }
    case Shot::Walker: {
        // A dark figure 20 wide and 60 high moves 3 pixels a pass and starts again at the left: at
        // pass 47 it stands at 141 % 140 = 1.
        const int x = (pass * 3) % (kW - 20);
        p.Fill(x, 40, x + 20, 100, 30);
        break;
    }
    default: break;
    }
    // Added after the edit, so that covers and blinding light carry noise of up to 2 as well and
    // are not perfectly flat.
    for (uint8_t& v : p.bytes)   // a camera's own noise
        v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(grain() % 5) - 2, 0, 255));
    return p;
}

// The edit is shown in the passes editFrom to editTo - 1; the passes before and after show the
// normal scene.
struct Sequence {
    const char* name;
    Shot edit;
    int editFrom;   // passes
    int editTo;
    TamperKind kind;   // None: nothing may be told
};

// Most edits last 100 passes, or 10 s. The short cover lasts 45 passes, or 4.5 s, and stays below
// the tamper time of 5 s. The walker is there for the whole run, so it is also part of the first
// picture.
const Sequence kSequences[] = {
    {"black_cover", Shot::Black, 30, 130, TamperKind::Covered},
    {"grey_cover", Shot::Grey, 30, 130, TamperKind::Covered},
    {"blinding_light", Shot::White, 30, 130, TamperKind::Covered},
    {"turned_by_a_third", Shot::Panned, 30, 130, TamperKind::Moved},
    {"out_of_focus", Shot::Blurred, 30, 130, TamperKind::Moved},
    {"cover_too_short", Shot::Black, 30, 75, TamperKind::None},
    {"light_change", Shot::Lighter, 30, 130, TamperKind::None},
    {"walker", Shot::Walker, 0, 200, TamperKind::None},
};

class TamperSequenceTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(TamperSequenceTest, TellsTheTamperWhileItLasts)
{
    const Sequence& s = GetParam();
    // Twice the width of a shot, which leaves room for the pan.
    const Picture wide = Scene(kW * 2, kH, 3);
    std::mt19937 grain(9);
    TamperWatch watch;
    std::vector<TamperChange> told;
    // This is 4096 ms before the wrap, so pass 40 has the tick t0 + 4000 and pass 41 the tick 4.
    // For edits from pass 30 the wrap falls inside the waiting time, and elapsed times come out
    // right only as unsigned differences.
    const uint32_t t0 = 0xFFFFF000u;   // the tick wraps during the run
    constexpr int kPasses = 200;
    std::vector<TamperKind> current;
    for (int i = 0; i < kPasses; ++i) {
        const Shot shot = i >= s.editFrom && i < s.editTo ? s.edit : Shot::Normal;
        // The picture is a temporary that lives until Observe has returned, so the view is valid
        // during the call.
        if (auto change = watch.Observe(Shoot(wide, shot, i, grain).View(), t0 + i * kStep, 5))
            told.push_back(*change);
        current.push_back(watch.Current());
    }
    if (s.kind == TamperKind::None) {
        // The unsigned difference gives the right pass even for a tick past the wrap.
        EXPECT_TRUE(told.empty()) << told.size() << " changes, the first at pass "
                                  << (told.empty() ? 0 : static_cast<uint32_t>(told[0].tick - t0) / kStep);
        return;
    }
    // Exactly one start and one end are expected; the last look is printed to show which condition
    // was missed.
    ASSERT_EQ(told.size(), 2u) << "last look: " << watch.LastLook().blankCells << " blank, "
                               << watch.LastLook().changedCells << " changed of " << watch.LastLook().cells;
    EXPECT_EQ(told[0].kind, s.kind);
    EXPECT_TRUE(told[0].started);
    // The change carries the tick at which the condition began, pass 30, although it is told only
    // after the tamper time has passed.
    EXPECT_EQ(told[0].tick, t0 + s.editFrom * kStep);
    EXPECT_EQ(told[1].kind, s.kind);
    EXPECT_FALSE(told[1].started);
    // The end carries the tick of the first normal picture, pass 130.
    EXPECT_EQ(told[1].tick, t0 + s.editTo * kStep);
    // Told once its condition held for longer than 5 s, and current until the end.
    for (int i = 0; i < kPasses; ++i) {
        // At pass 80 the condition has held for exactly 5.0 s, which is not longer than 5 s; pass
        // 81 is the first to show the tamper and pass 129 the last.
        const bool during = i > s.editFrom + 50 && i < s.editTo;
        EXPECT_EQ(current[static_cast<size_t>(i)], during ? s.kind : TamperKind::None) << "pass " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Footage, TamperSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& param) { return std::string(param.param.name); });

// The tamper time: a cover of 3 s is told with 2 s and not with 3 s (its condition must hold for
// longer); 0 tells it at once.
TEST(TamperWatch, TamperTimeIsHonoured)
{
    // A negative time is expected to act like 0.
    struct Case {
        int32_t seconds;
        bool told;
    } cases[] = {{2, true}, {3, false}, {0, true}, {-4, true}};
    const Picture wide = Scene(kW, kH, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::mt19937 grain(1);
        TamperWatch watch;
        bool started = false;
        for (int i = 0; i < 80; ++i) {
            // Both ends count here: the first and the last covered pass are 30 steps apart, which
            // is exactly 3000 ms and so not longer than 3 s.
            const Shot shot = i >= 20 && i <= 50 ? Shot::Black : Shot::Normal;
            // Only a start counts as told; the change that ends the tamper leaves the flag as it
            // is.
            if (auto change = watch.Observe(Shoot(wide, shot, i, grain).View(), i * kStep, c.seconds))
                started = started || change->started;
        }
        EXPECT_EQ(started, c.told);
    }
}

// A picture of another size ends the tamper going on and starts the watch again; an empty view
// is ignored.
TEST(TamperWatch, NewSizeEndsTheTamper)
{
    TamperWatch watch;
    Picture black(64, 48);
    // The picture is black from the first pass on, so Covered has to be found without a normal
    // picture seen before.
    for (int i = 0; i < 10; ++i)
        watch.Observe(black.View(), i * 1000, 0);
    ASSERT_EQ(watch.Current(), TamperKind::Covered);
    EXPECT_FALSE(watch.Observe(BgrView{}, 11000, 0).has_value());
    EXPECT_EQ(watch.Current(), TamperKind::Covered);
    const Picture other = Scene(80, 60, 2);
    // The change returned for the first picture of the new size reports the end of the old tamper,
    // with the old kind and started false.
    const auto change = watch.Observe(other.View(), 12000, 0);
    ASSERT_TRUE(change.has_value());
    EXPECT_FALSE(change->started);
    EXPECT_EQ(change->kind, TamperKind::Covered);
    EXPECT_EQ(watch.Current(), TamperKind::None);
}

}  // namespace
