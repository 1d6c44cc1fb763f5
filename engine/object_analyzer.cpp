#include "object_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    if (delta != 0) {
        ra = (max - a) * 255 / delta;
        rb = (max - b) * 255 / delta;
        rc = (max - c) * 255 / delta;
    }

    int sextant;   // in 256ths of 60 degrees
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
    return h >= 6 && h <= 38 ? 255 : 0;
}

// Depth-first fill from (x, y) over the 8-connected moving cells. Gives the same grid as
// rescanning until nothing changes, in one visit per cell.
void CObjectAnalyzer::FillFrom(int x, int y, int cols, int rows, int label)
{
    int32_t* cells = m_pApp->m_pCells.get();
    std::vector<int32_t> stack;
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
                if ((di == 0 && dj == 0) || nj < 0 || nj >= cols)
                    continue;
                int32_t& cell = cells[static_cast<size_t>(ni) * cols + nj];
                if (cell == CELL_MOVING) {
                    cell = label;
                    stack.push_back(ni * cols + nj);
                }
            }
        }
    }
}

void CObjectAnalyzer::FloodFill(int x, int y, int cols, int rows, int label)
{
    if (!m_pApp->m_pCells || x < 0 || y < 0 || x >= cols || y >= rows ||
        static_cast<int64_t>(cols) * rows > static_cast<int64_t>(m_pApp->m_nCellCols) * m_pApp->m_nCellRows)
        return;
    // Cells that already hold the label spread it too.
    int32_t* cells = m_pApp->m_pCells.get();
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
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    const int rows = GridRows(H, L);
    int label = FIRST_LABEL;
    if (!m_pApp->m_pCells || cols != m_pApp->m_nCellCols || rows != m_pApp->m_nCellRows)
        return label;
    int32_t* cells = m_pApp->m_pCells.get();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (cells[static_cast<size_t>(i) * cols + j] == CELL_MOVING) {
                FillFrom(j, i, cols, rows, label);
                ++label;
            }
    return label;
}

void CObjectAnalyzer::ShiftedDifference(const CDibImage& A, const CDibImage& Bk, int dx, int dy)
{
    const int W = A.Width();
    const int H = A.Height();
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    if (!m_imgWork.m_pBits || m_imgWork.Width() != W || m_imgWork.Height() != H)
        m_imgWork.Create(W, H);
    std::memset(m_imgWork.m_pBits, 0, m_imgWork.m_nBitsSize);
    if (!A.m_pBits || !Bk.m_pBits || Bk.Width() != W || Bk.Height() != H || !m_pApp->m_pCells ||
        cols != m_pApp->m_nCellCols || GridRows(H, L) != m_pApp->m_nCellRows)
        return;
    const int32_t* cells = m_pApp->m_pCells.get();
    const int xBegin = std::max(dx, 0), xEnd = std::min(W + dx, W);
    const int yBegin = std::max(dy, 0), yEnd = std::min(H + dy, H);
    for (int y = yBegin; y < yEnd; ++y) {
        const size_t row = static_cast<size_t>(H - 1 - y) * W;
        const size_t partnerRow = static_cast<size_t>(H - 1 - (y - dy)) * W;
        for (int x = xBegin; x < xEnd; ++x) {
            if (cells[static_cast<size_t>(y / L) * cols + x / L] == CELL_STILL)
                continue;
            const uint8_t* a = A.m_pBits + (row + x) * 3;
            const uint8_t* b = Bk.m_pBits + (partnerRow + (x - dx)) * 3;
            uint8_t* out = m_imgWork.m_pBits + (row + x) * 3;
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<uint8_t>(std::abs(a[ch] - b[ch]));
        }
    }
}

void CObjectAnalyzer::TrackObjects(const CDibImage& A, const CDibImage& Bk, int rangeX, int rangeY, int n)
{
    const int W = A.Width();
    const int H = A.Height();
    const int L = EffectiveLatticeSize(m_pApp->m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(W, L);
    DetectedObject* objects = m_pApp->m_pObjects.get();
    if (n < 0 || (n > 0 && !objects))
        return;
    std::vector<int64_t> sums(static_cast<size_t>(n), 0);
    m_imgWork.Create(W, H);
    for (int k = 0; k < n; ++k)
        objects[k].nBestSum = 1000000;

    const bool gridFits = m_pApp->m_pCells && cols == m_pApp->m_nCellCols && GridRows(H, L) == m_pApp->m_nCellRows;
    const int32_t* cells = m_pApp->m_pCells.get();
    for (int dy = -rangeY; dy <= rangeY; ++dy) {
        for (int dx = -rangeX; dx <= rangeX; ++dx) {
            ShiftedDifference(A, Bk, dx, dy);
            if (gridFits) {
                for (int y = 0; y < H; ++y) {
                    const size_t row = static_cast<size_t>(H - 1 - y) * W;
                    for (int x = 0; x < W; ++x) {
                        const int32_t label = cells[static_cast<size_t>(y / L) * cols + x / L];
                        if (label < FIRST_LABEL || label - FIRST_LABEL >= n)
                            continue;
                        const uint8_t* w = m_imgWork.m_pBits + (row + x) * 3;
                        sums[label - FIRST_LABEL] += w[0] + w[1] + w[2];
                    }
                }
            }
            for (int k = 0; k < n; ++k) {
                if (sums[k] < objects[k].nBestSum) {
                    objects[k].ptCenter = POINT{dx, dy};
                    objects[k].nBestSum = static_cast<int32_t>(sums[k]);
                }
                sums[k] = 0;
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        DetectedObject& o = objects[k];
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
