/*
 * Recognises light changes by the share of the masked area's cells that move at once, and leaves
 * small objects out of the count. The light-change guard reads the moving cells the cell stage
 * left in the pass state and keeps its countdown there, so it belongs after that stage, once per
 * pass. Object counting needs the table and label end of the same pass.
 */
#include "false_alarm_guards.h"

#include <algorithm>

int32_t CountAreaCells(const DetectionRecord& app, int width, int height)
{
    const CDibImage& mask = app.m_imgMask;
    if (!mask.m_pBits || width < 1 || height < 1 || mask.Width() != width || mask.Height() != height)
        return 0;
    const int L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    int32_t cells = 0;
    for (int y0 = 0; y0 < height; y0 += L) {
        const int y1 = std::min(y0 + L, height);
        for (int x0 = 0; x0 < width; x0 += L) {
            const int x1 = std::min(x0 + L, width);
            // One pixel with a nonzero red mask byte is enough to count the cell, so both inner
            // loops stop there.
            bool inArea = false;
            for (int y = y0; y < y1 && !inArea; ++y) {
                const uint8_t* row = mask.m_pBits + static_cast<size_t>(height - 1 - y) * width * 3;
                for (int x = x0; x < x1 && !inArea; ++x)
                    inArea = row[x * 3 + 2] != 0;
            }
            cells += inArea ? 1 : 0;
        }
    }
    return cells;
}

void RunLightChangeGuard(const DetectionRecord& app, PassState& state, int width, int height)
{
    const int32_t percent = app.m_nLightChangeRate.load(std::memory_order_relaxed);
    if (percent <= 0) {
        state.bLightChange = false;
        state.nQuietPasses = 0;
        return;
    }
    const int64_t areaCells = CountAreaCells(app, width, height);
    // Cross-multiplied in 64 bits, so nothing is rounded or overflows: at 60 percent of 200 cells,
    // 120 moving cells suffice. An empty area is no light change.
    const bool lightChange = areaCells > 0 && int64_t{state.nMovingCells} * 100 >= int64_t{percent} * areaCells;
    if (lightChange) {
        // Each new light change restarts the countdown in full, even during quiet passes.
        state.nQuietPasses = app.m_bAve.load(std::memory_order_relaxed) == 1 ? kQuietPassesAfterLightChangeAveraged
                                                                            : kQuietPassesAfterLightChange;
        state.bLightChange = true;
    } else if (state.nQuietPasses > 0) {
        // The flag stays set on the pass that takes the count to 0; a count of 2 covers two
        // further passes.
        --state.nQuietPasses;
        state.bLightChange = true;
    } else {
        state.bLightChange = false;
    }
}

bool IsCountedObject(const DetectionRecord& app, const DetectedObject& object)
{
    return object.nCells >= app.m_nMinObjectCells.load(std::memory_order_relaxed);
}

int32_t CountedObjects(const DetectionRecord& app, const PassState& state)
{
    const int32_t all = state.nLabelEnd - FIRST_LABEL;
    // A minimum of 1 or less filters nothing, and without a table there are no cell counts to
    // test.
    if (app.m_nMinObjectCells.load(std::memory_order_relaxed) <= 1 || !app.m_pObjects)
        return all;
    const DetectedObject* objects = app.m_pObjects.get();
    return static_cast<int32_t>(std::count_if(objects, objects + std::max(all, 0),
                                              [&](const DetectedObject& o) { return IsCountedObject(app, o); }));
}

int32_t NeededMovingPasses(const DetectionRecord& app)
{
    // A setting of 0 or below counts as one pass.
    return std::max(app.m_nMinMovingPasses.load(std::memory_order_relaxed), 1);
}
