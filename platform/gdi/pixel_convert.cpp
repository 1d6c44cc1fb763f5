/*
 * Widens 24-bit pixels to opaque 32-bit words row by row, and separately darkens such words in
 * place. The picture loop offers each row to the vector form and falls back to the scalar loop
 * when that reports false. The scalar loop also finishes the pixels left over from the 16-pixel
 * blocks, so both paths must give identical words.
 */
#include "pixel_convert.h"

#include "cpu_features.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SUVANE_HAS_X86 1
#endif

void BgrRowToXrgbScalar(const uint8_t* src, uint32_t* dst, int width)
{
    for (int x = 0; x < width; ++x, src += 3)
        dst[x] = 0xFF000000u | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
}

#ifdef SUVANE_HAS_X86
namespace {

// The target attribute enables SSSE3 for this function alone, so it may run only after HasSsse3()
// has returned true.
__attribute__((target("ssse3"))) void BgrRowToXrgbSsse3(const uint8_t* src, uint32_t* dst, int width)
{
    // Four pixels of 3 bytes spread to four words; the fourth byte of each comes from the alpha.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // Each round reads exactly 48 bytes and writes 64, so a full block never touches memory past
    // the row.
    for (; x + 16 <= width; x += 16, src += 48, dst += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i p0 = a;                          // bytes 0..11
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);  // bytes 12..23
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);   // bytes 24..35
        const __m128i p3 = _mm_srli_si128(c, 4);       // bytes 36..47
        auto* out = reinterpret_cast<__m128i*>(dst);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(p0, spread), alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, spread), alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, spread), alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, spread), alpha));
    }
    // Both pointers have already moved past the full blocks; a width of 37 leaves 5 pixels here.
    BgrRowToXrgbScalar(src, dst, width - x);
}

}  // namespace
#endif

bool BgrRowToXrgbVector(const uint8_t* src, uint32_t* dst, int width)
{
#ifdef SUVANE_HAS_X86
    if (HasSsse3()) {
        BgrRowToXrgbSsse3(src, dst, width);
        return true;
    }
#endif
    (void)src, (void)dst, (void)width;
    return false;
}

void BgrToXrgb(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int width, int height)
{
    // Strides count bytes, so dst advances as a byte pointer and any row padding stays untouched.
    for (int y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
        auto* row = reinterpret_cast<uint32_t*>(dst);
        if (!BgrRowToXrgbVector(src, row, width))
            BgrRowToXrgbScalar(src, row, width);
    }
}

void DimXrgb(uint8_t* bits, size_t stride, int width, int height, int alpha)
{
    const uint32_t a = static_cast<uint32_t>(255 - std::clamp(alpha, 0, 255));
    for (int y = 0; y < height; ++y, bits += stride) {
        auto* row = reinterpret_cast<uint32_t*>(bits);
        for (int x = 0; x < width; ++x) {
            // Red and blue, then green, each times a over 255 with rounding: (t + t / 256 + 128) / 256.
            uint32_t rb = (row[x] & 0xFF00FFu) * a;
            // Each product has a 16-bit lane; the largest sum, 65025 + 254 + 128 = 65407, cannot
            // carry into its neighbour. Channel 200 with alpha 128 gives 200 * 127 = 25400, then
            // (25400 + 99 + 128) >> 8 = 100.
            rb = ((rb + ((rb >> 8) & 0xFF00FFu) + 0x800080u) >> 8) & 0xFF00FFu;
            uint32_t g = (row[x] & 0x00FF00u) * a;
            g = ((g + ((g >> 8) & 0x00FF00u) + 0x008000u) >> 8) & 0x00FF00u;
            row[x] = 0xFF000000u | rb | g;
        }
    }
}
