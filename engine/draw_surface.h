// The drawing surface the picture is composed on: a 24-bit picture with the handful of
// drawing operations the display uses. platform/gdi implements it over memory of its own;
// tests implement it to record what is asked of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win_types.h"

struct GdiColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const GdiColor&, const GdiColor&) = default;
};

struct GdiFont {
    int height = 0;          // character cell height in pixels
    std::string face;        // UTF-8 face name, for example "ＭＳ Ｐゴシック"
    friend bool operator==(const GdiFont&, const GdiFont&) = default;
};

class DrawSurface {
public:
    virtual ~DrawSurface() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Copies a bottom-up 24-bit BGR picture of srcWidth x srcHeight whose rows lie srcStride
    // bytes apart onto the rectangle at (xDest, yDest) of destWidth x destHeight, scaling by
    // nearest pixel and clipping at every edge of the surface.
    virtual void StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int srcWidth,
                               int srcHeight, const uint8_t* bits, int srcStride) = 0;

    // A one-pixel border inside rc: columns left and right - 1, rows top and bottom - 1.
    virtual void FrameRect(const RECT& rc, GdiColor brush) = 0;

    virtual void SelectPen(int width, GdiColor color) = 0;
    virtual void SelectFont(const GdiFont& font) = 0;
    virtual void SetTextColor(GdiColor color) = 0;
    virtual void SetBkColor(GdiColor color) = 0;
    virtual void SetBkTransparent(bool transparent) = 0;

    // Text with its top-left corner at (x, y) in the selected font and text colour.
    virtual void TextOut(int x, int y, std::string_view utf8) = 0;

    // With start equal to end: the whole outline of the ellipse inside the box, selected pen.
    virtual void Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                     int yEnd) = 0;

    // A line from the current point to (x, y) with the selected pen, the end point not drawn.
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
};
