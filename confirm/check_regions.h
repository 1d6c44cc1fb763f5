// The parts of a picture an object detector looks at: the moving objects' boxes, grown by a
// margin to a least size and a person's upright shape, merged where they overlap. Standard
// library only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "win_types.h"

struct RegionRules {
    int32_t marginPercent = 25;   // of the box's width and height, on every side
    int32_t minWidth = 64;        // least size of a region, pixels (less when the picture is smaller)
    int32_t minHeight = 128;
    int32_t mostRegions = 4;      // the largest regions only
};

// Each box grown by the margin, then to the least size and to no narrower than half its height
// and no lower than its width, kept within width x height; then merged until no two overlap,
// largest first. Empty boxes and boxes outside the picture give nothing.
std::vector<RECT> CheckRegions(std::span<const RECT> boxes, int32_t width, int32_t height,
                               const RegionRules& rules = {});

// Whether two rectangles (right and bottom exclusive) share a pixel.
bool Overlaps(const RECT& a, const RECT& b);
