/*
 * Turns packed 24-bit BGR pictures into planar I420: one luma byte per pixel and one U and one V
 * byte per 2 x 2 block. MakeRgbToYuvMatrix derives integer factors in 1/256 steps from two luma
 * weights; BgrToI420 takes such a matrix and walks the picture two rows at a time. Each row pair
 * goes through the SSSE3 path when processor and matrix allow it, else through the scalar one,
 * which also finishes the columns left over by the vector loop. Both paths must round alike, or
 * the result would depend on the machine and the width.
 */
#include "bgr_to_i420.h"

#include <immintrin.h>

#include <cmath>

#include "cpu_features.h"

namespace {

// One pixel's Y, U or V by the matrix row, before the 2 x 2 chroma means.
inline int Apply(const RgbToYuvMatrix& m, int row, int b, int g, int r)
{
    return (m.factor[row][0] * r + m.factor[row][1] * g + m.factor[row][2] * b + m.offset[row]) >> 8;
}

// Rounds halves up, as _mm_avg_epu8 and _mm_avg_epu16 do, so the scalar chroma equals the vector
// chroma.
inline int Mean(int a, int b)
{
    return (a + b + 1) >> 1;
}

// Columns [from, width) of a row pair (width even, from even), one pixel at a time.
void RowPairScalar(const uint8_t* top, const uint8_t* bottom, int width, int from, const RgbToYuvMatrix& m,
                   uint8_t* yTop, uint8_t* yBottom, uint8_t* u, uint8_t* v)
{
    const uint8_t* const rows[2] = {top, bottom};
    uint8_t* const lumas[2] = {yTop, yBottom};
    uint8_t* const planes[2] = {u, v};
    for (int x = from; x < width; x += 2) {
        int chroma[2][2][2];   // [row][pixel][u or v]
        for (int row = 0; row < 2; ++row) {
            const uint8_t* p = rows[row] + 3 * x;
            uint8_t* luma = lumas[row];
            for (int i = 0; i < 2; ++i) {
                const int b = p[3 * i], g = p[3 * i + 1], r = p[3 * i + 2];
                luma[x + i] = static_cast<uint8_t>(Apply(m, 0, b, g, r));
                // Keeps the low byte, like the cast on luma; it changes nothing for a matrix that
                // passes Fits16, whose results lie in 0..255.
                chroma[row][i][0] = Apply(m, 1, b, g, r) & 0xff;
                chroma[row][i][1] = Apply(m, 2, b, g, r) & 0xff;
            }
        }
        // The order, down and then across, matters because each mean rounds up. With 0 over 1 on
        // the left and 0 over 3 on the right, down first gives 1 and 2, hence 2; across first
        // would give 0 and 2, hence 1.
        for (int c = 0; c < 2; ++c) {
            planes[c][x / 2] = static_cast<uint8_t>(
                Mean(Mean(chroma[0][0][c], chroma[1][0][c]), Mean(chroma[0][1][c], chroma[1][1][c])));
        }
    }
}

// Shuffle masks that gather the blue, green and red bytes of 16 pixels from three 16-byte blocks.
struct GatherMasks {
    alignas(16) uint8_t mask[3][3][16];   // [input block][channel][pixel]
    GatherMasks()
    {
        for (int block = 0; block < 3; ++block)
            for (int channel = 0; channel < 3; ++channel)
                for (int i = 0; i < 16; ++i) {
                    const int at = 3 * i + channel;
                    // A mask byte with its top bit set makes the shuffle write zero, so the three
                    // blocks' results can be joined by OR. Green of pixel 5 is byte 16 of the row:
                    // block 1 takes its byte 0, blocks 0 and 2 give zero.
                    mask[block][channel][i] = at / 16 == block ? static_cast<uint8_t>(at % 16) : 0x80;
                }
    }
};

// The matrix's factors and offsets as 16-bit lanes; the sums wrap at 16 bits, which is exact
// because every true sum lies in 0..65535 (BgrToI420 checks the matrix with Fits16 first).
struct Lanes {
    __m128i factor[3][3];
    __m128i offset[3];
};

// A negative factor may wrap a partial sum, but the total comes out right: 255 * -38 is held as
// 55846, and adding 32768 wraps to 23078, the true sum. The shift must be the logical one, since
// sums above 32767 would count as negative in an arithmetic shift.
__attribute__((target("ssse3"))) inline __m128i Row16(const Lanes& k, int row, __m128i b, __m128i g, __m128i r)
{
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r, k.factor[row][0]), _mm_mullo_epi16(g, k.factor[row][1]));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, k.factor[row][2]));
    return _mm_srli_epi16(_mm_add_epi16(sum, k.offset[row]), 8);
}

// The target attribute allows SSSE3 instructions in this function alone, so it may be called only
// after HasSsse3 has said yes.
__attribute__((target("ssse3"))) void RowPairSsse3(const uint8_t* top, const uint8_t* bottom, int width,
                                                   const RgbToYuvMatrix& m, uint8_t* yTop, uint8_t* yBottom,
                                                   uint8_t* u, uint8_t* v)
{
    static const GatherMasks masks;
    Lanes k;
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c)
            k.factor[row][c] = _mm_set1_epi16(static_cast<int16_t>(m.factor[row][c]));
        // An offset of 32768 does not fit int16_t; going through uint16_t keeps its bit pattern,
        // which is all the wrapping sums need.
        k.offset[row] = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(m.offset[row])));
    }
    const __m128i zero = _mm_setzero_si128(), lowBytes = _mm_set1_epi16(0x00ff);
    const uint8_t* const rows[2] = {top, bottom};
    uint8_t* const lumas[2] = {yTop, yBottom};
    uint8_t* const planes[2] = {u, v};
    int x = 0;
    // Each step reads exactly 48 bytes per row, so nothing past the width is touched. A width of
    // 38 takes two steps and leaves columns 32 to 37 to RowPairScalar; x stays even, as that
    // function requires.
    for (; x + 16 <= width; x += 16) {
        __m128i chroma[2][2];   // [row][u or v]: 16 samples
        for (int row = 0; row < 2; ++row) {
            const uint8_t* p = rows[row] + 3 * x;
            __m128i block[3];
            for (int i = 0; i < 3; ++i)
                block[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            __m128i channel[3];
            for (int c = 0; c < 3; ++c) {
                __m128i gathered = _mm_shuffle_epi8(block[0], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[0][c])));
                gathered = _mm_or_si128(gathered, _mm_shuffle_epi8(block[1], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[1][c]))));
                channel[c] = _mm_or_si128(gathered, _mm_shuffle_epi8(block[2], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[2][c]))));
            }
            __m128i out[3][2];   // [y, u, v][pixels 0-7, 8-15]
            for (int h = 0; h < 2; ++h) {
                const __m128i b = h ? _mm_unpackhi_epi8(channel[0], zero) : _mm_unpacklo_epi8(channel[0], zero);
                const __m128i g = h ? _mm_unpackhi_epi8(channel[1], zero) : _mm_unpacklo_epi8(channel[1], zero);
                const __m128i r = h ? _mm_unpackhi_epi8(channel[2], zero) : _mm_unpacklo_epi8(channel[2], zero);
                for (int row3 = 0; row3 < 3; ++row3)
                    out[row3][h] = Row16(k, row3, b, g, r);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lumas[row] + x), _mm_packus_epi16(out[0][0], out[0][1]));
            for (int c = 0; c < 2; ++c)
                chroma[row][c] = _mm_packus_epi16(out[1 + c][0], out[1 + c][1]);
        }
        for (int c = 0; c < 2; ++c) {
            const __m128i down = _mm_avg_epu8(chroma[0][c], chroma[1][c]);
            // Each 16-bit lane holds two neighbouring pixels, the even one in its low byte and the
            // odd one in its high byte, so this averages the pairs into 8 samples.
            const __m128i across = _mm_avg_epu16(_mm_and_si128(down, lowBytes), _mm_srli_epi16(down, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(planes[c] + x / 2), _mm_packus_epi16(across, across));
        }
    }
    RowPairScalar(top, bottom, width, x, m, yTop, yBottom, u, v);
}

// True when every sum of the matrix lies in 0..65535, so that 16-bit lanes compute it exactly.
bool Fits16(const RgbToYuvMatrix& m)
{
    // A sum is linear in each colour, so its extremes lie where every colour is 0 or 255; checking
    // these 8 corners covers all pixels.
    for (int row = 0; row < 3; ++row)
        for (int corner = 0; corner < 8; ++corner) {
            const int sum = m.factor[row][0] * ((corner & 4) ? 255 : 0) + m.factor[row][1] * ((corner & 2) ? 255 : 0) +
                            m.factor[row][2] * ((corner & 1) ? 255 : 0) + m.offset[row];
            if (sum < 0 || sum > 65535)
                return false;
        }
    return true;
}

}  // namespace

RgbToYuvMatrix MakeRgbToYuvMatrix(double kr, double kb)
{
    // videoconvert's steps: RGB to 0..1 (divided in single precision), the RGB-to-YCbCr
    // matrix, to studio range, then to 1/256 and rounded.
    const double in = 1.0 / static_cast<float>(255);
    const double kg = 1.0 - kr - kb;
    // These scale the blue weight of U and the red weight of V to exactly 0.5. Neither kb nor kr
    // may be 1, which would divide by zero.
    const double toU = 1 / (2 * (1 - kb)), toV = 1 / (2 * (1 - kr));
    const double k[3][3] = {{kr, kg, kb}, {-toU * kr, -toU * kg, toU * (1 - kb)}, {toV * (1 - kr), -toV * kg, -toV * kb}};
    const double scale[3] = {219, 224, 224}, offset[3] = {16, 128, 128};
    RgbToYuvMatrix m;
    for (int row = 0; row < 3; ++row) {
        // With kr 0.299 and kb 0.114 the luma row becomes 66, 129, 25 with offset 4096, so white
        // gives (220 * 255 + 4096) >> 8 = 235 and black 16.
        for (int c = 0; c < 3; ++c)
            m.factor[row][c] = static_cast<int32_t>(std::rint(k[row][c] * in * scale[row] * 256.0));
        m.offset[row] = static_cast<int32_t>(std::rint(offset[row] * 256.0));
    }
    return m;
}

void BgrToI420(const uint8_t* bgr, ptrdiff_t stride, int width, int height, const RgbToYuvMatrix& matrix,
               const I420Planes& out)
{
    // Chroma needs whole 2 x 2 blocks, so an odd or empty size returns with the output planes
    // untouched.
    if (width < 2 || height < 2 || (width | height) & 1)
        return;
    // A matrix whose sums leave 16 bits takes the scalar path, which adds in 32 bits.
    const bool vector = HasSsse3() && Fits16(matrix);
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = bgr + row * stride;
        uint8_t* yTop = out.y + row * out.yStride;
        uint8_t* u = out.u + row / 2 * out.uStride;
        uint8_t* v = out.v + row / 2 * out.vStride;
        if (vector)
            RowPairSsse3(top, top + stride, width, matrix, yTop, yTop + out.yStride, u, v);
        else
            RowPairScalar(top, top + stride, width, 0, matrix, yTop, yTop + out.yStride, u, v);
    }
}
