// MemorySurface: the off-screen 24-bit drawing surface the display composes its picture on.
//
// Pixels live in memory of the surface's own: rows top-down, 3 bytes blue, green, red a
// pixel, each row padded to a multiple of 4 bytes, so a QImage of Format_BGR888 wraps the
// same memory for the text. Frames, lines and ellipse outlines are rasterised by exact
// integer arithmetic; text is drawn with QPainter without antialiasing. Every operation clips
// at every edge: nothing is ever written outside the pixels, whatever the coordinates.
//
// Not thread-safe: one thread at a time (the display holds the draw lock). Any thread may be
// that thread, text included, as long as a QGuiApplication exists in the process.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <QFont>
#include <QImage>

#include "draw_surface.h"

class MemorySurface : public DrawSurface {
public:
    // Largest width and height a surface may have.
    static constexpr int kMaxSide = 32767;

    MemorySurface() = default;                 // 0 x 0
    MemorySurface(int width, int height);      // black; see Resize

    // Gives the surface a new size and makes it black. A width or height of 0 or less gives
    // an empty surface (0 x 0) on which every operation draws nothing. Throws
    // std::length_error for a side larger than kMaxSide. Pen, colours, font and the current
    // point are kept.
    void Resize(int width, int height);

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    int Stride() const { return m_stride; }          // bytes from one row to the next
    uint8_t* Bits() { return m_pixels.data(); }      // top row first; Stride() x Height() bytes
    const uint8_t* Bits() const { return m_pixels.data(); }

    // Colour of the pixel at (x, y); black outside the surface.
    GdiColor Pixel(int x, int y) const;
    void Fill(GdiColor color);

    // A deep copy of the picture (Format_BGR888), for a paint event; null when empty.
    QImage Image() const;
    // Copies the picture into front in the 32-bit format of the window's backing store
    // (Format_RGB32), so that painting it is a plain copy; reuses front's memory when it already
    // has this size and format, otherwise replaces it. An empty surface gives a null front.
    void CopyTo(QImage& front) const;

    // Nearest-pixel scaling of the bottom-up source onto the destination rectangle; a 1:1
    // copy is a plain row copy. A destination width or height of 0 or less, a source without
    // pixels, or a srcStride smaller than 3 x srcWidth draws nothing (no mirroring).
    void StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int srcWidth,
                       int srcHeight, const uint8_t* bits, int srcStride) override;

    // Nothing for an empty rectangle (right <= left or bottom <= top).
    void FrameRect(const RECT& rc, GdiColor brush) override;

    // Lines and outlines are one pixel wide whatever the width asked for (the display only
    // uses width 1).
    void SelectPen(int width, GdiColor color) override;
    // The height is the character cell height (ascent + descent) in pixels, as closely as
    // the face allows (see MakeCellFont); a negative height is the em size in pixels; 0 means
    // a cell of 16 pixels.
    void SelectFont(const GdiFont& font) override;
    void SetTextColor(GdiColor color) override { m_textColor = color; }
    void SetBkColor(GdiColor color) override { m_bkColor = color; }
    void SetBkTransparent(bool transparent) override { m_bkTransparent = transparent; }

    // The top-left corner of the text cell at (x, y); with an opaque background the cell
    // (advance width x cell height) is filled with the background colour first. No
    // antialiasing: only the text colour (and the background colour) reach the pixels.
    // Draws nothing without a QGuiApplication.
    void TextOut(int x, int y, std::string_view utf8) override;

    // Always the whole outline of the ellipse inscribed in columns left..right - 1 and rows
    // top..bottom - 1, whatever the start and end points (the display only asks for whole
    // outlines). Boxes wider or taller than 32768 pixels draw nothing.
    void Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
             int yEnd) override;

    void MoveTo(int x, int y) override { m_current = {x, y}; }
    // The end point is not drawn; the current point moves to it.
    void LineTo(int x, int y) override;

    POINT CurrentPosition() const { return m_current; }
    int PenWidth() const { return m_penWidth; }
    // The Qt font that TextOut uses for the selected font; needs a QGuiApplication.
    QFont TextFont();

private:
    void SetPixel(int x, int y, GdiColor c);
    void FillSpan(int x0, int x1, int y, GdiColor c);   // columns [x0, x1) of row y, clipped
    QImage Wrap();

    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    std::vector<uint8_t> m_pixels;

    // The selected objects of a fresh drawing context: black pen, black text on an opaque
    // white background, current point at the origin.
    int m_penWidth = 1;
    GdiColor m_penColor{};
    GdiColor m_textColor{};
    GdiColor m_bkColor{255, 255, 255};
    bool m_bkTransparent = false;
    POINT m_current{};
    GdiFont m_font{};
    // Qt fonts made so far, so that switching between the display's two fonts every cycle
    // does not search for the pixel size again; a handful at most.
    std::vector<std::pair<GdiFont, QFont>> m_fonts;
};

// Maps the face names the program asks for to faces that Debian has: "ＭＳ Ｐゴシック" (and
// its ASCII name "MS PGothic") to "IPAPGothic", "ＭＳ ゴシック" / "MS Gothic" to "IPAGothic".
// Call once at start-up, after the QGuiApplication exists; later calls do nothing.
void InstallFontSubstitutes();

// The Qt font for a font of the given cell height and face: the pixel (em) size whose ascent +
// descent, unrounded, comes closest to the height (the smaller one of two equally close); no
// antialiasing. IPAPGothic's cell is about 1.08 em, so height 15 gives 14 pixels (ascent 12,
// descent 3) and height 8 gives 7 pixels. Needs a QGuiApplication.
QFont MakeCellFont(const GdiFont& font);
