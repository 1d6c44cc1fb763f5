#include "demo_scene.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Position along a back-and-forth path: 0 .. span and back in `period` frames.
int Bounce(uint64_t n, int period, int span)
{
    const int half = period / 2;
    const int t = static_cast<int>(n % static_cast<uint64_t>(period));
    const int along = t <= half ? t : period - t;
    return static_cast<int>(static_cast<int64_t>(along) * span / half);
}

struct Rgb {
    uint8_t r, g, b;
};

// A colour as the bytes of one pixel in the rows' channel order.
struct Pixel {
    uint8_t first, second, third;
};

Pixel InOrder(Rgb c, DemoChannels channels)
{
    return channels == DemoChannels::Rgb ? Pixel{c.r, c.g, c.b} : Pixel{c.b, c.g, c.r};
}

void Put(uint8_t* row, int x, Pixel p)
{
    row[3 * x] = p.first;
    row[3 * x + 1] = p.second;
    row[3 * x + 2] = p.third;
}

// Background: large tiles in two shades with a fine fixed grain, never changing.
Rgb Background(int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const int grain = static_cast<int>(h & 15u);
    const int tile = ((x / 24) + (y / 24)) & 1;
    const int v = 88 + tile * 34 + grain;
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v + 6), static_cast<uint8_t>(v - 14)};
}

void FillEllipse(uint8_t* dst, size_t stride, int width, int height, int cx, int cy, int rx, int ry, Pixel c)
{
    if (rx <= 0 || ry <= 0)
        return;
    const int64_t rx2 = int64_t{rx} * rx, ry2 = int64_t{ry} * ry, r2 = rx2 * ry2;
    for (int y = std::max(0, cy - ry); y <= std::min(height - 1, cy + ry); ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * stride;
        const int64_t dy = y - cy;
        for (int x = std::max(0, cx - rx); x <= std::min(width - 1, cx + rx); ++x) {
            const int64_t dx = x - cx;
            if (dx * dx * ry2 + dy * dy * rx2 <= r2)
                Put(row, x, c);
        }
    }
}

void FillRect(uint8_t* dst, size_t stride, int width, int height, int left, int top, int w, int h, Pixel c)
{
    for (int y = std::max(0, top); y < std::min(height, top + h); ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * stride;
        for (int x = std::max(0, left); x < std::min(width, left + w); ++x)
            Put(row, x, c);
    }
}

bool ValidSize(int width, int height)
{
    return width >= kDemoMinSize && height >= kDemoMinSize && width <= kDemoMaxSize && height <= kDemoMaxSize;
}

// One moving object of a frame: an ellipse (centre and radii) or a box (corner and size).
struct Shape {
    bool ellipse;
    int x, y, w, h;
    Rgb colour;
};

struct Box {
    int left, top, right, bottom;   // right and bottom exclusive; empty when left >= right
};

// The three moving objects of frame n.
std::array<Shape, 3> Shapes(uint64_t n, int width, int height)
{
    // A slow skin-coloured face-like ellipse crossing the picture in 8 s and back.
    const int faceRx = std::max(2, width * 8 / 100), faceRy = std::max(2, height * 14 / 100);
    const int faceX = faceRx + Bounce(n, 240, width - 2 * faceRx - 1);
    // A dark blue box bouncing diagonally at a medium pace.
    const int boxW = std::max(2, width * 12 / 100), boxH = std::max(2, height * 12 / 100);
    // A small bright green ball running up and down fast near the right edge.
    const int ballR = std::max(2, std::min(width, height) * 4 / 100);
    return {{{true, faceX, height * 45 / 100, faceRx, faceRy, {kDemoSkinRgb[0], kDemoSkinRgb[1], kDemoSkinRgb[2]}},
             {false, Bounce(n, 96, width - boxW), Bounce(n + 20, 140, height - boxH), boxW, boxH, {30, 40, 150}},
             {true, width * 82 / 100, ballR + Bounce(n, 36, height - 2 * ballR - 1), ballR, ballR, {60, 220, 70}}}};
}

// Every pixel a shape may draw, within the picture.
Box BoundsOf(const Shape& s, int width, int height)
{
    Box b = s.ellipse ? Box{s.x - s.w, s.y - s.h, s.x + s.w + 1, s.y + s.h + 1} : Box{s.x, s.y, s.x + s.w, s.y + s.h};
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, width);
    b.bottom = std::min(b.bottom, height);
    return b;
}

// The three moving objects of frame n, drawn over whatever the rows hold.
void DrawObjects(uint64_t n, int width, int height, uint8_t* dst, size_t stride, DemoChannels channels)
{
    for (const Shape& s : Shapes(n, width, height)) {
        if (s.ellipse)
            FillEllipse(dst, stride, width, height, s.x, s.y, s.w, s.h, InOrder(s.colour, channels));
        else
            FillRect(dst, stride, width, height, s.x, s.y, s.w, s.h, InOrder(s.colour, channels));
    }
}

void DrawBackground(int width, int height, uint8_t* dst, size_t stride, DemoChannels channels)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            Put(row, x, InOrder(Background(x, y), channels));
    }
}

}  // namespace

void RenderDemoFrameRgb(uint64_t n, int width, int height, uint8_t* dst, size_t stride)
{
    if (!ValidSize(width, height) || stride < 3u * static_cast<size_t>(width))
        return;
    DrawBackground(width, height, dst, stride, DemoChannels::Rgb);
    DrawObjects(n, width, height, dst, stride, DemoChannels::Rgb);
}

DemoSceneRenderer::DemoSceneRenderer(int width, int height, DemoChannels channels)
    : m_width(width), m_height(height), m_channels(channels)
{
    if (!ValidSize(width, height))
        return;
    const size_t row = 3u * static_cast<size_t>(width);
    m_background.resize(row * static_cast<size_t>(height));
    DrawBackground(width, height, m_background.data(), row, channels);
}

void DemoSceneRenderer::Render(uint64_t n, uint8_t* dst, size_t stride) const
{
    const size_t row = 3u * static_cast<size_t>(m_width);
    if (m_background.empty() || stride < row)
        return;
    if (stride == row) {
        std::memcpy(dst, m_background.data(), m_background.size());
    } else {
        for (int y = 0; y < m_height; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * stride, m_background.data() + static_cast<size_t>(y) * row, row);
    }
    DrawObjects(n, m_width, m_height, dst, stride, m_channels);
}

void DemoSceneRenderer::Update(uint64_t n, uint64_t held, uint8_t* dst, size_t stride) const
{
    const size_t row = 3u * static_cast<size_t>(m_width);
    if (m_background.empty() || stride < row)
        return;
    // Only where frame `held` drew its objects does it differ from the background.
    for (const Shape& s : Shapes(held, m_width, m_height)) {
        const Box b = BoundsOf(s, m_width, m_height);
        if (b.left >= b.right)
            continue;
        const size_t from = 3u * static_cast<size_t>(b.left), bytes = 3u * static_cast<size_t>(b.right - b.left);
        for (int y = b.top; y < b.bottom; ++y)
            std::memcpy(dst + static_cast<size_t>(y) * stride + from, m_background.data() + static_cast<size_t>(y) * row + from,
                        bytes);
    }
    DrawObjects(n, m_width, m_height, dst, stride, m_channels);
}

std::vector<uint8_t> RenderDemoFrameDib(uint64_t n, int width, int height)
{
    if (!ValidSize(width, height))
        return {};
    const size_t row = 3u * static_cast<size_t>(width);
    std::vector<uint8_t> rgb(row * static_cast<size_t>(height));
    RenderDemoFrameRgb(n, width, height, rgb.data(), row);
    std::vector<uint8_t> dib(rgb.size());
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgb.data() + static_cast<size_t>(y) * row;
        uint8_t* d = dib.data() + static_cast<size_t>(height - 1 - y) * row;
        for (size_t x = 0; x < row; x += 3) {
            d[x] = s[x + 2];
            d[x + 1] = s[x + 1];
            d[x + 2] = s[x];
        }
    }
    return dib;
}
