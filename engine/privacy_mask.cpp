/*
 * Turns polygons into a coverage byte per pixel, by counting edge windings along each row, then
 * blackens or averages the covered pixels in place. The raster condenses the coverage once into
 * black byte spans with AND masks and block-wide pixelated runs, so applying it needs no polygon.
 * The filter keeps the masks and one raster behind a mutex: setting masks replaces both, while
 * applying them fetches a shared pointer under the lock and alters the picture outside it. A
 * separate test of a single pixel follows the same edge rule without a raster.
 */
#include "privacy_mask.h"

#include <algorithm>
#include <cmath>

namespace {

// With this limit doubled coordinates reach 2^21 and their differences 2^22, so the products in
// the edge arithmetic stay near 2^43.
int32_t ClampCoord(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kPrivacyCoordLimit, kPrivacyCoordLimit)); }

// Floor of a / b for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Sorting ignores dir: crossings with equal row and start enclose an empty span, so their order
// changes no pixel.
struct Crossing {
    int32_t row;
    int32_t start;   // the first pixel of the row whose centre lies at or right of the edge
    int32_t dir;     // +1 for an edge going down the picture, -1 going up
    bool operator<(const Crossing& o) const { return row != o.row ? row < o.row : start < o.start; }
};

// Marks the pixels whose centres lie inside one polygon. In doubled coordinates a vertex (x, y)
// is (2x, 2y) and the centre of pixel (px, py) is (2px + 1, 2py + 1): a centre never lies on a
// vertex's row, so every edge either crosses a row of centres or misses it, without ties. An
// edge counts for the centres strictly left of it; the winding of a centre is the sum of the
// directions of the edges right of it.
void CoverPolygon(const PrivacyPolygon& polygon, int width, int height, uint8_t code, std::vector<uint8_t>& cover,
                  std::vector<Crossing>& crossings)
{
    const size_t n = polygon.points.size();
    if (n < 3)
        return;
    crossings.clear();
    for (size_t i = 0; i < n; ++i) {
        const POINT a = polygon.points[i];
        const POINT b = polygon.points[(i + 1) % n];
        const int64_t x0 = 2 * int64_t{ClampCoord(a.x)}, y0 = 2 * int64_t{ClampCoord(a.y)};
        const int64_t x1 = 2 * int64_t{ClampCoord(b.x)}, y1 = 2 * int64_t{ClampCoord(b.y)};
        if (y0 == y1)
            continue;
        const int32_t dir = y1 > y0 ? 1 : -1;
        // Rows py with min(y0, y1) < 2py + 1 < max(y0, y1): py from min/2 to max/2 - 1.
        const int64_t first = std::max<int64_t>(std::min(y0, y1) / 2, 0);
        // An edge from y = 1 to y = 3 has doubled ends 2 and 6 and crosses rows 1 and 2.
        const int64_t end = std::min<int64_t>(std::max(y0, y1) / 2, height);
        int64_t den = y1 - y0;
        for (int64_t py = first; py < end; ++py) {
            const int64_t yc = 2 * py + 1;
            // The crossing's x is num / den; the first centre 2p + 1 at or right of it.
            int64_t num = x0 * den + (yc - y0) * (x1 - x0);
            int64_t d = den;
            // FloorDiv needs a positive divisor, and an upward edge has a negative den.
            if (d < 0) {
                num = -num;
                d = -d;
            }
            // A vertical edge at x = 3 crosses at doubled 6: ceil((6 - 1) / 2) = 3, as pixel 3 has
            // its centre at 7 and pixel 2 at 5.
            const int64_t start = -FloorDiv(-(num - d), 2 * d);   // ceil((num - d) / 2d)
            // Crossings beyond the sides are clamped, not dropped: an edge left of the picture
            // must still change the winding of the row's pixels.
            crossings.push_back({static_cast<int32_t>(py), static_cast<int32_t>(std::clamp<int64_t>(start, 0, width)), dir});
        }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t i = 0; i < crossings.size();) {
        size_t j = i;
        // Starts as the winding left of every edge, 0 for a closed polygon; each crossing passed
        // is then taken off. For a rectangle over x 2 to 5 whose left edge goes up, it is 0, then
        // 0 - (-1) = 1 for pixels 2 to 4, then 0 again, so nothing right of the last crossing
        // needs filling.
        int32_t winding = 0;
        while (j < crossings.size() && crossings[j].row == crossings[i].row)
            winding += crossings[j++].dir;
        uint8_t* row = cover.data() + static_cast<size_t>(crossings[i].row) * static_cast<size_t>(width);
        int32_t from = 0;
        for (size_t k = i; k < j; ++k) {
            // The larger code stays, so black beats pixelated in whichever order the polygons
            // come.
            if (winding != 0)
                for (int32_t x = from; x < crossings[k].start; ++x)
                    row[x] = std::max(row[x], code);
            winding -= crossings[k].dir;
            from = crossings[k].start;
        }
        i = j;
    }
}

}  // namespace

PrivacyMasks ScaledPrivacyMasks(const PrivacyMasks& masks, int width, int height)
{
    PrivacyMasks out = masks;
    out.width = width;
    out.height = height;
    if (masks.width <= 0 || masks.height <= 0 || (masks.width == width && masks.height == height))
        return out;
    const double sx = static_cast<double>(width) / masks.width;
    const double sy = static_cast<double>(height) / masks.height;
    for (PrivacyPolygon& polygon : out.polygons)
        for (POINT& p : polygon.points) {
            // From 640 to 320 wide, x = 101 becomes 50.5 and is cut to 50.
            p.x = ClampCoord(static_cast<int64_t>(std::trunc(p.x * sx)));
            p.y = ClampCoord(static_cast<int64_t>(std::trunc(p.y * sy)));
        }
    return out;
}

// The fortieth is rounded up: 640 x 480 gives 679 / 40 = 16, while 320 x 240 stays at the minimum
// of 8.
int PrivacyBlockSize(int width, int height) { return std::max(8, (std::max(width, height) + 39) / 40); }

// Does not scale the points; a mode other than pixelated is covered black.
std::vector<uint8_t> PrivacyCoverage(const PrivacyMasks& masks, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    std::vector<uint8_t> cover(static_cast<size_t>(width) * static_cast<size_t>(height), kCoverNone);
    std::vector<Crossing> crossings;
    for (const PrivacyPolygon& polygon : masks.polygons)
        CoverPolygon(polygon, width, height, polygon.mode == kPrivacyPixelated ? kCoverPixelated : kCoverBlack, cover,
                     crossings);
    return cover;
}

PrivacyRaster::PrivacyRaster(const PrivacyMasks& masks, int width, int height)
{
    // The size stays 0 x 0 here, which PrivacyFilter::Apply sees as a mismatch and skips.
    if (width <= 0 || height <= 0 || masks.Empty())
        return;
    m_width = width;
    m_height = height;
    const std::vector<uint8_t> cover = PrivacyCoverage(ScaledPrivacyMasks(masks, width, height), width, height);
    const size_t w = static_cast<size_t>(width);

    for (int y = 0; y < height; ++y) {
        const uint8_t* row = cover.data() + static_cast<size_t>(y) * w;
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
            if (row[x] == kCoverBlack) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        // Must come before the row's bytes are appended, while m_keep.size() is still their start.
        // Black pixels 2 and 4 give bytes 6 to 15, end excluded, and nine mask bytes, the middle
        // three 0xFF.
        m_blackRows.push_back({y, 3 * first, 3 * (last + 1), m_keep.size()});
        for (int x = first; x <= last; ++x) {
            const uint8_t keep = row[x] == kCoverBlack ? 0x00 : 0xFF;
            m_keep.insert(m_keep.end(), {keep, keep, keep});
        }
    }

    const int block = PrivacyBlockSize(width, height);
    m_blockCols = (width + block - 1) / block;
    for (int band = 0; band * block < height; ++band) {
        const size_t firstRun = m_runs.size();
        for (int y = band * block; y < std::min(height, (band + 1) * block); ++y) {
            const uint8_t* row = cover.data() + static_cast<size_t>(y) * w;
            for (int x = 0; x < width;) {
                if (row[x] != kCoverPixelated) {
                    ++x;
                    continue;
                }
                // Runs are cut at block edges so that each adds to a single block. With blocks of
                // 16, pixels 10 to 39 become 10..16, 16..32 and 32..40 in columns 0, 1 and 2.
                const int blockEnd = std::min(width, (x / block + 1) * block);
                int end = x;
                while (end < blockEnd && row[end] == kCoverPixelated)
                    ++end;
                m_runs.push_back({y, x, end, x / block});
                x = end;
            }
        }
        if (m_runs.size() > firstRun)
            m_bands.push_back({firstRun, m_runs.size()});
    }
}

void PrivacyRaster::Apply(uint8_t* top, ptrdiff_t rowStep) const
{
    for (const BlackRow& r : m_blackRows) {
        uint8_t* __restrict p = top + r.row * rowStep + r.firstByte;
        const uint8_t* __restrict keep = m_keep.data() + r.keepAt;
        const int32_t n = r.lastByte - r.firstByte;
        for (int32_t i = 0; i < n; ++i)
            p[i] &= keep[i];
    }
    if (m_bands.empty())
        return;
    struct Sum {
        uint64_t b, g, r, n;
    };
    std::vector<Sum> sums(static_cast<size_t>(m_blockCols));
    for (const Band& band : m_bands) {
        std::fill(sums.begin(), sums.end(), Sum{});
        for (size_t k = band.firstRun; k < band.runEnd; ++k) {
            const Run& run = m_runs[k];
            const uint8_t* p = top + run.row * rowStep + 3 * static_cast<ptrdiff_t>(run.x0);
            // A run is no wider than a block, so with blocks of 48 a channel's row sum is at most
            // 12240.
            uint32_t b = 0, g = 0, r = 0;
            const int32_t n = run.x1 - run.x0;
            for (int32_t i = 0; i < n; ++i) {
                b += p[3 * i];
                g += p[3 * i + 1];
                r += p[3 * i + 2];
            }
            Sum& s = sums[static_cast<size_t>(run.block)];
            s.b += b;
            s.g += g;
            s.r += r;
            s.n += static_cast<uint64_t>(n);
        }
        // Writing waits until the whole band is summed, because a block's mean needs the unchanged
        // pixels of all its rows.
        for (size_t k = band.firstRun; k < band.runEnd; ++k) {
            const Run& run = m_runs[k];
            const Sum& s = sums[static_cast<size_t>(run.block)];
            // Adding half of n rounds to nearest: 7 over 2 pixels gives (7 + 1) / 2 = 4. n is at
            // least 1, as this run was counted in the first walk.
            const uint8_t mean[3] = {static_cast<uint8_t>((s.b + s.n / 2) / s.n), static_cast<uint8_t>((s.g + s.n / 2) / s.n),
                                     static_cast<uint8_t>((s.r + s.n / 2) / s.n)};
            uint8_t* p = top + run.row * rowStep + 3 * static_cast<ptrdiff_t>(run.x0);
            const int32_t n = run.x1 - run.x0;
            for (int32_t i = 0; i < n; ++i) {
                p[3 * i] = mean[0];
                p[3 * i + 1] = mean[1];
                p[3 * i + 2] = mean[2];
            }
        }
    }
}

void PrivacyRaster::ExcludeFromDetection(uint8_t* mask) const
{
    const ptrdiff_t rowBytes = 3 * static_cast<ptrdiff_t>(m_width);
    // The picture's top row is the last in memory, and each row below it lies rowBytes earlier;
    // rows are taken as packed, without padding.
    uint8_t* top = mask + (m_height - 1) * rowBytes;
    for (const BlackRow& r : m_blackRows) {
        uint8_t* p = top - r.row * rowBytes + r.firstByte;
        const uint8_t* keep = m_keep.data() + r.keepAt;
        for (int32_t i = 0; i < r.lastByte - r.firstByte; ++i)
            p[i] &= keep[i];
    }
    for (const Run& run : m_runs)
        std::fill_n(top - run.row * rowBytes + 3 * static_cast<ptrdiff_t>(run.x0), 3 * (run.x1 - run.x0), uint8_t{0});
}

void PrivacyFilter::Set(PrivacyMasks masks)
{
    // Made here for the masks' own size, so the camera's thread seldom has to make one.
    auto raster = std::make_shared<const PrivacyRaster>(masks, masks.width, masks.height);
    const bool empty = masks.Empty();
    // Covers only the swap, after the raster is made. A thread still applying the former raster
    // keeps it alive through its own shared pointer.
    std::lock_guard lock(m_mutex);
    m_masks = std::move(masks);
    m_raster = std::move(raster);
    m_empty.store(empty);
}

PrivacyMasks PrivacyFilter::Masks() const
{
    std::lock_guard lock(m_mutex);
    return m_masks;
}

bool PrivacyFilter::Empty() const { return m_empty.load(); }

std::shared_ptr<const PrivacyRaster> PrivacyFilter::RasterFor(int width, int height) const
{
    std::lock_guard lock(m_mutex);
    // One size is kept, so callers alternating between two sizes make a raster at each call, under
    // the lock. It is made from m_masks at their own size, so truncation does not build up over
    // size changes.
    if (!m_raster || m_raster->Width() != width || m_raster->Height() != height)
        m_raster = std::make_shared<const PrivacyRaster>(m_masks, width, height);
    return m_raster;
}

bool PrivacyFilter::Apply(uint8_t* top, ptrdiff_t rowStep, int width, int height) const
{
    if (Empty())
        return true;
    const std::shared_ptr<const PrivacyRaster> raster = RasterFor(width, height);
    // Set may clear the masks after the Empty test above; the raster is then 0 x 0 and the picture
    // is left alone.
    if (raster->Width() == width && raster->Height() == height)
        raster->Apply(top, rowStep);
    return true;
}

bool PrivacyPolygonCovers(const PrivacyPolygon& polygon, int x, int y)
{
    // The winding number of the pixel's centre, edge by edge, in doubled coordinates.
    const size_t n = polygon.points.size();
    if (n < 3)
        return false;
    const int64_t px = 2 * int64_t{x} + 1, py = 2 * int64_t{y} + 1;
    int winding = 0;
    for (size_t i = 0; i < n; ++i) {
        const POINT a = polygon.points[i], b = polygon.points[(i + 1) % n];
        const int64_t x0 = 2 * int64_t{ClampCoord(a.x)}, y0 = 2 * int64_t{ClampCoord(a.y)};
        const int64_t x1 = 2 * int64_t{ClampCoord(b.x)}, y1 = 2 * int64_t{ClampCoord(b.y)};
        // Skips edges with both ends on one side of the centre's row, level ones included. Doubled
        // ends are even and py is odd, so they are never equal.
        if ((y0 < py) == (y1 < py))
            continue;
        // Counted when the centre lies strictly left of the edge, as the rows of the raster count it.
        const int64_t cross = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
        // The sign of cross flips for an upward edge. For a downward edge at x = 3 from y = 0 to
        // 4, pixel (2, 1) gives -(5 - 6) * 8 = 8 and counts; pixel (3, 1) gives -8 and does not.
        if (y1 > y0 ? cross > 0 : cross < 0)
            winding += y1 > y0 ? 1 : -1;
    }
    return winding != 0;
}
