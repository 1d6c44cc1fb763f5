/*
 * Sizes the storage that depends on the frame: images and ring first, then the cell grid, which
 * can also be remade alone when the cell edge changes.
 */
#include "detection_record.h"

#include "detection_pass.h"

#include <algorithm>

void AllocateCellGrid(DetectionRecord& app, int32_t width, int32_t height)
{
    const int32_t L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Dropped before the counts change, so if the allocation throws, CellGridFits stays false.
    app.m_pCells.reset();
    // Width 640 with edge 10 gives 65 columns; width 0 still gives one.
    app.m_nCellCols = GridCols(width, L);
    app.m_nCellRows = GridRows(height, L);
    const size_t n = static_cast<size_t>(app.m_nCellCols) * static_cast<size_t>(app.m_nCellRows);
    app.m_pCells = std::make_unique<int32_t[]>(n);   // value-initialised: every cell 0
}

void CreateFrameBuffers(DetectionRecord& app, FrameRing& ring, int width, int height)
{
    app.m_imgFrame.Create(width, height);
    app.m_imgBackground.Create(width, height);
    app.m_imgDiff.Create(width, height);
    app.m_imgMask.Create(width, height);
    if (app.m_bAve.load(std::memory_order_relaxed) == 1)
        ring.Create(width, height);
    else
        ring.Release();
    AllocateCellGrid(app, width, height);
}
