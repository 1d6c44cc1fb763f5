/*
 * Works out which pixels privacy polygons cover, then changes a picture in place accordingly. The
 * coverage map is finished before any pixel is written, and both later steps read it: blocks of
 * pixelated pixels take their mean colour, and black pixels become zero.
 */
#include "reference_privacy.h"

#include <algorithm>

namespace {

int64_t Clamp(int32_t v) { return std::clamp<int64_t>(v, -kPrivacyCoordLimit, kPrivacyCoordLimit); }

// Winding number of the point (px, py) around the polygon (Sunday's rule: an upward edge with
// the point on its left adds one, a downward edge with the point on its right takes one away).
int Winding(const PrivacyPolygon& polygon, int64_t px, int64_t py)
{
    int wn = 0;
    const size_t n = polygon.points.size();
    for (size_t i = 0; i < n; ++i) {
        const int64_t x0 = 2 * Clamp(polygon.points[i].x), y0 = 2 * Clamp(polygon.points[i].y);
        const int64_t x1 = 2 * Clamp(polygon.points[(i + 1) % n].x), y1 = 2 * Clamp(polygon.points[(i + 1) % n].y);
        // The sign tells the point's side of the edge. For the doubled edge (4, 0) to (4, 4) and
        // point (1, 1) it is 0 * 1 - (-3) * 4 = 12, so an edge at larger x counts.
        const int64_t left = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
        if (y0 <= py && y1 > py && left > 0)
            ++wn;
        else if (y0 > py && y1 <= py && left < 0)
            --wn;
    }
    return wn;
}

}  // namespace

std::vector<uint8_t> ReferencePrivacyCoverage(const PrivacyMasks& masks, int width, int height)
{
    std::vector<uint8_t> cover(static_cast<size_t>(width) * height, kCoverNone);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t c = kCoverNone;
            for (const PrivacyPolygon& polygon : masks.polygons) {
                // Any non-zero winding covers, so a polygon's direction does not matter.
                if (polygon.points.size() < 3 || Winding(polygon, 2 * x + 1, 2 * y + 1) == 0)
                    continue;
                // The maximum makes overlaps independent of polygon order; a mode other than
                // pixelated counts as black.
                c = std::max<uint8_t>(c, polygon.mode == kPrivacyPixelated ? kCoverPixelated : kCoverBlack);
            }
            cover[static_cast<size_t>(y) * width + x] = c;
        }
    return cover;
}

void ReferencePrivacyApply(const PrivacyMasks& masks, int width, int height, uint8_t* top, ptrdiff_t stride)
{
    const std::vector<uint8_t> cover = ReferencePrivacyCoverage(ScaledPrivacyMasks(masks, width, height), width, height);
    auto at = [&](int x, int y) { return top + y * stride + 3 * x; };
    auto covered = [&](int x, int y) { return cover[static_cast<size_t>(y) * width + x]; };
    const int block = PrivacyBlockSize(width, height);
    for (int by = 0; by < height; by += block)
        for (int bx = 0; bx < width; bx += block) {
            // Only pixelated pixels enter the mean, so uncovered or black neighbours in the block
            // do not tint it.
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (int y = by; y < std::min(height, by + block); ++y)
                for (int x = bx; x < std::min(width, bx + block); ++x)
                    if (covered(x, y) == kCoverPixelated) {
                        for (int c = 0; c < 3; ++c)
                            sum[c] += at(x, y)[c];
                        ++n;
                    }
            // A second walk, since the sums must be complete before pixels are overwritten.
            // Reaching the division implies n is at least 1; adding n / 2 rounds, so sum 5 over 2
            // pixels gives 3.
            for (int y = by; y < std::min(height, by + block); ++y)
                for (int x = bx; x < std::min(width, bx + block); ++x)
                    if (covered(x, y) == kCoverPixelated)
                        for (int c = 0; c < 3; ++c)
                            at(x, y)[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (covered(x, y) == kCoverBlack)
                std::fill_n(at(x, y), 3, uint8_t{0});
}
