/*
 * Converts I420, NV12 and YUY2 pictures to BGR in integer arithmetic. MakeYuvMatrix turns the luma
 * weights into 16-bit factors; the three picture functions go through the rows, bring the chroma
 * to the form Row takes, and Row does the multiplying and writes the pixels. The row steps have a
 * scalar and an SSSE3 form, picked at run time by HasSsse3. The vector forms work in whole blocks
 * and the scalar code finishes the row, so both must give the same bytes, and a change to one
 * needs the same change in the other.
 */
#include "yuv_to_bgr.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu_features.h"

namespace {

// The high half of a signed 16 x 16-bit product, as the vector instruction computes it.
inline int MulHigh(int a, int b)
{
    // The shift rounds towards minus infinity, as pmulhw does: -1 x 298 gives -1, where a division
    // by 65536 would give 0.
    return (a * b) >> 16;
}

// A byte moved to the signed range and repeated into both halves of a 16-bit word, the
// converter's way of widening a sample to 16 bits of precision.
inline int Widen(uint8_t sample)
{
    const int s = static_cast<int8_t>(sample ^ 0x80);
    // 128 becomes 0, 127 becomes -1, and 200 becomes 72 x 257 = 18504. The mask on the low half is
    // needed because the sign bits of a negative s would otherwise overwrite the high half.
    return static_cast<int16_t>(static_cast<uint16_t>((s << 8) | (s & 0xff)));
}

inline uint8_t Narrow(int value)
{
    // Clamped before the move back to unsigned, as the saturating pack does in RowSsse3: 140
    // becomes 255 and -130 becomes 0.
    return static_cast<uint8_t>(std::clamp(value, -128, 127) + 128);
}

// Shuffle masks that spread 16 blue, 16 green and 16 red bytes over three 16-byte blocks of
// blue, green, red pixels.
struct InterleaveMasks {
    // The alignment is required by the aligned loads in RowSsse3.
    alignas(16) uint8_t mask[3][3][16];   // [output block][channel][byte]
    InterleaveMasks()
    {
        // Output byte j belongs to pixel j / 3 and channel j % 3. Byte 17 is the red of pixel 5,
        // so mask[1][2][1] is 5, and the other two channels have 0x80 there. A shuffle writes zero
        // for 0x80, which lets the three shuffled channels be joined with OR.
        for (int j = 0; j < 48; ++j)
            for (int channel = 0; channel < 3; ++channel)
                mask[j / 16][channel][j % 16] = (j % 3 == channel) ? static_cast<uint8_t>(j / 3) : 0x80;
    }
};

// One row; `HalfChroma`: each chroma sample serves two pixels (else one).
template <bool HalfChroma>
void RowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, const YuvMatrix& m, uint8_t* out)
{
    for (int x = 0; x < width; ++x) {
        const int c = HalfChroma ? x / 2 : x;
        // Luma 200 with a factor of 298 gives 18504 x 298 >> 16 = 84, still relative to 128;
        // Narrow adds the 128 back after the chroma parts are in.
        const int ly = MulHigh(Widen(y[x]), m.y), wu = Widen(u[c]), wv = Widen(v[c]);
        out[3 * x + 0] = Narrow(ly + MulHigh(wu, m.uToB));
        out[3 * x + 1] = Narrow(ly + MulHigh(wu, m.uToG) + MulHigh(wv, m.vToG));
        out[3 * x + 2] = Narrow(ly + MulHigh(wv, m.vToR));
    }
}

// The sums of RowScalar for sixteen pixels at a time; a width of 20 makes one block and leaves
// four pixels to RowScalar. The processor must have SSSE3, which Row checks before calling.
template <bool HalfChroma>
__attribute__((target("ssse3"))) void RowSsse3(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                               const YuvMatrix& m, uint8_t* out)
{
    static const InterleaveMasks masks;
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i cy = _mm_set1_epi16(m.y), cvr = _mm_set1_epi16(m.vToR), cug = _mm_set1_epi16(m.uToG),
                  cvg = _mm_set1_epi16(m.vToG), cub = _mm_set1_epi16(m.uToB);
    __m128i mk[3][3];
    for (int block = 0; block < 3; ++block)
        for (int channel = 0; channel < 3; ++channel)
            mk[block][channel] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[block][channel]));
    int x = 0;
    // A block reads 16 luma bytes and writes 48 output bytes, exactly its own pixels, so the loop
    // stays within the row without any padding.
    for (; x + 16 <= width; x += 16) {
        const __m128i sy = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)), flip);
        __m128i su, sv;
        if constexpr (HalfChroma) {
            // Sixteen pixels need only eight samples at half width, so eight bytes are loaded and
            // nothing past the chroma row is read.
            const __m128i hu = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), flip);
            const __m128i hv = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), flip);
            // Interleaving a row with itself repeats each sample for its two pixels, the x / 2 of
            // the scalar form.
            su = _mm_unpacklo_epi8(hu, hu);
            sv = _mm_unpacklo_epi8(hv, hv);
        } else {
            su = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)), flip);
            sv = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)), flip);
        }
        __m128i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            // Interleaving again puts each byte into both halves of a 16-bit word, which is what
            // Widen does; h picks the lower or upper eight pixels.
            const __m128i wy = h ? _mm_unpackhi_epi8(sy, sy) : _mm_unpacklo_epi8(sy, sy);
            const __m128i wu = h ? _mm_unpackhi_epi8(su, su) : _mm_unpacklo_epi8(su, su);
            const __m128i wv = h ? _mm_unpackhi_epi8(sv, sv) : _mm_unpacklo_epi8(sv, sv);
            const __m128i ly = _mm_mulhi_epi16(wy, cy);
            // Plain adds cannot overflow here: with the BT.601 studio factors 298 and 516 the two
            // terms are at most 149 and 257 in size.
            r[h] = _mm_add_epi16(ly, _mm_mulhi_epi16(wv, cvr));
            b[h] = _mm_add_epi16(ly, _mm_mulhi_epi16(wu, cub));
            g[h] = _mm_add_epi16(_mm_add_epi16(ly, _mm_mulhi_epi16(wu, cug)), _mm_mulhi_epi16(wv, cvg));
        }
        // The pack saturates to -128..127 and the flip adds 128, together the same as Narrow.
        const __m128i channel[3] = {_mm_xor_si128(_mm_packs_epi16(b[0], b[1]), flip),
                                    _mm_xor_si128(_mm_packs_epi16(g[0], g[1]), flip),
                                    _mm_xor_si128(_mm_packs_epi16(r[0], r[1]), flip)};
        for (int block = 0; block < 3; ++block) {
            const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(channel[0], mk[block][0]),
                                                            _mm_shuffle_epi8(channel[1], mk[block][1])),
                                               _mm_shuffle_epi8(channel[2], mk[block][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * block), bytes);
        }
    }
    // x is a multiple of 16 here, so x / 2 is exactly the chroma sample of the next pixel.
    const int c = HalfChroma ? x / 2 : x;
    RowScalar<HalfChroma>(y + x, u + c, v + c, width - x, m, out + 3 * x);
}

template <bool HalfChroma>
void Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, const YuvMatrix& m, uint8_t* out)
{
    if (HasSsse3())
        RowSsse3<HalfChroma>(y, u, v, width, m, out);
    else
        RowScalar<HalfChroma>(y, u, v, width, m, out);
}

// 4:2:2 chroma brought to full width, as videoconvert does it: between-pixel samples blend 3:1
// and 1:3 with their neighbours, cosited ones keep the even pixels and average for the odd;
// the first and last pixels keep their own sample. `count` samples make 2 x count pixels.
void UpsampleAcrossScalar(const uint8_t* c, int count, ChromaSiting siting, uint8_t* out, int from)
{
    // Centred samples 10 and 20 give 10, 13, 18, 20; cosited they give 10, 15, 20, 20. Starting at
    // `from` lets the vector form hand over its remaining samples.
    for (int k = from; k < count; ++k) {
        const int a = c[k];
        if (siting == ChromaSiting::CositedAcross) {
            out[2 * k] = static_cast<uint8_t>(a);
            out[2 * k + 1] = static_cast<uint8_t>(k + 1 < count ? (a + c[k + 1] + 1) >> 1 : a);
            continue;
        }
        // In the centred case sample k fills pixels 2k + 1 and 2k + 2, so pixel 0 belongs to no
        // step and is set apart.
        if (k == 0)
            out[0] = static_cast<uint8_t>(a);
        if (k + 1 < count) {
            const int b = c[k + 1];
            out[2 * k + 1] = static_cast<uint8_t>((3 * a + b + 2) >> 2);
            out[2 * k + 2] = static_cast<uint8_t>((a + 3 * b + 2) >> 2);
        } else {
            out[2 * k + 1] = static_cast<uint8_t>(a);
        }
    }
}

__attribute__((target("ssse3"))) void UpsampleAcrossSsse3(const uint8_t* c, int count, ChromaSiting siting,
                                                          uint8_t* out)
{
    int k = 0;
    if (siting == ChromaSiting::CositedAcross) {
        // The second load reads up to c[k + 16], so 17 samples must be left. With 16 samples the
        // whole row goes to the scalar form.
        for (; k + 17 <= count; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
            // This average rounds up, like (a + b + 1) >> 1 in the scalar form.
            const __m128i mean = _mm_avg_epu8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(a, mean));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(a, mean));
        }
    } else {
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        // The scalar form sets pixel 0 only when it starts at k = 0, so it has to be set here in
        // case the loop moves on.
        if (count > 0)
            out[0] = c[0];
        // The load of neighbours reads up to c[k + 8], hence nine samples; the 16 bytes written
        // end at pixel 2k + 16, which still lies in the row.
        for (; k + 9 <= count; k += 8) {
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + k)), zero);
            const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + k + 1)), zero);
            // Sixteen bits are enough, as the largest sum is 3 x 255 + 255 + 2 = 1022.
            const __m128i a3 = _mm_add_epi16(_mm_add_epi16(a, a), a), b3 = _mm_add_epi16(_mm_add_epi16(b, b), b);
            const __m128i left = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a3, b), two), 2);
            const __m128i right = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b3), two), 2);
            const __m128i both = _mm_packus_epi16(left, right);   // left in the low half, right in the high
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 1),
                             _mm_unpacklo_epi8(both, _mm_srli_si128(both, 8)));
        }
    }
    UpsampleAcrossScalar(c, count, siting, out, k);   // the rest; out[0] is written once
}

void UpsampleAcross(const uint8_t* c, int count, ChromaSiting siting, uint8_t* out)
{
    if (HasSsse3())
        UpsampleAcrossSsse3(c, count, siting, out);
    else
        UpsampleAcrossScalar(c, count, siting, out, 0);
}

// Splits eight pixels at a time and returns how many it has done, a multiple of 8, from where
// SplitYuy2 goes on.
__attribute__((target("ssse3"))) int SplitYuy2Ssse3(const uint8_t* src, int width, uint8_t* y, uint8_t* u,
                                                     uint8_t* v)
{
    const __m128i lumaMask = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    // The four U bytes go to the lowest four places and the four V bytes to the next four; -1 has
    // the high bit set and yields zero.
    const __m128i chromaMask = _mm_setr_epi8(1, 5, 9, 13, 3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), _mm_shuffle_epi8(px, lumaMask));
        const __m128i chroma = _mm_shuffle_epi8(px, chromaMask);
        const int32_t us = _mm_cvtsi128_si32(chroma), vs = _mm_cvtsi128_si32(_mm_srli_si128(chroma, 4));
        // Copied as bytes because u + x / 2 need not be aligned for a 32-bit store, and exactly
        // four bytes may be written.
        std::memcpy(u + x / 2, &us, 4);
        std::memcpy(v + x / 2, &vs, 4);
    }
    return x;
}

// YUY2 bytes (Y0 U Y1 V per two pixels) split into a luma row and two half-width chroma rows.
void SplitYuy2(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v)
{
    int x = HasSsse3() ? SplitYuy2Ssse3(src, width, y, u, v) : 0;
    for (; x + 1 < width; x += 2) {
        y[x] = src[2 * x];
        u[x / 2] = src[2 * x + 1];
        y[x + 1] = src[2 * x + 2];
        v[x / 2] = src[2 * x + 3];
    }
}

// Row a weighted 3:1 against row b, per byte, rounded: 4:2:0 chroma between two chroma rows.
void BlendScalar(const uint8_t* a, const uint8_t* b, int n, uint8_t* out, int from)
{
    // 100 against 60 gives (300 + 60 + 2) >> 2 = 90. The order of the rows matters: swapped, the
    // result is 70.
    for (int i = from; i < n; ++i)
        out[i] = static_cast<uint8_t>((3 * a[i] + b[i] + 2) >> 2);
}

__attribute__((target("ssse3"))) void BlendSsse3(const uint8_t* a, const uint8_t* b, int n, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            // Widened to 16 bits first, since three times a sample does not fit a byte.
            const __m128i x = h ? _mm_unpackhi_epi8(va, zero) : _mm_unpacklo_epi8(va, zero);
            const __m128i y = h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero);
            const __m128i x3 = _mm_add_epi16(_mm_add_epi16(x, x), x);
            halves[h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x3, y), two), 2);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(halves[0], halves[1]));
    }
    BlendScalar(a, b, n, out, i);
}

void Blend(const uint8_t* a, const uint8_t* b, int n, uint8_t* out)
{
    if (HasSsse3())
        BlendSsse3(a, b, n, out);
    else
        BlendScalar(a, b, n, out, 0);
}

__attribute__((target("ssse3"))) int SplitUvSsse3(const uint8_t* uv, int count, uint8_t* u, uint8_t* v)
{
    // The U bytes at even places are gathered in the low half and the V bytes in the high half, so
    // one shuffle serves both rows.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i both = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * k)), split);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k), _mm_srli_si128(both, 8));
    }
    return k;
}

// NV12's interleaved chroma row (U V per two pixels) split into its two rows of `count` samples.
void SplitUv(const uint8_t* uv, int count, uint8_t* u, uint8_t* v)
{
    // The loop takes up the pairs that the vector form left, or the whole row when there is no
    // SSSE3.
    for (int k = HasSsse3() ? SplitUvSsse3(uv, count, u, v) : 0; k < count; ++k) {
        u[k] = uv[2 * k];
        v[k] = uv[2 * k + 1];
    }
}

}  // namespace

YuvMatrix MakeYuvMatrix(double kr, double kb, bool fullRange)
{
    // The converter's steps: to 0..1 (the scale divided in single precision), the YCbCr-to-RGB
    // matrix, back to 0..255, then to 1/256 and rounded.
    const double lumaScale = 1.0 / static_cast<float>(fullRange ? 255 : 219);
    const double chromaScale = 1.0 / static_cast<float>(fullRange ? 255 : 224);
    // The three luma weights add up to 1. This one is a divisor below, so kr + kb must be less
    // than 1.
    const double kg = 1.0 - kr - kb;
    // Factors are in 1/256, and a widened sample is about 256 times its value, so the product is
    // 65536 times too large, which MulHigh takes away. For kr = 0.299 and kb = 0.114 in studio
    // range the factors are y 298, vToR 409, uToG -100, vToG -208 and uToB 516.
    auto fixed = [](double factor) { return static_cast<int16_t>(std::rint(factor * 255.0 * 256.0)); };
    YuvMatrix m;
    m.y = fixed(lumaScale);
    m.vToR = fixed(2 * (1 - kr) * chromaScale);
    m.uToG = fixed(-2 * kb * (1 - kb) / kg * chromaScale);
    m.vToG = fixed(-2 * kr * (1 - kr) / kg * chromaScale);
    m.uToB = fixed(2 * (1 - kb) * chromaScale);
    return m;
}

void I420ToBgr(const uint8_t* y, ptrdiff_t yStride, const uint8_t* u, ptrdiff_t uStride, const uint8_t* v,
               ptrdiff_t vStride, int width, int height, const YuvMatrix& matrix, BgrTarget target)
{
    // Sizes that are odd or too small leave the target untouched, and the caller is not told;
    // FrameToBgr checks the size beforehand.
    if (width < 2 || height < 2 || (width | height) & 1)
        return;
    // The division by 2 comes before the multiplication, so rows 4 and 5 both use chroma row 2,
    // without blending between chroma rows.
    for (int row = 0; row < height; ++row)
        Row<true>(y + row * yStride, u + row / 2 * uStride, v + row / 2 * vStride, width, matrix,
                  target.top + row * target.rowStep);
}

void Yuy2ToBgr(const uint8_t* src, ptrdiff_t stride, int width, int height, ChromaSiting siting,
               const YuvMatrix& matrix, BgrTarget target)
{
    // An odd height is fine here, as each row carries its own chroma.
    if (width < 2 || height < 1 || (width & 1))
        return;
    // One luma row, two half rows and two full chroma rows make 4 x width bytes, reused for each
    // picture row.
    std::vector<uint8_t> scratch(4 * static_cast<size_t>(width));
    uint8_t* luma = scratch.data();
    uint8_t* halfU = luma + width;
    uint8_t* halfV = halfU + width / 2;
    uint8_t* fullU = halfV + width / 2;
    uint8_t* fullV = fullU + width;
    for (int row = 0; row < height; ++row) {
        SplitYuy2(src + row * stride, width, luma, halfU, halfV);
        UpsampleAcross(halfU, width / 2, siting, fullU);
        UpsampleAcross(halfV, width / 2, siting, fullV);
        Row<false>(luma, fullU, fullV, width, matrix, target.top + row * target.rowStep);
    }
}

void Nv12ToBgr(const uint8_t* y, ptrdiff_t yStride, const uint8_t* uv, ptrdiff_t uvStride, int width, int height,
               ChromaSiting siting, const YuvMatrix& matrix, BgrTarget target)
{
    if (width < 2 || height < 2 || (width | height) & 1)
        return;
    const int half = width / 2, chromaRows = height / 2;
    // Two neighbouring chroma rows at full width (rolling), the rows between them, and the
    // split halves of the row being widened.
    std::vector<uint8_t> scratch(7 * static_cast<size_t>(width));
    // The four widened rows take the first 4 x width bytes, the two blended rows the next two
    // widths, and the two half rows share the seventh.
    uint8_t* wideU[2] = {scratch.data(), scratch.data() + width};
    uint8_t* wideV[2] = {scratch.data() + 2 * width, scratch.data() + 3 * width};
    uint8_t* rowU = scratch.data() + 4 * width;
    uint8_t* rowV = scratch.data() + 5 * width;
    uint8_t* halfU = scratch.data() + 6 * width;
    uint8_t* halfV = halfU + half;
    // Puts chroma row k at full width into the given slot. The half rows are shared by all calls
    // and hold nothing of use afterwards.
    auto widen = [&](int k, int slot) {
        SplitUv(uv + k * uvStride, half, halfU, halfV);
        UpsampleAcross(halfU, half, siting, wideU[slot]);
        UpsampleAcross(halfV, half, siting, wideV[slot]);
    };
    auto emit = [&](int row, const uint8_t* cu, const uint8_t* cv) {
        Row<false>(y + row * yStride, cu, cv, width, matrix, target.top + row * target.rowStep);
    };
    // Chroma row k sits between picture rows 2k and 2k+1: the first and last picture rows take
    // their chroma row as it is, the rows between two chroma rows blend them 3:1 and 1:3.
    widen(0, 0);
    emit(0, wideU[0], wideV[0]);
    for (int k = 0; k + 1 < chromaRows; ++k) {
        // Chroma row k is in slot k & 1, so the two slots change roles at each step and no row is
        // widened twice.
        const int near = k & 1, far = near ^ 1;
        // This overwrites chroma row k - 1, which is no longer needed because the picture rows up
        // to 2k are already written.
        widen(k + 1, far);
        Blend(wideU[near], wideU[far], width, rowU);
        Blend(wideV[near], wideV[far], width, rowV);
        emit(2 * k + 1, rowU, rowV);
        // Row 2k + 2 lies nearer to chroma row k + 1, so the arguments are swapped to give that
        // row the weight of 3.
        Blend(wideU[far], wideU[near], width, rowU);
        Blend(wideV[far], wideV[near], width, rowV);
        emit(2 * k + 2, rowU, rowV);
    }
    // The slot of the last chroma row. At height 6 rows 1 to 4 come from the loop and row 5 takes
    // chroma row 2 from slot 0; at height 2 the loop does not run and both rows take chroma row 0.
    const int last = (chromaRows - 1) & 1;
    emit(height - 1, wideU[last], wideV[last]);
}
