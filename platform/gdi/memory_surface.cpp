/*
 * Keeps the picture in one vector of blue, green and red bytes. Shapes and scaled pictures write
 * into it directly, while text goes through a QPainter on a QImage that wraps the same memory.
 * Resize sets width, height, stride and vector together, and the row arithmetic in the other
 * methods relies on these four agreeing. Pen, font and colour choices are only stored, and are
 * read when something is drawn. Image and CopyTo hand out copies, so later drawing does not change
 * a picture already given away.
 */
#include "memory_surface.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include "pixel_convert.h"
#include "raster.h"

namespace {

QColor ToQColor(GdiColor c) { return QColor(c.red, c.green, c.blue); }

// Nearest source pixel of destination pixel d when n destination pixels cover m source ones:
// the source pixel under the centre of the destination pixel.
int64_t NearestSource(int64_t d, int64_t n, int64_t m)
{
    // For 0 <= d < n the result stays within 0..m - 1. With n = 2 and m = 4, d = 0 gives 4 / 4 = 1
    // and d = 1 gives 12 / 4 = 3.
    return static_cast<int64_t>((static_cast<__int128>(2 * d + 1) * m) / (static_cast<__int128>(2) * n));
}

}  // namespace

MemorySurface::MemorySurface(int width, int height) { Resize(width, height); }

void MemorySurface::Resize(int width, int height)
{
    // Tested before any member changes, so a refused size leaves the old picture as it was. The
    // limit also keeps 3 * width + 3 well within an int.
    if (width > kMaxSide || height > kMaxSide)
        throw std::length_error("drawing surface of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels is too large");
    // One bad side zeroes both, which lets the other methods use m_pixels.empty() as their test
    // for an empty surface.
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
    m_width = width;
    m_height = height;
    // Rounds the row up to a multiple of 4: width 5 needs 15 bytes, and 18 & ~3 gives 16, one of
    // them padding.
    m_stride = (3 * width + 3) & ~3;
    // A fresh vector, not assign(): the old memory is given back when the size shrinks.
    std::vector<uint8_t>(static_cast<size_t>(m_stride) * static_cast<size_t>(height), 0).swap(m_pixels);
}

GdiColor MemorySurface::Pixel(int x, int y) const
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        return {};
    const uint8_t* p = m_pixels.data() + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x) * 3;
    return {p[2], p[1], p[0]};
}

void MemorySurface::SetPixel(int x, int y, GdiColor c)
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        return;
    uint8_t* p = m_pixels.data() + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x) * 3;
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

void MemorySurface::FillSpan(int x0, int x1, int y, GdiColor c)
{
    if (y < 0 || y >= m_height)
        return;
    // A span that is empty or wholly beside the surface ends with from >= to, so the loop writes
    // nothing.
    const int from = std::max(x0, 0);
    const int to = std::min(x1, m_width);
    uint8_t* p = m_pixels.data() + static_cast<size_t>(y) * m_stride + static_cast<size_t>(from) * 3;
    for (int x = from; x < to; ++x, p += 3) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    }
}

void MemorySurface::Fill(GdiColor color)
{
    // Going row by row leaves the padding bytes at the row ends untouched.
    for (int y = 0; y < m_height; ++y)
        FillSpan(0, m_width, y, color);
}

QImage MemorySurface::Image() const
{
    if (m_pixels.empty())
        return {};
    // The inner QImage only borrows m_pixels; without copy() the result would point at freed
    // memory after the next Resize.
    return QImage(m_pixels.data(), m_width, m_height, m_stride, QImage::Format_BGR888).copy();
}

void MemorySurface::CopyTo(QImage& front) const
{
    if (m_pixels.empty()) {
        front = QImage();
        return;
    }
    if (front.width() != m_width || front.height() != m_height || front.format() != QImage::Format_RGB32)
        front = QImage(m_width, m_height, QImage::Format_RGB32);
    uint8_t* dst = front.bits();   // detaches front from any other copy first
    BgrToXrgb(m_pixels.data(), static_cast<size_t>(m_stride), dst, static_cast<size_t>(front.bytesPerLine()), m_width,
              m_height);
}

QImage MemorySurface::Wrap()
{
    // Built from a writable pointer, so painting on the image lands in m_pixels. It must not be
    // used after a Resize, and a second QImage sharing it would make Qt detach and paint into a
    // copy instead.
    return QImage(m_pixels.data(), m_width, m_height, m_stride, QImage::Format_BGR888);
}

void MemorySurface::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int srcWidth,
                                  int srcHeight, const uint8_t* bits, int srcStride)
{
    if (!bits || m_pixels.empty() || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return;
    // Computed in 64 bits, because three times a large srcWidth does not fit an int.
    if (srcStride < 3 * int64_t{srcWidth})
        return;

    // The destination rectangle, clipped to the surface.
    const int64_t x0 = std::max<int64_t>(xDest, 0);
    // The sum is taken in 64 bits so that a far-off xDest cannot overflow. With xDest = -10,
    // destWidth = 30 and a surface 100 wide, x0 is 0 and x1 is 20.
    const int64_t x1 = std::min<int64_t>(int64_t{xDest} + destWidth, m_width);
    const int64_t y0 = std::max<int64_t>(yDest, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{yDest} + destHeight, m_height);
    if (x0 >= x1 || y0 >= y1)
        return;

    const size_t stride = static_cast<size_t>(srcStride);
    // Source row of the picture row sy (counted from the top): the rows are stored bottom first.
    const auto sourceRow = [&](int64_t sy) { return bits + static_cast<size_t>(srcHeight - 1 - sy) * stride; };

    if (destWidth == srcWidth && destHeight == srcHeight) {
        const size_t bytes = static_cast<size_t>(x1 - x0) * 3;
        // Skips the source columns cut off at the left edge: xDest = -10 gives x0 = 0 and an
        // offset of 30 bytes.
        const size_t srcOffset = static_cast<size_t>(x0 - xDest) * 3;
        for (int64_t y = y0; y < y1; ++y)
            std::memcpy(m_pixels.data() + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x0) * 3,
                        sourceRow(y - yDest) + srcOffset, bytes);
        return;
    }

    // The source offset of each visible column is worked out once and reused for every row, which
    // saves a division per pixel.
    std::vector<size_t> columnOffset(static_cast<size_t>(x1 - x0));
    for (int64_t x = x0; x < x1; ++x)
        columnOffset[static_cast<size_t>(x - x0)] =
            static_cast<size_t>(NearestSource(x - xDest, destWidth, srcWidth)) * 3;
    for (int64_t y = y0; y < y1; ++y) {
        // Measured from yDest and not from the clipped y0, so cutting off the top neither shifts
        // nor rescales the rest.
        const uint8_t* src = sourceRow(NearestSource(y - yDest, destHeight, srcHeight));
        uint8_t* dst = m_pixels.data() + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x0) * 3;
        for (const size_t offset : columnOffset) {
            dst[0] = src[offset];
            dst[1] = src[offset + 1];
            dst[2] = src[offset + 2];
            dst += 3;
        }
    }
}

void MemorySurface::FrameRect(const RECT& rc, GdiColor brush)
{
    if (rc.right <= rc.left || rc.bottom <= rc.top || m_pixels.empty())
        return;
    FillSpan(rc.left, rc.right, rc.top, brush);
    FillSpan(rc.left, rc.right, rc.bottom - 1, brush);
    // Limiting the rows first keeps the cost to one surface height, however tall the rectangle is.
    // The corners are written twice with the same colour.
    const int from = std::max(rc.top, 0);
    const int to = std::min(rc.bottom, m_height);
    for (int y = from; y < to; ++y) {
        SetPixel(rc.left, y, brush);
        SetPixel(rc.right - 1, y, brush);
    }
}

void MemorySurface::SelectPen(int width, GdiColor color)
{
    // Only PenWidth() reads the width back; Arc and LineTo use the colour alone.
    m_penWidth = width;
    m_penColor = color;
}

void MemorySurface::SelectFont(const GdiFont& font)
{
    // No Qt font is made here, so a font can be selected before a QGuiApplication exists.
    m_font = font;
}

QFont MemorySurface::TextFont()
{
    for (const auto& [made, qfont] : m_fonts)
        if (made == m_font)
            return qfont;
    constexpr size_t kKeep = 8;
    // Drops the font made first, not the one used least recently. Entries are appended at the
    // back, so the front is the oldest.
    if (m_fonts.size() == kKeep)
        m_fonts.erase(m_fonts.begin());
    m_fonts.emplace_back(m_font, MakeCellFont(m_font));
    return m_fonts.back().second;
}

void MemorySurface::TextOut(int x, int y, std::string_view utf8)
{
    // The cast also fails for a plain QCoreApplication. It has to come before TextFont, since Qt
    // fonts need the GUI application.
    if (m_pixels.empty() || utf8.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const QFont font = TextFont();
    QImage image = Wrap();
    const QFontMetrics metrics(font, &image);
    const int64_t advance = metrics.horizontalAdvance(text);
    const int64_t cell = metrics.ascent() + metrics.descent();

    // Glyphs may reach a little beyond their cell; anything farther off cannot touch the
    // surface, and leaving it out keeps huge coordinates away from the painter.
    const int64_t margin = cell + 16;
    // With a cell of 15 the margin is 31: text at x = -200 with an advance of 100 ends at -100,
    // and -100 + 31 <= 0, so it is skipped.
    if (int64_t{x} - margin >= m_width || int64_t{x} + advance + margin <= 0 || int64_t{y} - margin >= m_height ||
        int64_t{y} + cell + margin <= 0)
        return;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (!m_bkTransparent)
        painter.fillRect(QRect(x, y, static_cast<int>(advance), static_cast<int>(cell)), ToQColor(m_bkColor));
    painter.setFont(font);
    painter.setPen(ToQColor(m_textColor));
    // drawText takes the baseline while y is the top of the cell, hence the ascent: y = 20 with an
    // ascent of 12 puts the baseline at 32.
    painter.drawText(QPoint(x, y + metrics.ascent()), text);
}

void MemorySurface::Arc(int left, int top, int right, int bottom, int /*xStart*/, int /*yStart*/, int /*xEnd*/,
                        int /*yEnd*/)
{
    const GdiColor color = m_penColor;
    // The outline can report a pixel more than once, which does no harm because SetPixel simply
    // overwrites.
    gdi::RasterEllipse(left, top, right, bottom, m_width, m_height,
                       [&](int px, int py) { SetPixel(px, py, color); });
}

void MemorySurface::LineTo(int x, int y)
{
    const GdiColor color = m_penColor;
    gdi::RasterLine(m_current.x, m_current.y, x, y, m_width, m_height,
                    [&](int px, int py) { SetPixel(px, py, color); });
    // Moves even when nothing was drawn. After MoveTo(0, 0), LineTo(3, 0) plots columns 0 to 2,
    // and a following LineTo(3, 3) starts with the pixel left out at (3, 0).
    m_current = {x, y};
}
