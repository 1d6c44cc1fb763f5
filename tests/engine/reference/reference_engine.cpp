/*
 * Carries out one detection pass over plain byte pictures. PixelDifference compares the frame with
 * the background under the mask, and AverageBackground then renews the background. CellStage
 * reduces the difference to a grid of 0 and 1, LabelCells numbers the connected groups of ones
 * from 2 up, and BoxStage makes one object per label. TrackObjects shifts the background about to
 * find where each object came from. Both later steps index objects by label minus 2, so labelling
 * must come first.
 */
#include "reference_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace reference {

// The conversion told as its six cases, one after the other, each with its own formula: the
// largest channel (red before green before blue where two are equal) picks the side of the
// colour circle, whether the smallest equals the next channel round picks the half. Written
// apart from the engine's form so that a slip in one does not hide in the other.
void RgbToHsv(int a, int b, int c, int& h, int& s, int& v)
{
    const int red = a, green = b, blue = c;
    const int largest = std::max({red, green, blue});
    const int smallest = std::min({red, green, blue});
    const int spread = largest - smallest;
    v = largest;
    s = 0;
    if (largest > 0)
        s = spread * 255 / largest;

    // How far a channel lies below the largest, in 255ths of the spread (0 for a grey).
    auto below = [&](int channel) { return spread == 0 ? 0 : (largest - channel) * 255 / spread; };

    // For (200, 150, 120) the spread is 80 and green lies 50 * 255 / 80 = 159 below, so position
    // is 97 and h is 97 * 60 / 256 = 22. A grey takes the first case with position 256, hue 60.
    int position = 0;   // along the circle, 256 to every 60 degrees
    if (red == largest) {
        if (blue == smallest)
            position = 256 - below(green);    // red towards yellow
        else
            position = 1280 + below(blue);    // magenta towards red
    } else if (green == largest) {
        if (blue == smallest)
            position = 256 + below(red);      // yellow towards green
        else
            position = 768 - below(blue);     // green towards cyan
    } else {
        if (red == smallest)
            position = 768 + below(green);    // cyan towards blue
        else
            position = 1280 - below(red);     // blue towards magenta
    }
    h = position * 60 / 256;
    if (h >= 360)
        h -= 360;
}

int SkinValue(int red, int green, int blue)
{
    int hue = 0, saturation = 0, value = 0;
    RgbToHsv(red, green, blue, hue, saturation, value);
    // Hues 6 and 38 themselves still count. A grey has hue 60 and so falls outside.
    if (hue < 6 || hue > 38)
        return 0;
    return 255;
}

void PixelDifference(int method, const Picture& F, const Picture& B, const Picture& M, Picture& D)
{
    const size_t n = F.bytes.size();
    for (size_t p = 0; p < n; p += 3) {
        int Fb = F.bytes[p], Fg = F.bytes[p + 1], Fr = F.bytes[p + 2];
        int Bb = B.bytes[p], Bg = B.bytes[p + 1], Br = B.bytes[p + 2];
        if (method == 0) {
            int dR = std::abs(Fr - Br), dG = std::abs(Fg - Bg), dB = std::abs(Fb - Bb);
            int v = (int)((dR * 0.3 + dG * 0.59) + dB * 0.11);
            D.bytes[p] = D.bytes[p + 1] = D.bytes[p + 2] = (uint8_t)v;
        } else if (method == 1) {
            D.bytes[p + 2] = (uint8_t)std::abs(Fr - Br);
            D.bytes[p + 1] = (uint8_t)std::abs(Fg - Bg);
            D.bytes[p] = (uint8_t)std::abs(Fb - Bb);
        } else if (method == 2) {
            int v = SkinValue(Fr, Fg, Fb);
            D.bytes[p] = D.bytes[p + 1] = D.bytes[p + 2] = (uint8_t)v;
        } else if (method == 3) {
            int hB, hF, s, v;
            RgbToHsv(Br, Bg, Bb, hB, s, v);
            RgbToHsv(Fr, Fg, Fb, hF, s, v);
            int d = std::abs(hF - hB);
            // Hues lie on a circle, so the shorter way round counts: 350 against 10 differ by 340,
            // which becomes 20 and gives 20 * 255 / 180 = 28.
            if (d > 180) d = 360 - d;
            int val = d * 255 / 180;
            D.bytes[p] = D.bytes[p + 1] = D.bytes[p + 2] = (uint8_t)val;
        }
        // The mask's red byte multiplies modulo 256: 1 keeps a value, 2 turns 200 into 400 & 0xFF
        // = 144. With an unknown method the factor applies to what D already held, so its bytes
        // carry over from call to call.
        for (int k = 0; k < 3; ++k)
            D.bytes[p + k] = (uint8_t)((D.bytes[p + k] * M.bytes[p + 2]) & 0xFF);
    }
}

void AverageBackground(std::vector<Picture>& ring, int& index, const Picture& F, Picture& B)
{
    for (size_t i = 0; i < B.bytes.size(); ++i) {
        int sum = 0;
        for (int s = 0; s < 10; ++s) sum += ring[s].bytes[i];
        B.bytes[i] = (uint8_t)(sum / 10);
    }
    // Stored after the averaging, so this frame first counts in the next call's mean.
    ring[index].bytes = F.bytes;
    index = index == 9 ? 0 : index + 1;
}

int CellStage(const Picture& D, int L, int sensitivity, Grid& grid)
{
    int W = D.w, H = D.h, moving = 0;
    int T = (int)(sensitivity * 2.55);
    // When L divides W, the grid's last column starts at W and is left untouched: 320 / 8
    // classifies columns 0 to 39 of 41. Rows behave alike.
    for (int y0 = 0; y0 < H; y0 += L)
        for (int x0 = 0; x0 < W; x0 += L) {
            int x1 = x0 + L < W ? x0 + L : W, y1 = y0 + L < H ? y0 + L : H;
            long long S = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t* px = D.At(x, y);
                    S += px[0] + px[1] + px[2];
                }
            // Cells cut by the edge divide by the pixels they really have. A mean equal to T
            // counts as moving, so T = 0 marks every visited cell.
            long long mean = S / ((long long)(x1 - x0) * (y1 - y0) * 3);
            int& cell = grid.cells[size_t(y0 / L) * (W / L + 1) + x0 / L];
            if (mean < T) cell = 0;
            else { cell = 1; ++moving; }
        }
    return moving;
}

// Spreads label through the eight neighbours by rescanning the whole grid until a scan changes
// nothing. Cells labelled to the right or below are met in the same scan, those to the left or
// above in the next. The label must not be 1, or visits would go on counting as changes.
void FloodFill(Grid& g, int x, int y, int label)
{
    g.At(x, y) = label;
    for (;;) {
        int changes = 0;
        for (int i = 0; i < g.rows; ++i)
            for (int j = 0; j < g.cols; ++j) {
                if (g.At(j, i) != label) continue;
                auto visit = [&](int nj, int ni) {
                    if (nj < 0 || nj >= g.cols || ni < 0 || ni >= g.rows) return;
                    if (g.At(nj, ni) == 1) { g.At(nj, ni) = label; ++changes; }
                };
                if (i > 0) { visit(j + 1, i - 1); visit(j, i - 1); visit(j - 1, i - 1); }
                if (i < g.rows - 1) { visit(j - 1, i + 1); visit(j, i + 1); visit(j + 1, i + 1); }
                visit(j + 1, i);
                visit(j - 1, i);
            }
        if (changes == 0) break;
    }
}

// Numbers the groups in row order of their first cell and returns one past the last label, 2 when
// nothing moves. Labels start at 2 because 0 and 1 already stand for still and moving.
int LabelCells(Grid& g)
{
    int label = 2;
    for (int i = 0; i < g.rows; ++i)
        for (int j = 0; j < g.cols; ++j)
            if (g.At(j, i) == 1) { FloodFill(g, j, i, label); ++label; }
    return label;
}

std::vector<DetectedObject> BoxStage(const Grid& grid, int W, int H, int L, int labelEnd)
{
    std::vector<DetectedObject> objects(size_t(labelEnd - 2), DetectedObject{});
    for (int k = 2; k < labelEnd; ++k) {
        int left = 2000, top = 2000, right = 0, bottom = 0, count = 0;
        for (int r = 0; r <= H / L; ++r)
            for (int c = 0; c <= W / L; ++c)
                if (grid.cells[size_t(r) * (W / L + 1) + c] == k) {
                    // With L = 8, a lone cell at column 3, row 2 gives left 24, top 16, right 33,
                    // bottom 25, the far edges one past the cell's end, and the centre (28, 20).
                    if (top >= r * L) top = r * L;
                    if (bottom <= (r + 1) * L + 1) bottom = (r + 1) * L + 1;
                    if (left >= c * L) left = c * L;
                    if (right <= (c + 1) * L + 1) right = (c + 1) * L + 1;
                    ++count;
                }
        DetectedObject& o = objects[size_t(k - 2)];
        o.rcBox = {left, top, right, bottom};
        o.nCells = count;
        o.ptCenter = {(left + right) / 2, (top + bottom) / 2};
    }
    return objects;
}

void ShiftedDifference(const Picture& A, const Picture& Bk, const Grid& grid, int L, int dx, int dy, Picture& work)
{
    int W = A.w, H = A.h;
    std::memset(work.bytes.data(), 0, work.bytes.size());
    // Keeps x - dx inside Bk: with W = 320 and dx = -3, x ends at 316 and reads column 319. Pixels
    // without a counterpart stay 0 and add nothing to the sums.
    int xs = dx > 0 ? dx : 0, xe = W + dx < W ? W + dx : W;
    int ys = dy > 0 ? dy : 0, ye = H + dy < H ? H + dy : H;
    for (int y = ys; y < ye; ++y)
        for (int x = xs; x < xe; ++x) {
            if (grid.cells[size_t(y / L) * (W / L + 1) + x / L] == 0) continue;
            for (int ch = 0; ch < 3; ++ch)
                work.At(x, y)[ch] = (uint8_t)std::abs(A.At(x, y)[ch] - Bk.At(x - dx, y - dy)[ch]);
        }
}

void TrackObjects(const Picture& A, const Picture& Bk, const Grid& grid, int L, int rangeX, int rangeY,
                  std::vector<DetectedObject>& objects, Picture& work)
{
    int W = A.w, H = A.h, n = (int)objects.size();
    std::vector<long long> sums(size_t(n), 0);
    work = Picture(W, H);
    for (auto& o : objects) o.nBestSum = 1000000;
    for (int dy = -rangeY; dy <= rangeY; ++dy)
        for (int dx = -rangeX; dx <= rangeX; ++dx) {
            ShiftedDifference(A, Bk, grid, L, dx, dy, work);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int k = grid.cells[size_t(y / L) * (W / L + 1) + x / L];
                    if (k == 0) continue;
                    const uint8_t* px = work.At(x, y);
                    sums[size_t(k - 2)] += px[0] + px[1] + px[2];
                }
            for (int k = 0; k < n; ++k) {
                // Strictly less, so of equal sums the first shift wins, lowest dy and then lowest
                // dx. From here ptCenter holds the shift instead of the box's centre.
                if (sums[size_t(k)] < objects[size_t(k)].nBestSum) {
                    objects[size_t(k)].ptCenter = {dx, dy};
                    objects[size_t(k)].nBestSum = (int32_t)sums[size_t(k)];
                }
                sums[size_t(k)] = 0;
            }
        }
    for (auto& o : objects) {
        int sx = o.ptCenter.x, sy = o.ptCenter.y;
        // A pixel at x was compared with the background at x - dx, so the earlier place is the box
        // minus the shift: {24, 16, 33, 25} with shift (2, -1) gives {22, 17, 31, 26}.
        o.rcTrace = {o.rcBox.left - sx, o.rcBox.top - sy, o.rcBox.right - sx, o.rcBox.bottom - sy};
        if (o.rcTrace.left < 0) o.rcTrace.left = 0;
        if (o.rcTrace.top < 0) o.rcTrace.top = 0;
        if (o.rcTrace.right > W) o.rcTrace.right = W;
        if (o.rcTrace.bottom > H) o.rcTrace.bottom = H;
    }
}

}  // namespace reference
