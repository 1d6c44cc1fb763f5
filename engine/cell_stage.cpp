// Cell classification, the box stage and the moving rate.
#include <algorithm>
#include <climits>
#include <cmath>

#include "detection_pass.h"

int32_t SensitivityThreshold(int32_t sensitivity)
{
    const double t = std::trunc(sensitivity * 2.55);
    return static_cast<int32_t>(std::clamp(t, double{INT32_MIN}, double{INT32_MAX}));
}

void RunCellStage(DetectionRecord& app, PassState& state, int width, int height)
{
    const int L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    const int cols = GridCols(width, L);
    if (!app.m_pCells || cols != app.m_nCellCols || GridRows(height, L) != app.m_nCellRows)
        AllocateCellGrid(app, width, height);
    const int32_t T = SensitivityThreshold(app.m_nSensitivity.load(std::memory_order_relaxed));
    const uint8_t* D = app.m_imgDiff.m_pBits;
    int32_t* cells = app.m_pCells.get();

    state.nMovingCells = 0;
    for (int y0 = 0; y0 < height; y0 += L) {
        const int y1 = std::min(y0 + L, height);
        for (int x0 = 0; x0 < width; x0 += L) {
            const int x1 = std::min(x0 + L, width);
            int64_t S = 0;
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = D + (static_cast<size_t>(height - 1 - y) * width + x0) * 3;
                for (int i = 0; i < (x1 - x0) * 3; ++i)
                    S += row[i];
            }
            const int64_t mean = S / (int64_t{x1 - x0} * (y1 - y0) * 3);
            const bool moving = mean >= T;
            cells[static_cast<size_t>(y0 / L) * cols + x0 / L] = moving ? CELL_MOVING : CELL_STILL;
            if (moving)
                ++state.nMovingCells;
        }
    }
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
    if (cells && cols == app.m_nCellCols && rows == app.m_nCellRows) {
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
