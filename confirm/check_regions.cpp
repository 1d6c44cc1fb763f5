#include "check_regions.h"

#include <algorithm>

namespace {

int64_t Area(const RECT& r)
{
    return int64_t{r.right - r.left} * int64_t{r.bottom - r.top};
}

// Widens [lo, hi) about its centre to at least size, shifted to stay within [0, limit).
void GrowTo(int32_t& lo, int32_t& hi, int64_t size, int32_t limit)
{
    size = std::min<int64_t>(size, limit);
    if (hi - lo >= size)
        return;
    int64_t newLo = (int64_t{lo} + hi - size) / 2;
    newLo = std::clamp<int64_t>(newLo, 0, limit - size);
    lo = static_cast<int32_t>(newLo);
    hi = static_cast<int32_t>(newLo + size);
}

}  // namespace

bool Overlaps(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::vector<RECT> CheckRegions(std::span<const RECT> boxes, int32_t width, int32_t height, const RegionRules& rules)
{
    std::vector<RECT> regions;
    if (width <= 0 || height <= 0)
        return regions;
    for (const RECT& box : boxes) {
        const int64_t left = std::max(box.left, 0), top = std::max(box.top, 0);
        const int64_t right = std::min(box.right, width), bottom = std::min(box.bottom, height);
        if (right <= left || bottom <= top)
            continue;
        const int64_t mx = (right - left) * rules.marginPercent / 100, my = (bottom - top) * rules.marginPercent / 100;
        RECT r{static_cast<int32_t>(std::max<int64_t>(left - mx, 0)), static_cast<int32_t>(std::max<int64_t>(top - my, 0)),
               static_cast<int32_t>(std::min<int64_t>(right + mx, width)),
               static_cast<int32_t>(std::min<int64_t>(bottom + my, height))};
        // Upright: a person standing is about twice as tall as wide; a region no narrower than
        // half its height and no lower than its width holds one whole whichever way the box
        // was cut.
        const int64_t w = r.right - r.left, h = r.bottom - r.top;
        GrowTo(r.left, r.right, std::max<int64_t>(rules.minWidth, (h + 1) / 2), width);
        GrowTo(r.top, r.bottom, std::max<int64_t>({rules.minHeight, w, h}), height);
        regions.push_back(r);
    }
    // Merged until no two overlap: a merged region may reach one it did not before.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size() && !merged; ++i)
            for (size_t j = i + 1; j < regions.size(); ++j)
                if (Overlaps(regions[i], regions[j])) {
                    RECT& a = regions[i];
                    const RECT& b = regions[j];
                    a = RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                             std::max(a.bottom, b.bottom)};
                    regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
    }
    std::stable_sort(regions.begin(), regions.end(), [](const RECT& a, const RECT& b) { return Area(a) > Area(b); });
    if (rules.mostRegions >= 0 && regions.size() > static_cast<size_t>(rules.mostRegions))
        regions.resize(static_cast<size_t>(rules.mostRegions));
    return regions;
}
