// Cell classification, the box stage and the moving rate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "detection_pass.h"
#include "pixel_kernels.h"

int32_t SensitivityThreshold(int32_t sensitivity)
{
    const double t = std::trunc(sensitivity * 2.55);
    return static_cast<int32_t>(std::clamp(t, double{INT32_MIN}, double{INT32_MAX}));
}

namespace {

// A cell moves when the truncated mean of its count bytes reaches T: for T in 1..255 that is
// S >= T x count, without a division; the mean of bytes never falls below 0 nor exceeds 255.
inline bool MeanReaches(int64_t S, int64_t count, int32_t T)
{
    if (T <= 0)
        return true;
    if (T > 255)
        return false;
    return S >= int64_t{T} * count;
}

template <typename Sum>
inline __attribute__((always_inline)) int ClassifyCellRow(const Sum* acc, int width, int L, int cellRows,
                                                          int32_t T, int32_t* cells)
{
    const bool narrowCells = int64_t{L} * cellRows * 3 * 255 <= INT32_MAX;
    int moving = 0;
    for (int x0 = 0, c = 0; x0 < width; x0 += L, ++c) {
        const int x1 = std::min(x0 + L, width);
        // Most cells' sums fit 32 bits, which add faster.
        int64_t S = 0;
        const size_t begin = static_cast<size_t>(x0) * 3, end = static_cast<size_t>(x1) * 3;
        if (narrowCells) {
            uint32_t s32 = 0;
            for (size_t i = begin; i < end; ++i)
                s32 += acc[i];
            S = s32;
        } else {
            for (size_t i = begin; i < end; ++i)
                S += acc[i];
        }
        const bool isMoving = MeanReaches(S, int64_t{x1 - x0} * cellRows * 3, T);
        cells[c] = isMoving ? CELL_MOVING : CELL_STILL;
        moving += isMoving ? 1 : 0;
    }
    return moving;
}

// Adds one stored row to the column sums of its row of cells (or starts them with it).
template <typename Sum>
inline __attribute__((always_inline)) void AddRow(const uint8_t* __restrict row, size_t rowBytes, bool first,
                                                  Sum* __restrict acc)
{
    if (first) {
        for (size_t i = 0; i < rowBytes; ++i)
            acc[i] = row[i];
    } else {
        for (size_t i = 0; i < rowBytes; ++i)
            acc[i] = static_cast<Sum>(acc[i] + row[i]);
    }
}

template <typename Sum>
void AddRowBaseline(const uint8_t* row, size_t rowBytes, bool first, Sum* acc)
{
    AddRow(row, rowBytes, first, acc);
}

#if defined(__x86_64__) || defined(__i386__)
template <typename Sum>
__attribute__((target("avx2"))) void AddRowAvx2(const uint8_t* row, size_t rowBytes, bool first, Sum* acc)
{
    AddRow(row, rowBytes, first, acc);
}
#endif

// The cell stage fed row by row by the pixel stage: each stored row goes into the column sums of
// its row of cells, and a row of cells is classified when its top row is in. The picture is
// stored bottom row first, so stored row s is picture row H - 1 - s and the rows of a row of
// cells arrive from its bottom up.
class CellStageSink final : public PixelRowSink {
public:
    CellStageSink(int width, int height, int L, int cols, int32_t T, int32_t* cells)
        : m_width(width), m_height(height), m_L(L), m_cols(cols), m_T(T), m_cells(cells),
          m_rowBytes(size_t{3} * static_cast<size_t>(width)), m_narrow(std::min(L, height) <= 65535 / 255)
    {
        if (m_narrow)
            m_sums16.resize(m_rowBytes);
        else
            m_sums32.resize(m_rowBytes);
    }

    void RowsDone(const uint8_t* firstRow, int firstStoredRow, int rows) override
    {
        for (int k = 0; k < rows; ++k) {
            const int y = m_height - 1 - (firstStoredRow + k);
            const int y0 = y - y % m_L, y1 = std::min(y0 + m_L, m_height);
            const bool first = y == y1 - 1;
            const uint8_t* row = firstRow + static_cast<size_t>(k) * m_rowBytes;
            if (m_narrow)
                Add(row, first, m_sums16.data());
            else
                Add(row, first, m_sums32.data());
            if (y == y0) {
                int32_t* cellRow = m_cells + static_cast<size_t>(y0 / m_L) * m_cols;
                m_moving += m_narrow ? ClassifyCellRow(m_sums16.data(), m_width, m_L, y1 - y0, m_T, cellRow)
                                     : ClassifyCellRow(m_sums32.data(), m_width, m_L, y1 - y0, m_T, cellRow);
            }
        }
    }

    int Moving() const { return m_moving; }

private:
    template <typename Sum>
    void Add(const uint8_t* row, bool first, Sum* acc) const
    {
#if defined(__x86_64__) || defined(__i386__)
        if (m_avx2) {
            AddRowAvx2(row, m_rowBytes, first, acc);
            return;
        }
#endif
        AddRowBaseline(row, m_rowBytes, first, acc);
    }

    const int m_width, m_height, m_L, m_cols;
    const int32_t m_T;
    int32_t* const m_cells;
    const size_t m_rowBytes;
    const bool m_narrow;
    const bool m_avx2 = ActiveKernelPath() == KernelPath::Avx2;
    std::vector<uint16_t> m_sums16;
    std::vector<uint32_t> m_sums32;
    int m_moving = 0;
};

// Fits the grid to the frame, re-allocating it when it was made for another size or cell edge;
// the cell edge in use.
int FitCellGrid(DetectionRecord& app, int width, int height)
{
    const int L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    if (!CellGridFits(app, GridCols(width, L), GridRows(height, L)))
        AllocateCellGrid(app, width, height);
    return L;
}

}  // namespace

void RunCellStage(DetectionRecord& app, PassState& state, int width, int height)
{
    const int L = FitCellGrid(app, width, height);
    if (width < 1 || height < 1) {
        state.nMovingCells = 0;
        return;
    }
    CellStageSink cells(width, height, L, GridCols(width, L),
                        SensitivityThreshold(app.m_nSensitivity.load(std::memory_order_relaxed)), app.m_pCells.get());
    cells.RowsDone(app.m_imgDiff.m_pBits, 0, height);
    state.nMovingCells = cells.Moving();
}

void RunPixelAndCellStages(DetectionRecord& app, FrameRing& ring, PassState& state, int width, int height)
{
    const int L = FitCellGrid(app, width, height);
    if (width < 1 || height < 1) {
        RunPixelStage(app, ring, state, width, height);
        state.nMovingCells = 0;
        return;
    }
    CellStageSink cells(width, height, L, GridCols(width, L),
                        SensitivityThreshold(app.m_nSensitivity.load(std::memory_order_relaxed)), app.m_pCells.get());
    RunPixelStage(app, ring, state, width, height, &cells);
    state.nMovingCells = cells.Moving();
}

void RunBoxStage(DetectionRecord& app, const PassState& state, int width, int height)
{
    const int L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    const int count = std::max(state.nLabelEnd - FIRST_LABEL, 0);
    app.m_pObjects.reset();
    app.m_pObjects = std::make_unique<DetectedObject[]>(static_cast<size_t>(count));   // every field 0
    DetectedObject* objects = app.m_pObjects.get();

    // Starting left and top beyond any cell, so boxes stay right in frames of any size.
    for (int k = 0; k < count; ++k)
        objects[k].rcBox = RECT{INT32_MAX, INT32_MAX, 0, 0};

    const int cols = GridCols(width, L), rows = GridRows(height, L);
    const int32_t* cells = app.m_pCells.get();
    if (CellGridFits(app, cols, rows)) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int32_t label = cells[static_cast<size_t>(r) * cols + c];
                if (label < FIRST_LABEL || label - FIRST_LABEL >= count)
                    continue;
                DetectedObject& o = objects[label - FIRST_LABEL];
                o.rcBox.top = std::min(o.rcBox.top, r * L);
                o.rcBox.bottom = std::max(o.rcBox.bottom, (r + 1) * L + 1);
                o.rcBox.left = std::min(o.rcBox.left, c * L);
                o.rcBox.right = std::max(o.rcBox.right, (c + 1) * L + 1);
                ++o.nCells;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        DetectedObject& o = objects[k];
        o.ptCenter = POINT{(o.rcBox.left + o.rcBox.right) / 2, (o.rcBox.top + o.rcBox.bottom) / 2};
    }
}

int32_t MovingRate(int32_t latticeSize, int32_t movingCells, int32_t width, int32_t height)
{
    const int64_t area = int64_t{width} * height;
    if (area <= 0)
        return 0;
    const int64_t L = EffectiveLatticeSize(latticeSize);
    const int64_t rate = L * L * movingCells * 100 / area;
    return static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));
}
