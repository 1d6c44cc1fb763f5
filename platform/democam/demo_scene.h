// The demo camera's scene: a still textured background and three objects moving at different
// speeds, one of them skin-coloured (RGB 200, 150, 120). Frame n is a pure function of n and
// the size, computed in integers only, so a test or a replay tool renders exactly the frame
// the demo camera streamed. Free of GStreamer and Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kDemoDefaultWidth = 320;
inline constexpr int kDemoDefaultHeight = 240;
inline constexpr int kDemoFramesPerSecond = 15;
inline constexpr int kDemoMinSize = 16;       // smallest width and height the scene is drawn at
inline constexpr int kDemoMaxSize = 4096;     // largest

// Frame n, top-down rows of RGB bytes, `stride` bytes apart (stride >= 3 x width), as a
// camera delivers it. Sizes outside kDemoMinSize..kDemoMaxSize draw nothing.
void RenderDemoFrameRgb(uint64_t n, int width, int height, uint8_t* dst, size_t stride);

enum class DemoChannels { Rgb, Bgr };

// The scene at one size with its still background drawn once: frame n is the background copied
// and the objects drawn over it, the very bytes RenderDemoFrameRgb gives (red and blue swapped
// for Bgr). What the demo camera streams from, so a frame costs a copy, not a hash per pixel.
class DemoSceneRenderer {
public:
    DemoSceneRenderer(int width, int height, DemoChannels channels);

    // False for sizes outside kDemoMinSize..kDemoMaxSize, which draw nothing.
    bool Valid() const { return !m_background.empty(); }
    // Frame n, top-down rows `stride` bytes apart (stride >= 3 x width; the padding untouched).
    void Render(uint64_t n, uint8_t* dst, size_t stride) const;
    // The same where dst holds frame `held` as Render gave it: only the places where the
    // objects of either frame are drawn are written, a small part of the picture.
    void Update(uint64_t n, uint64_t held, uint8_t* dst, size_t stride) const;

private:
    int m_width, m_height;
    DemoChannels m_channels;
    std::vector<uint8_t> m_background;      // packed rows of 3 x width bytes
};

// Frame n in the program's picture layout: bottom-up rows of exactly 3 x width bytes, blue,
// green, red; the bytes the frame callback receives for frame n. Empty for invalid sizes.
std::vector<uint8_t> RenderDemoFrameDib(uint64_t n, int width, int height);

// The skin colour of the slow object, red, green, blue.
inline constexpr uint8_t kDemoSkinRgb[3] = {200, 150, 120};
