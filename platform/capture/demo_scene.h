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

// Frame n in the program's picture layout: bottom-up rows of exactly 3 x width bytes, blue,
// green, red; the bytes the frame callback receives for frame n. Empty for invalid sizes.
std::vector<uint8_t> RenderDemoFrameDib(uint64_t n, int width, int height);

// The skin colour of the slow object, red, green, blue.
inline constexpr uint8_t kDemoSkinRgb[3] = {200, 150, 120};
