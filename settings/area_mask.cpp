/*
 * Turns the area's corner pairs into a per-pixel mask, then takes the privacy polygons out of it.
 * That order matters: a rectangle filled later would switch detection on again under a privacy
 * mask.
 */
#include "area_mask.h"

#include <algorithm>
#include <cstring>

void RebuildAreaMask(DetectionRecord& app)
{
    CDibImage& mask = app.m_imgMask;
    const int w = mask.Width();
    const int h = mask.Height();
    if (!mask.m_pBits || w <= 0 || h <= 0)
        return;
    const size_t n = app.m_areaPoints.size();
    std::memset(mask.m_pBits, n == 0 ? 1 : 0, mask.m_nBitsSize);
    for (size_t k = 0; k + 1 < n; k += 2) {
        const POINT a = app.m_areaPoints[k];
        const POINT b = app.m_areaPoints[k + 1];
        const int x0 = std::max(std::min(a.x, b.x), 0);
        const int x1 = std::min(std::max(a.x, b.x), w - 1);
        const int y0 = std::max(std::min(a.y, b.y), 0);
        const int y1 = std::min(std::max(a.y, b.y), h - 1);
        for (int y = y0; y <= y1; ++y) {
            // Rows lie bottom-up while y counts from the top: with h = 240, y = 0 is row 239.
            uint8_t* row = mask.m_pBits + static_cast<size_t>(h - 1 - y) * w * 3;
            for (int x = x0; x <= x1; ++x)
                row[x * 3 + 2] = 1;   // channel 0, the red byte
        }
    }
    // A masked area never moves.
    if (!app.m_privacyMasks.Empty())
        PrivacyRaster(app.m_privacyMasks, w, h).ExcludeFromDetection(mask.m_pBits);
}
