#pragma once

#include <cstdint>

#include "win_types.h"

// One moving object of a detection pass: thirteen signed 32-bit integers.
struct DetectedObject {
    RECT rcBox;          // bounding box of the object's cells, frame pixels
    RECT rcTrace;        // rcBox moved by minus the best shift, clamped to the picture
    int32_t nBestSum;    // smallest sum of differences of the shift search
    int32_t nCells;      // number of cells of the object
    POINT ptCenter;      // centre of rcBox, or the best shift once the search ran
    int32_t nReserved;
};
static_assert(sizeof(DetectedObject) == 13 * sizeof(int32_t));

inline constexpr int32_t CELL_STILL = 0;
inline constexpr int32_t CELL_MOVING = 1;
inline constexpr int32_t FIRST_LABEL = 2;
