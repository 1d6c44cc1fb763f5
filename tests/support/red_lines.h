// Finding the red object frames in an event picture after JPEG, whose colour subsampling
// smears a line one pixel wide over its neighbours.
#pragma once

#include <QColor>
#include <QImage>

// Pixels of thin red lines: red stands out of the pixel, and not of the pixels three rows above
// and below (as it would in a red or skin-coloured area).
inline int ThinRedLinePixels(const QImage& image)
{
    auto red = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.red() > c.green() + 50 && c.red() > c.blue() + 50;
    };
    int n = 0;
    for (int y = 3; y + 3 < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += red(x, y) && !red(x, y - 3) && !red(x, y + 3);
    return n;
}
