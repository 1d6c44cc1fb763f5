// The fixtures: a crop of OpenCV's street scene with two people walking (person.jpg, vtest.avi
// frame 44) and one of foliage in the wind (foliage.jpg, tree.avi frame 59), pasted onto a
// grey picture as the program keeps its pictures (bottom row first, BGR).
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "object_detector.h"

namespace fixture_pictures {

inline QImage Load(const std::string& name)
{
    return QImage(QString::fromStdString(std::string(SUVANE_TEST_SOURCE_DIR) + "/tests/confirm/fixtures/" + name))
        .convertToFormat(QImage::Format_RGB888);
}

// A width x height grey picture with the fixture at (x, y), top-down RGB rows stride apart.
inline void PasteRgb(const QImage& crop, int x, int y, int width, int height, uint8_t* rgb, size_t stride)
{
    for (int row = 0; row < height; ++row)
        std::fill(rgb + row * stride, rgb + row * stride + size_t(width) * 3, uint8_t{128});
    for (int row = 0; row < crop.height(); ++row)
        for (int col = 0; col < crop.width(); ++col) {
            if (y + row < 0 || y + row >= height || x + col < 0 || x + col >= width)
                continue;
            const uint8_t* p = crop.constScanLine(row) + col * 3;
            uint8_t* q = rgb + size_t(y + row) * stride + size_t(x + col) * 3;
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        }
}

// The same as the program keeps it: BGR, bottom row first.
inline std::vector<uint8_t> PasteDib(const QImage& crop, int x, int y, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3), dib(rgb.size());
    PasteRgb(crop, x, y, width, height, rgb.data(), size_t(width) * 3);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const uint8_t* p = &rgb[(size_t(row) * width + col) * 3];
            uint8_t* q = &dib[(size_t(height - 1 - row) * width + col) * 3];
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    return dib;
}

}  // namespace fixture_pictures
