// The detection steps written the straightforward way, step for step as the program's
// behaviour is defined: rescanning flood fill, one grid scan per object, 121 full clearings
// and scans for the shift search, ten slots read for every averaged byte, double arithmetic
// for brightness. The engine's faster steps are compared against these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "detected_object.h"

namespace reference {

// A frame-sized picture in the program's layout (bottom-up BGR, 3 x width bytes a row).
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    Picture() = default;
    Picture(int width, int height, uint8_t fill = 255) : w(width), h(height), bytes(size_t(3) * width * height, fill) {}
    uint8_t* At(int x, int y) { return bytes.data() + (size_t(h - 1 - y) * w + x) * 3; }
    const uint8_t* At(int x, int y) const { return bytes.data() + (size_t(h - 1 - y) * w + x) * 3; }
};

struct Grid {
    int cols = 0, rows = 0;
    std::vector<int32_t> cells;
    int32_t& At(int c, int r) { return cells[size_t(r) * cols + c]; }
};

void RgbToHsv(int a, int b, int c, int& h, int& s, int& v);
int SkinValue(int red, int green, int blue);

// Difference of every pixel by the method, then the mask. Unknown methods store nothing.
void PixelDifference(int method, const Picture& F, const Picture& B, const Picture& M, Picture& D);
// B = mean of the ten slots, then the frame into slot index, which advances.
void AverageBackground(std::vector<Picture>& ring, int& index, const Picture& F, Picture& B);
int CellStage(const Picture& D, int L, int sensitivity, Grid& grid);   // returns moving cells
void FloodFill(Grid& grid, int x, int y, int label);
int LabelCells(Grid& grid);
std::vector<DetectedObject> BoxStage(const Grid& grid, int W, int H, int L, int labelEnd);
void ShiftedDifference(const Picture& A, const Picture& Bk, const Grid& grid, int L, int dx, int dy, Picture& work);
void TrackObjects(const Picture& A, const Picture& Bk, const Grid& grid, int L, int rangeX, int rangeY,
                  std::vector<DetectedObject>& objects, Picture& work);

}  // namespace reference
