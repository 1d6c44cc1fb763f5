// Conversion of the cameras' YUV pictures to the program's 24-bit blue, green, red rows, in one
// pass and straight into the picture layout the caller wants (bottom-up for the hand-off,
// top-down for recordings): planar 4:2:0 "I420", as JPEG decoders and most video decoders give
// it, semi-planar 4:2:0 "NV12", and packed 4:2:2 "YUY2", as USB cameras send raw pictures.
//
// The result equals GStreamer's videoconvert with its default settings, byte for byte: an I420
// chroma sample serves its 2 x 2 pixels as it is; 4:2:2 chroma is brought to full width
// linearly by its siting, and NV12's across and then down, each step rounded as videoconvert
// rounds it; the matrix is applied in videoconvert's 16-bit fixed point (which leaves the luma
// offset of studio range in place, as videoconvert does). 16-byte vectors do the arithmetic
// where the processor has them; the results do not depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_format.h"   // BgrTarget

// Where 4:2:2 chroma samples sit across the picture: between two pixels, or on the even pixels
// (MPEG-2 siting, that of most USB cameras' YUYV).
enum class ChromaSiting { Centred, CositedAcross };

// The YUV-to-RGB matrix in the converter's fixed point: the luma factor and the four chroma
// factors, in 1/256, as videoconvert rounds them.
struct YuvMatrix {
    int16_t y = 256;
    int16_t vToR = 0;
    int16_t uToG = 0;
    int16_t vToG = 0;
    int16_t uToB = 0;
};

// The matrix for the stream's luma weights kr and kb (0.299 and 0.114 for BT.601, 0.2126 and
// 0.0722 for BT.709) and its range: full (0..255, as JPEG) or studio (16..235 luma).
YuvMatrix MakeYuvMatrix(double kr, double kb, bool fullRange);

// width and height must be even and positive; strides are in bytes.
void I420ToBgr(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, ptrdiff_t uStride, const uint8_t* v,
               ptrdiff_t vStride, int width, int height, const YuvMatrix& matrix, BgrTarget target);
void Yuy2ToBgr(const uint8_t* src, ptrdiff_t stride, int width, int height, ChromaSiting siting,
               const YuvMatrix& matrix, BgrTarget target);
// NV12 (a luma plane and one plane of interleaved U V), whose chroma videoconvert blends both
// ways: across as 4:2:2's by the siting, then down, 3:1 and 1:3 between two chroma rows, the
// first and last picture rows taking their own.
void Nv12ToBgr(const uint8_t* y, ptrdiff_t yStride, const uint8_t* uv, ptrdiff_t uvStride, int width, int height,
               ChromaSiting siting, const YuvMatrix& matrix, BgrTarget target);
