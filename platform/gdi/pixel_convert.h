// Conversion of 24-bit pictures (blue, green, red bytes) to the 32-bit layout of the window's
// backing store (QImage::Format_RGB32: one 0xFFRRGGBB word a pixel), so that painting the
// picture is a plain copy instead of Qt's general conversion.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of `width` pixels, the straightforward way, one pixel at a time.
void BgrRowToXrgbScalar(const uint8_t* src, uint32_t* dst, int width);

// The same with 16-byte shuffles, 16 pixels at a time and the rest one by one; true when this
// processor has the shuffle (SSSE3), false (and nothing written) when it has not.
bool BgrRowToXrgbVector(const uint8_t* src, uint32_t* dst, int width);

// Rows top to bottom, `srcStride` and `dstStride` bytes apart, by the vector form where the
// processor has it.
void BgrToXrgb(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height);

// Darkens 32-bit pixels (0xFFRRGGBB) in place as a painter's fill with black of opacity alpha
// (0..255) over them does: each channel c becomes c * (255 - alpha) / 255, rounded to nearest,
// the fourth byte stays 0xFF. One pass on the calling thread.
void DimXrgb(uint8_t* bits, size_t stride, int width, int height, int alpha);
