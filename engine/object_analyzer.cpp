/*
 * Groups the moving cells of a detection grid into numbered objects and finds, for each object,
 * the shift at which its pixels differ least from a second picture. LabelCells floods each group
 * with a label in the grid of the shared record; TrackObjects turns those labels into pixel runs,
 * sums the differences per object and shift, and writes its results to the record's object table.
 * The labels and each object's rcBox must therefore be in place before TrackObjects runs. Pictures
 * are read as three bytes per pixel, without row padding, bottom row first.
 */
#include "object_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixel_kernels.h"

// Takes the hue from the largest channel and the scaled distance of another from it. For (200,
// 100, 50): delta is 150, s = 150 x 255 / 200 = 191, rb = 100 x 255 / 150 = 170, sextant = 256 -
// 170 = 86, h = 86 x 60 / 256 = 20. The vector kernels repeat this arithmetic in their own code,
// so a change here needs the same change there.
void CObjectAnalyzer::RgbToHsv(int a, int b, int c, int& h, int& s, int& v)
{
    int max = a;
    if (b > a)
        max = b;
    if (c > max)
        max = c;
    int min = a;
    if (a > b)
        min = b;
    if (c < min)
        min = c;
    const int delta = max - min;

    s = max != 0 ? delta * 255 / max : 0;
    v = max;

    int ra = 0, rb = 0, rc = 0;
    // A grey has delta 0: the three distances stay 0, the first branch below gives sextant 256,
    // and the hue comes out as 60.
    if (delta != 0) {
        ra = (max - a) * 255 / delta;
        rb = (max - b) * 255 / delta;
        rc = (max - c) * 255 / delta;
    }

    int sextant;   // in 256ths of 60 degrees
    // The order of the tests settles ties: equal maxima go to a, then to b. The sextant stays
    // below 1536, so the hue is at most 359.
    if (a == max)
        sextant = c == min ? 256 - rb : 1280 + rc;
    else if (b == max)
        sextant = c == min ? 256 + ra : 768 - rc;
    else
        sextant = a == min ? 768 + rb : 1280 - ra;
    h = (sextant * 60 / 256) % 360;
}

int CObjectAnalyzer::SkinValue(int red, int green, int blue)
{
    int h, s, v;
    RgbToHsv(red, green, blue, h, s, v);
    // Only the hue decides; saturation and value are ignored. Greys, with hue 60, give 0. The
    // vector kernels hold these two bounds themselves, so both places must agree.
    return h >= 6 && h <= 38 ? 255 : 0;
}

// Depth-first fill from (x, y) over the 8-connected moving cells. Gives the same grid as
// rescanning until nothing changes, in one visit per cell.
void CObjectAnalyzer::FillFrom(int x, int y, int cols, int rows, int label)
{
    int32_t* cells = m_pApp->m_pCells.get();
    std::vector<int32_t> stack;
    // The start cell takes the label whatever it held. The label must not be CELL_MOVING, or
    // neighbouring cells would be pushed again without end.
    cells[static_cast<size_t>(y) * cols + x] = label;
    stack.push_back(y * cols + x);
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int i = at / cols;
        const int j = at % cols;
        for (int di = -1; di <= 1; ++di) {
            const int ni = i + di;
            if (ni < 0 || ni >= rows)
                continue;
            for (int dj = -1; dj <= 1; ++dj) {
                const int nj = j + dj;
                // Without the column bounds the flat index would run on into the next or previous
                // row.
                if ((di == 0 && dj == 0) || nj < 0 || nj >= cols)
                    continue;
                int32_t& cell = cells[static_cast<size_t>(ni) * cols + nj];
                if (cell == CELL_MOVING) {
                    // Labelled before it is pushed, so a cell enters the stack at most once,
                    // however many neighbours reach it.
                    cell = label;
                    stack.push_back(ni * cols + nj);
                }
            }
        }
    }
}

void CObjectAnalyzer::FloodFill(int x, int y, int cols, int rows, int label)
{
    // Only the number of cells is compared with the record's, in 64 bits, so a grid of another
    // shape passes if it has no more cells.
    if (!m_pApp->m_pCells || x < 0 || y < 0 || x >= cols || y >= rows ||
        static_cast<int64_t>(cols) * rows > static_cast<int64_t>(m_pApp->m_nCellCols) * m_pApp->m_nCellRows)
        return;
    // Cells that already hold the label spread it too.
    int32_t* cells = m_pApp->m_pCells.get();
    // The start cell is left to the last call. Cells labelled during this scan and met later are
    // flooded again, which changes nothing.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (cells[static_cast<size_t>(i) * cols + j] == label && !(i == y && j == x))
                FillFrom(j, i, cols, rows, label);
    FillFrom(x, y, cols, rows, label);
}

int CObjectAnalyzer::LabelCells()
{
    const int W = m_pApp->m_imgFrame.Width();
    const int H = m_pApp->m_imgFrame.Height();
    // Read once, so that cols and rows come from the same size even if the setting changes
    // meanwhile.
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    const int rows = GridRows(H, L);
    int label = FIRST_LABEL;
    // A grid that does not fit gives the same answer as a picture without moving cells.
    if (!CellGridFits(*m_pApp, cols, rows))
        return label;
    int32_t* cells = m_pApp->m_pCells.get();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (cells[static_cast<size_t>(i) * cols + j] == CELL_MOVING) {
                // Filling leaves no CELL_MOVING in the group, so the scan starts each group once.
                // With two separate groups the labels are FIRST_LABEL and FIRST_LABEL + 1, and
                // FIRST_LABEL + 2 is returned.
                FillFrom(j, i, cols, rows, label);
                ++label;
            }
    return label;
}

namespace {

// A horizontal run of cells of one object in one row of cells, in pixels [x0, x1) x [y0, y1).
struct CellRun {
    int object;   // index into the object table
    int x0, x1, y0, y1;
};

// The runs of the labels FIRST_LABEL .. FIRST_LABEL + n - 1, clipped to the picture.
std::vector<CellRun> FindRuns(const int32_t* cells, int cols, int rows, int L, int W, int H, int n)
{
    std::vector<CellRun> runs;
    for (int r = 0; r < rows && int64_t{r} * L < H; ++r) {
        const int y0 = r * L, y1 = static_cast<int>(std::min<int64_t>(int64_t{y0} + L, H));
        const int32_t* row = cells + static_cast<size_t>(r) * cols;
        for (int c = 0; c < cols && int64_t{c} * L < W;) {
            const int32_t label = row[c];
            int end = c + 1;
            while (end < cols && int64_t{end} * L < W && row[end] == label)
                ++end;
            // Still cells and labels beyond the table are dropped here, which keeps the object
            // index within 0..n-1. With L = 8 and W = 20, three equal cells from column 0 give x0
            // = 0 and x1 = min(24, 20) = 20.
            if (label >= FIRST_LABEL && label - FIRST_LABEL < n)
                runs.push_back(CellRun{label - FIRST_LABEL, c * L,
                                       static_cast<int>(std::min<int64_t>(int64_t{end} * L, W)), y0, y1});
            c = end;
        }
    }
    return runs;
}

// Forced inline so that the loop is compiled with the instruction set of each caller, AVX2
// included.
inline __attribute__((always_inline)) uint32_t AbsDiffSum(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                                         size_t bytes)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += static_cast<uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

// The sum of differences of every run at the shift (dx, dy), added to sums per object.
inline __attribute__((always_inline)) void SumShift(const uint8_t* A, const uint8_t* Bk, int W, int H,
                                                    const std::vector<CellRun>& runs, int dx, int dy,
                                                    int64_t* sums)
{
    const size_t rowBytes = size_t{3} * static_cast<size_t>(W);
    for (const CellRun& run : runs) {
        // Pixel x is compared with x - dx, which must lie in 0..W-1. With dx = 5, a run from 0 to
        // 16 is compared from 5 to 16 only.
        const int xs = std::max(run.x0, dx), xe = std::min(run.x1, W + dx);
        const int ys = std::max(run.y0, dy), ye = std::min(run.y1, H + dy);
        // A negative width would turn into a huge size_t below; an empty row range simply ends the
        // loop.
        if (xs >= xe)
            continue;
        const size_t bytes = size_t{3} * static_cast<size_t>(xe - xs);
        int64_t sum = 0;
        for (int y = ys; y < ye; ++y) {
            const uint8_t* a = A + static_cast<size_t>(H - 1 - y) * rowBytes + size_t{3} * static_cast<size_t>(xs);
            const uint8_t* b =
                Bk + static_cast<size_t>(H - 1 - (y - dy)) * rowBytes + size_t{3} * static_cast<size_t>(xs - dx);
            sum += AbsDiffSum(a, b, bytes);
        }
        sums[run.object] += sum;
    }
}

void SumShiftBaseline(const uint8_t* A, const uint8_t* Bk, int W, int H, const std::vector<CellRun>& runs, int dx,
                      int dy, int64_t* sums)
{
    SumShift(A, Bk, W, H, runs, dx, dy, sums);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SumShiftAvx2(const uint8_t* A, const uint8_t* Bk, int W, int H,
                                                  const std::vector<CellRun>& runs, int dx, int dy, int64_t* sums)
{
    SumShift(A, Bk, W, H, runs, dx, dy, sums);
}
#endif

void SumShiftDispatched(const uint8_t* A, const uint8_t* Bk, int W, int H, const std::vector<CellRun>& runs, int dx,
                        int dy, int64_t* sums)
{
#if defined(__x86_64__) || defined(__i386__)
    // SetKernelPath refuses Avx2 on a processor without it, so this path implies support. The
    // scalar path takes the baseline build.
    if (ActiveKernelPath() == KernelPath::Avx2) {
        SumShiftAvx2(A, Bk, W, H, runs, dx, dy, sums);
        return;
    }
#endif
    SumShiftBaseline(A, Bk, W, H, runs, dx, dy, sums);
}

}  // namespace

void CObjectAnalyzer::ShiftedDifference(const CDibImage& A, const CDibImage& Bk, int dx, int dy)
{
    const int W = A.Width();
    const int H = A.Height();
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    if (!m_imgWork.m_pBits || m_imgWork.Width() != W || m_imgWork.Height() != H)
        m_imgWork.Create(W, H);
    // Cleared before the checks, so the image is all 0 after an early return too, and pixels
    // without a partner stay 0.
    std::memset(m_imgWork.m_pBits, 0, m_imgWork.m_nBitsSize);
    if (!A.m_pBits || !Bk.m_pBits || Bk.Width() != W || Bk.Height() != H || !CellGridFits(*m_pApp, cols, GridRows(H, L)))
        return;
    const int32_t* cells = m_pApp->m_pCells.get();
    const int xBegin = std::max(dx, 0), xEnd = std::min(W + dx, W);
    const int yBegin = std::max(dy, 0), yEnd = std::min(H + dy, H);
    if (xBegin >= xEnd)
        return;
    for (int y = yBegin; y < yEnd; ++y) {
        const size_t row = static_cast<size_t>(H - 1 - y) * W;
        const size_t partnerRow = static_cast<size_t>(H - 1 - (y - dy)) * W;
        const int32_t* cellRow = cells + static_cast<size_t>(y / L) * cols;
        // Runs of cells that are not still, as pixel columns, within the compared columns.
        for (int c = xBegin / L; c < cols && int64_t{c} * L < xEnd; ++c) {
            if (cellRow[c] == CELL_STILL)
                continue;
            // The first and last cells may be cut by the shift: with L = 8 and dx = 5, cell 0 is
            // compared from column 5.
            const int x0 = std::max<int>(c * L, xBegin);
            const int x1 = static_cast<int>(std::min<int64_t>(int64_t{c + 1} * L, xEnd));
            const uint8_t* a = A.m_pBits + (row + x0) * 3;
            const uint8_t* b = Bk.m_pBits + (partnerRow + (x0 - dx)) * 3;
            uint8_t* out = m_imgWork.m_pBits + (row + x0) * 3;
            for (size_t i = 0; i < size_t{3} * static_cast<size_t>(x1 - x0); ++i)
                out[i] = static_cast<uint8_t>(std::abs(a[i] - b[i]));
        }
    }
}

// Sums each object's differences over its own cells for every shift, without the work image;
// the work image is left as the search by ShiftedDifference leaves it, holding the last shift.
void CObjectAnalyzer::TrackObjects(const CDibImage& A, const CDibImage& Bk, int rangeX, int rangeY, int n)
{
    const int W = A.Width();
    const int H = A.Height();
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    const int rows = GridRows(H, L);
    DetectedObject* objects = m_pApp->m_pObjects.get();
    if (n < 0 || (n > 0 && !objects))
        return;
    std::vector<int64_t> sums(static_cast<size_t>(n), 0);
    // A shift must bring the sum below this to be taken, so the sum fits in 32 bits. If none does,
    // ptCenter keeps its earlier value and rcTrace is built from that.
    for (int k = 0; k < n; ++k)
        objects[k].nBestSum = 1000000;

    // Where the shifted difference would stay 0 everywhere, every sum is 0.
    const bool comparable = CellGridFits(*m_pApp, cols, rows) && A.m_pBits && Bk.m_pBits && Bk.Width() == W && Bk.Height() == H;
    const std::vector<CellRun> runs =
        comparable ? FindRuns(m_pApp->m_pCells.get(), cols, rows, L, W, H, n) : std::vector<CellRun>{};
    for (int dy = -rangeY; dy <= rangeY; ++dy) {
        for (int dx = -rangeX; dx <= rangeX; ++dx) {
            if (!runs.empty())
                SumShiftDispatched(A.m_pBits, Bk.m_pBits, W, H, runs, dx, dy, sums.data());
            for (int k = 0; k < n; ++k) {
                // Strictly less, so the first of equal shifts wins. When all sums are 0 and both
                // ranges are 2, the result is (-2, -2).
                if (sums[k] < objects[k].nBestSum) {
                    objects[k].ptCenter = POINT{dx, dy};
                    objects[k].nBestSum = static_cast<int32_t>(sums[k]);
                }
                // The sums are reused, so each shift must start from 0.
                sums[k] = 0;
            }
        }
    }
    // (rangeX, rangeY) is the last shift the loops visit.
    if (rangeX >= 0 && rangeY >= 0)
        ShiftedDifference(A, Bk, rangeX, rangeY);   // re-creates the work image only for a new size
    else
        m_imgWork.Create(W, H);   // no shift searched: a white work image
    for (int k = 0; k < n; ++k) {
        DetectedObject& o = objects[k];
        // The partner of x is x - dx, so the box moves against the shift: left 40 with shift 5
        // becomes 35, and left 3 becomes -2, then 0.
        const int sx = o.ptCenter.x, sy = o.ptCenter.y;
        o.rcTrace = RECT{o.rcBox.left - sx, o.rcBox.top - sy, o.rcBox.right - sx, o.rcBox.bottom - sy};
        if (o.rcTrace.left < 0)
            o.rcTrace.left = 0;
        if (o.rcTrace.top < 0)
            o.rcTrace.top = 0;
        if (o.rcTrace.right > W)
            o.rcTrace.right = W;
        if (o.rcTrace.bottom > H)
            o.rcTrace.bottom = H;
    }
}
