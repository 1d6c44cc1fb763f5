#include "tamper_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The usual sharpness below which its fall is not looked at (a picture with hardly any detail).
constexpr double kMinUsualSharpness = 2.0;

// The lumas of a row of w pixels. The same loop is built for AVX2 too (the compiler's vector
// form of the three-byte pixels), used where the processor has it.
void LumaRowBaseline(const uint8_t* row, int w, uint8_t* luma)
{
    for (int x = 0; x < w; ++x)
        luma[x] = static_cast<uint8_t>((row[3 * x] + 2 * row[3 * x + 1] + row[3 * x + 2]) >> 2);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void LumaRowAvx2(const uint8_t* row, int w, uint8_t* luma)
{
    for (int x = 0; x < w; ++x)
        luma[x] = static_cast<uint8_t>((row[3 * x] + 2 * row[3 * x + 1] + row[3 * x + 2]) >> 2);
}
#endif

using LumaRowFn = void (*)(const uint8_t*, int, uint8_t*);

LumaRowFn ChosenLumaRow()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
        return LumaRowAvx2;
#endif
    return LumaRowBaseline;
}

// Sums over a run of lumas, in 32 bits (which the compiler turns into vector code) for the
// runs whose sums fit (any run up to 66,051 pixels: 66,051 x 255 x 255 < 2^32), else in 64.
constexpr int kRun32 = 66051;

int64_t SumRun(const uint8_t* v, int n)
{
    if (n > kRun32) {
        int64_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += v[i];
        return sum;
    }
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += v[i];
    return sum;
}

int64_t SquaresRun(const uint8_t* v, int n)
{
    if (n > kRun32) {
        int64_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += int64_t{v[i]} * v[i];
        return sum;
    }
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<uint32_t>(v[i]) * v[i];
    return sum;
}

// The sum of |a[i] - b[i]|.
int64_t StepsRun(const uint8_t* a, const uint8_t* b, int n)
{
    if (n > kRun32) {
        int64_t sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::abs(a[i] - b[i]);
        return sum;
    }
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

bool IsShare(int count, int of, int percent) { return of > 0 && int64_t{count} * 100 >= int64_t{percent} * of; }

}  // namespace

int TamperGridCols(int width) { return std::clamp(width, 0, kTamperCols); }
int TamperGridRows(int height) { return std::clamp(height, 0, kTamperRows); }

void MeasureTamper(const BgrView& picture, TamperMeasure& out)
{
    const int w = picture.data ? picture.width : 0;
    const int h = picture.data ? picture.height : 0;
    out.cols = TamperGridCols(w);
    out.rows = TamperGridRows(h);
    out.cells.assign(static_cast<size_t>(out.cols) * out.rows, TamperCell{});
    out.gradient = 0;
    out.steps = 0;
    if (out.cols < 1 || out.rows < 1)
        return;
    static const LumaRowFn lumaRow = ChosenLumaRow();
    // Each pixel's luma is worked out once: the row's, kept as the row above for the next.
    std::vector<uint8_t> lumas(2 * static_cast<size_t>(w));
    uint8_t* luma = lumas.data();
    uint8_t* above = luma + w;
    std::vector<int> cellEnds(static_cast<size_t>(out.cols));
    for (int c = 0; c < out.cols; ++c)
        cellEnds[static_cast<size_t>(c)] = static_cast<int>((c + 1) * int64_t{w} / out.cols);
    int cellY = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = picture.data + picture.stride * y;
        lumaRow(row, w, luma);
        while (y >= (cellY + 1) * int64_t{h} / out.rows)
            ++cellY;
        TamperCell* cellRow = out.cells.data() + static_cast<size_t>(cellY) * out.cols;
        int x0 = 0;
        for (int c = 0; c < out.cols; ++c) {
            const int x1 = cellEnds[static_cast<size_t>(c)];
            cellRow[c].pixels += x1 - x0;
            cellRow[c].sum += SumRun(luma + x0, x1 - x0);
            cellRow[c].sumSquares += SquaresRun(luma + x0, x1 - x0);
            x0 = x1;
        }
        // The steps to the right in this row, and downwards from the row above to this one.
        out.gradient += StepsRun(luma, luma + 1, w - 1);
        out.steps += w - 1;
        if (y > 0) {
            out.gradient += StepsRun(luma, above, w);
            out.steps += w;
        }
        std::swap(luma, above);
    }
}

double TamperCellMean(const TamperCell& cell)
{
    return cell.pixels > 0 ? static_cast<double>(cell.sum) / static_cast<double>(cell.pixels) : 0.0;
}

double TamperCellVariance(const TamperCell& cell)
{
    if (cell.pixels <= 0)
        return 0.0;
    // n * sum(v^2) - sum(v)^2 is exact in 64 bits for any cell of a picture up to 2^20 pixels
    // a side, and never negative.
    const double n = static_cast<double>(cell.pixels);
    const double spread = static_cast<double>(cell.pixels * cell.sumSquares - cell.sum * cell.sum);
    return spread / (n * n);
}

bool IsBlankTamperCell(const TamperCell& cell)
{
    if (cell.pixels <= 0)
        return false;
    // Compared without division: variance < flat, mean <= dark, mean >= bright.
    const int64_t n = cell.pixels;
    return cell.pixels * cell.sumSquares - cell.sum * cell.sum < kTamperFlatVariance * n * n ||
           cell.sum <= int64_t{kTamperDark} * n || cell.sum >= int64_t{kTamperBright} * n;
}

namespace {

double PictureMean(const TamperMeasure& m)
{
    int64_t pixels = 0;
    int64_t sum = 0;
    for (const TamperCell& c : m.cells) {
        pixels += c.pixels;
        sum += c.sum;
    }
    return pixels > 0 ? static_cast<double>(sum) / static_cast<double>(pixels) : 0.0;
}

double Sharpness(const TamperMeasure& m)
{
    return m.steps > 0 ? static_cast<double>(m.gradient) / static_cast<double>(m.steps) : 0.0;
}

}  // namespace

TamperLook TamperWatch::Look(const TamperMeasure& measure) const
{
    TamperLook look;
    const double mean = PictureMean(measure);
    for (size_t i = 0; i < measure.cells.size(); ++i) {
        const TamperCell& cell = measure.cells[i];
        if (cell.pixels <= 0)
            continue;
        ++look.cells;
        look.blankCells += IsBlankTamperCell(cell) ? 1 : 0;
        if (m_haveReference)
            look.changedCells += std::abs((TamperCellMean(cell) - mean) - m_reference[i]) > kTamperCellChange ? 1 : 0;
    }
    look.sharpness = Sharpness(measure);
    look.sharpnessLow = m_haveReference && m_usualSharpness >= kMinUsualSharpness &&
                        look.sharpness * 100.0 < m_usualSharpness * kTamperSharpnessPercent;
    if (IsShare(look.blankCells, look.cells, kTamperMostCellsPercent))
        look.kind = TamperKind::Covered;
    else if (IsShare(look.changedCells, look.cells, kTamperMovedCellsPercent) || look.sharpnessLow)
        look.kind = TamperKind::Moved;
    return look;
}

void TamperWatch::Follow(const TamperMeasure& measure, double seconds)
{
    const double mean = PictureMean(measure);
    const double sharpness = Sharpness(measure);
    if (!m_haveReference) {
        m_reference.assign(measure.cells.size(), 0.0);
        for (size_t i = 0; i < measure.cells.size(); ++i)
            m_reference[i] = TamperCellMean(measure.cells[i]) - mean;
        m_usualSharpness = sharpness;
        m_haveReference = true;
        return;
    }
    const double share = std::clamp(seconds / kTamperReferenceSeconds, 0.0, 1.0);
    for (size_t i = 0; i < measure.cells.size(); ++i)
        m_reference[i] += ((TamperCellMean(measure.cells[i]) - mean) - m_reference[i]) * share;
    m_usualSharpness += (sharpness - m_usualSharpness) * share;
}

void TamperWatch::Reset()
{
    m_measure = {};
    m_reference.clear();
    m_usualSharpness = 0;
    m_haveReference = false;
    m_width = 0;
    m_height = 0;
    m_lastTick = 0;
    m_look = {};
    m_current = TamperKind::None;
    m_suspect = TamperKind::None;
    m_suspectSince = 0;
}

std::optional<TamperChange> TamperWatch::Observe(const BgrView& picture, uint32_t tick, int32_t tamperSeconds)
{
    if (!picture.data || picture.width < 1 || picture.height < 1)
        return std::nullopt;
    std::optional<TamperChange> change;
    if (picture.width != m_width || picture.height != m_height) {
        // A new size is another picture: what was going on ends with it.
        if (m_current != TamperKind::None)
            change = TamperChange{m_current, false, tick};
        Reset();
        m_width = picture.width;
        m_height = picture.height;
        m_lastTick = tick;
    }
    MeasureTamper(picture, m_measure);
    m_look = Look(m_measure);
    const TamperKind kind = m_look.kind;
    const double seconds = static_cast<double>(static_cast<uint32_t>(tick - m_lastTick)) / 1000.0;
    m_lastTick = tick;

    if (m_current != TamperKind::None) {
        if (kind != m_current) {
            change = TamperChange{m_current, false, tick};
            m_current = TamperKind::None;
            m_suspect = kind;
            m_suspectSince = tick;
        }
    } else if (!change) {
        if (kind != m_suspect) {
            m_suspect = kind;
            m_suspectSince = tick;
        }
        const int64_t heldMs = static_cast<uint32_t>(tick - m_suspectSince);
        const int64_t neededMs = int64_t{std::max(tamperSeconds, 0)} * 1000;
        if (kind != TamperKind::None && (heldMs > neededMs || neededMs == 0)) {
            m_current = kind;
            change = TamperChange{kind, true, m_suspectSince};
        }
    }
    // A covered picture is no view of the scene: the reference follows every other one, so a
    // camera turned for good becomes the new normal after a while.
    if (kind != TamperKind::Covered)
        Follow(m_measure, seconds);
    return change;
}
