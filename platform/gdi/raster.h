// Exact integer rasterising of lines and ellipse outlines. Each function hands every pixel of
// the shape that lies inside [0, width) x [0, height) to plot(x, y) and never one outside it,
// whatever the coordinates (negative, huge, far off the surface).
#pragma once

#include <cstdint>
#include <functional>

namespace gdi {

using PlotFn = std::function<void(int x, int y)>;

// The line from (x0, y0) to (x1, y1), the end point not drawn. The longer axis steps one pixel
// at a time; the other coordinate is the ideal one rounded to the nearest pixel, a half
// rounded away from the start point (Bresenham's choice). Start equal to end draws nothing.
void RasterLine(int x0, int y0, int x1, int y1, int width, int height, const PlotFn& plot);

// Largest box edge, in pixels, that RasterEllipse draws; larger boxes draw nothing.
inline constexpr int64_t kMaxEllipseBox = 32768;

// The outline of the ellipse inscribed in the box of columns left..right - 1 and rows
// top..bottom - 1: it touches all four sides of the box. In each quadrant every column holds
// the pixel nearest the curve (decided by the sign of the ellipse function at the midpoint
// between two candidate pixels) and so does every row, so the outline is closed (8-connected)
// for every box size and mirror-symmetric. A box given with right < left or bottom < top is
// normalised; a box of zero width or height draws nothing; a box of width or height 1 draws
// a line of pixels.
void RasterEllipse(int left, int top, int right, int bottom, int width, int height,
                   const PlotFn& plot);

}  // namespace gdi
