// CDibPainter: paints a pixel buffer of the CDibImage layout onto a drawing surface.
#pragma once

#include <cstdint>

#include "draw_surface.h"
#include "win_types.h"

class CDibPainter {
public:
    CDibPainter() = default;
    virtual ~CDibPainter() = default;

    // Note the order: height first.
    void Init(int height, int width);

    // Paints bits (height x width, rows of 3 x width bytes) at (xDest, yDest) with the
    // destination size width x scale by height x scale, each truncated toward zero.
    // Null bits or no surface draw nothing.
    void Stretch(DrawSurface* surface, int xDest, int yDest, double scale, int height, int width,
                 const uint8_t* bits) const;

    BITMAPINFO m_bmi{};
};
