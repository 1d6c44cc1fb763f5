// Conversion of the program's 24-bit blue, green, red pictures to planar 4:2:0 "I420" for the
// encoders of recordings (Motion JPEG and H.264 take I420).
//
// The result equals GStreamer's videoconvert with its default settings for studio-range
// output, byte for byte: the RGB-to-YUV matrix in videoconvert's fixed point (1/256, the
// offsets included, truncated), then each 2 x 2 block's chroma as the rounded-up mean of the
// two rows down, then of the two columns across (videoconvert does so for centred and for
// MPEG-2 sited chroma alike).
#pragma once

#include <cstddef>
#include <cstdint>

// The matrix rows for Y, U and V: factors of red, green and blue, and the offset, in 1/256.
struct RgbToYuvMatrix {
    int32_t factor[3][3] = {};
    int32_t offset[3] = {};
};

// The matrix for luma weights kr and kb into studio range (16..235 luma, 16..240 chroma), as
// videoconvert computes and rounds it.
RgbToYuvMatrix MakeRgbToYuvMatrix(double kr, double kb);

struct I420Planes {
    uint8_t* y = nullptr;
    ptrdiff_t yStride = 0;
    uint8_t* u = nullptr;
    ptrdiff_t uStride = 0;
    uint8_t* v = nullptr;
    ptrdiff_t vStride = 0;
};

// Top-down BGR rows, `stride` bytes apart, of an even width and height into the planes.
void BgrToI420(const uint8_t* bgr, ptrdiff_t stride, int width, int height, const RgbToYuvMatrix& matrix,
               const I420Planes& out);
