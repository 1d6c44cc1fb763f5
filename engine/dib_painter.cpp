#include "dib_painter.h"

void CDibPainter::Init(int height, int width)
{
    m_bmi = BITMAPINFO{};
    BITMAPINFOHEADER& h = m_bmi.bmiHeader;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = ((3u * static_cast<uint32_t>(width) + 3u) & ~3u) * static_cast<uint32_t>(height);
}

void CDibPainter::Stretch(DrawSurface* surface, int xDest, int yDest, double scale, int height,
                          int width, const uint8_t* bits) const
{
    if (!bits || !surface || width <= 0 || height <= 0)
        return;
    const int destWidth = static_cast<int>(width * scale);
    const int destHeight = static_cast<int>(height * scale);
    // Our pictures are packed at 3 x width bytes a row for every width, so the stride is
    // given as it is rather than padded to 4 as a device-independent bitmap would be.
    surface->StretchDIBits(xDest, yDest, destWidth, destHeight, width, height, bits, 3 * width);
}
