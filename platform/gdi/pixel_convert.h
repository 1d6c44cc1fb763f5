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
