#include "raster.h"

#include <algorithm>
#include <utility>

namespace gdi {

void RasterLine(int x0, int y0, int x1, int y1, int width, int height, const PlotFn& plot)
{
    if (width <= 0 || height <= 0)
        return;
    const int64_t dx = int64_t{x1} - x0;
    const int64_t dy = int64_t{y1} - y0;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0)
        return;

    // Walk the longer ("major") axis; the shorter one follows by rounding.
    const bool xMajor = adx >= ady;
    const int64_t steps = xMajor ? adx : ady;            // pixels 0 .. steps - 1; the end is not drawn
    const int64_t minorRun = xMajor ? ady : adx;
    const int64_t major0 = xMajor ? x0 : y0;
    const int64_t minor0 = xMajor ? y0 : x0;
    const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t majorLimit = xMajor ? width : height;
    const int64_t minorLimit = xMajor ? height : width;

    // Only the steps whose major coordinate lies on the surface are visited, so a line of any
    // length costs at most one surface edge of work.
    int64_t first = majorStep > 0 ? -major0 : major0 - (majorLimit - 1);
    int64_t last = majorStep > 0 ? majorLimit - 1 - major0 : major0;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, steps - 1);

    for (int64_t i = first; i <= last; ++i) {
        // minor offset = round(i * minorRun / steps), a half rounded away from the start.
        const __int128 num = static_cast<__int128>(2) * i * minorRun + steps;
        const int64_t offset = static_cast<int64_t>(num / (static_cast<__int128>(2) * steps));
        const int64_t minor = minor0 + minorStep * offset;
        if (minor < 0 || minor >= minorLimit)
            continue;
        const int64_t major = major0 + majorStep * i;
        if (xMajor)
            plot(static_cast<int>(major), static_cast<int>(minor));
        else
            plot(static_cast<int>(minor), static_cast<int>(major));
    }
}

void RasterEllipse(int left, int top, int right, int bottom, int width, int height,
                   const PlotFn& plot)
{
    int64_t l = left, r = right, t = top, b = bottom;
    if (r < l)
        std::swap(l, r);
    if (b < t)
        std::swap(t, b);
    const int64_t w = r - l;
    const int64_t h = b - t;
    if (w == 0 || h == 0 || w > kMaxEllipseBox || h > kMaxEllipseBox)
        return;
    if (width <= 0 || height <= 0 || r <= 0 || l >= width || b <= 0 || t >= height)
        return;

    // Doubled coordinates about the centre of the box: pixel column x is U = 2x - (2l + A),
    // row y is V = 2y - (2t + B), so the extreme pixels lie at U = +-A and V = +-B and the
    // curve is F(U, V) = B^2 U^2 + A^2 V^2 - A^2 B^2 = 0. U always has the parity of A and V
    // that of B; a midpoint between two candidates is one step of 1 away.
    const int64_t A = w - 1;
    const int64_t B = h - 1;
    const int64_t AA = A * A;
    const int64_t BB = B * B;
    const auto F = [&](int64_t U, int64_t V) { return BB * U * U + AA * V * V - AA * BB; };
    const auto put = [&](int64_t U, int64_t V) {
        for (const int64_t u : {U, -U}) {
            for (const int64_t v : {V, -V}) {
                const int64_t x = l + (A + u) / 2;
                const int64_t y = t + (B + v) / 2;
                if (x >= 0 && x < width && y >= 0 && y < height)
                    plot(static_cast<int>(x), static_cast<int>(y));
            }
        }
    };
    const int64_t U0 = A % 2;
    const int64_t V0 = B % 2;

    // Every column: the smallest V whose midpoint above, V + 1, is on or outside the curve.
    // That V only falls as U grows, so one walk serves the whole quadrant.
    int64_t V = B;
    for (int64_t U = U0; U <= A; U += 2) {
        while (V - 2 >= V0 && F(U, V - 1) >= 0)
            V -= 2;
        put(U, V);
    }
    // Every row, the same way with the axes exchanged.
    int64_t U = A;
    for (int64_t Vr = V0; Vr <= B; Vr += 2) {
        while (U - 2 >= U0 && F(U - 1, Vr) >= 0)
            U -= 2;
        put(U, Vr);
    }
}

}  // namespace gdi
