// The pixel-stage kernels. The vector form is written so that the compiler vectorises it: flat
// loops over chunks of pixels, selects instead of branches, and the hue's divisions done in
// float, where (n x 255) / delta with 0 <= n <= delta <= 255 truncates to the integer quotient:
// the float quotient is correctly rounded, its error is below 2^-16, and a true quotient that is
// not an integer lies at least 1/255 below the next one. On AVX2 the brightness, skin and hue
// methods are written out in intrinsics instead, as one walk of 16 pixels at a time that reads
// the packed pixels, compares, masks, stores and renews the background without staging buffers;
// the compiler's vectors do the RGB method, with its renewal, in chunks. The tests check
// every colour on every path.
#include "pixel_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "difference_method.h"
#include "object_analyzer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#define SUVANE_INLINE inline __attribute__((always_inline))

namespace {

// ---- the scalar form ---------------------------------------------------------------------

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

int ScalarHue(int red, int green, int blue)
{
    int h, s, v;
    CObjectAnalyzer::RgbToHsv(red, green, blue, h, s, v);
    return h;
}

// The brightness method's weighting of the three channel differences, in doubles.
int BrightnessOf(int dR, int dG, int dB) { return static_cast<int>((dR * 0.3 + dG * 0.59) + dB * 0.11); }

void ScalarDifference(int method, const uint8_t* F, const uint8_t* B, const uint8_t* M, uint8_t* D,
                      size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const size_t p = 3 * i;
        switch (method) {
        case METHOD_BRIGHTNESS: {
            const int dB = AbsDiff(F[p], B[p]), dG = AbsDiff(F[p + 1], B[p + 1]), dR = AbsDiff(F[p + 2], B[p + 2]);
            D[p] = D[p + 1] = D[p + 2] = static_cast<uint8_t>(BrightnessOf(dR, dG, dB));
            break;
        }
        case METHOD_RGB:
            for (int k = 0; k < 3; ++k)
                D[p + k] = static_cast<uint8_t>(AbsDiff(F[p + k], B[p + k]));
            break;
        case METHOD_SKIN:
            D[p] = D[p + 1] = D[p + 2] = static_cast<uint8_t>(CObjectAnalyzer::SkinValue(F[p + 2], F[p + 1], F[p]));
            break;
        case METHOD_HUE: {
            int d = std::abs(ScalarHue(F[p + 2], F[p + 1], F[p]) - ScalarHue(B[p + 2], B[p + 1], B[p]));
            if (d > 180)
                d = 360 - d;
            D[p] = D[p + 1] = D[p + 2] = static_cast<uint8_t>(d * 255 / 180);
            break;
        }
        default:
            break;
        }
        const unsigned m = M[p + 2];
        for (int k = 0; k < 3; ++k)
            D[p + k] = static_cast<uint8_t>(D[p + k] * m);
    }
}

void ScalarRenew(const uint8_t* F, uint8_t* B, uint16_t* S, uint8_t* slot, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        B[i] = static_cast<uint8_t>(S[i] / 10);
        S[i] = static_cast<uint16_t>(S[i] + F[i] - slot[i]);
        slot[i] = F[i];
    }
}

// ---- the vector form ---------------------------------------------------------------------

constexpr size_t kChunkPixels = 256;

SUVANE_INLINE int VecAbsDiff(int a, int b) { return a > b ? a - b : b - a; }
// In bytes, where the vector units have it: the larger less the smaller.
SUVANE_INLINE uint8_t ByteAbsDiff(uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::max(a, b) - std::min(a, b)); }

// a when c is 1, b when c is 0: a select the compiler keeps free of branches.
SUVANE_INLINE int Select(int c, int a, int b) { return b ^ ((a ^ b) & -c); }

// The hue of (red, green, blue) as RgbToHsv computes it, without branches or integer division,
// in 16-bit lanes but for the division. RgbToHsv's six cases each move a base by the distance of
// the middle channel from the maximum, scaled to 0..255 by delta (ties between maxima go to red,
// then green): red the maximum and blue the minimum, 256 less it; red the maximum otherwise,
// 1280 plus it; green the maximum and blue the minimum, 256 plus it; green the maximum otherwise,
// 768 less it; blue the maximum and red the minimum, 768 plus it; otherwise 1280 less it.
// A negative base below stands for "less".
SUVANE_INLINE int VecHue(int red, int green, int blue)
{
    using s16 = int16_t;
    const auto r = static_cast<s16>(red), g = static_cast<s16>(green), b = static_cast<s16>(blue);
    const s16 lo = std::min(r, g), hi = std::max(r, g);
    const s16 mx = std::max(hi, b), mn = std::min(lo, b), mid = std::max(lo, std::min(hi, b));
    const auto delta = static_cast<s16>(mx - mn);
    const bool rMax = r == mx, gMax = g == mx, bMin = b == mn, rMin = r == mn;
    const s16 baseR = bMin ? s16{-256} : s16{1280};
    const s16 baseG = bMin ? s16{256} : s16{-768};
    const s16 baseB = rMin ? s16{768} : s16{-1280};
    const s16 base = rMax ? baseR : (gMax ? baseG : baseB);
    const auto num = static_cast<uint16_t>(static_cast<uint16_t>(mx - mid) * 255u);
    const auto q = static_cast<s16>(
        static_cast<int>(static_cast<float>(num) / static_cast<float>(std::max<s16>(delta, 1))));
    const auto sextant = static_cast<s16>(base < 0 ? -base - q : base + q);
    // sextant x 60 / 256; the sextant lies in 1..1535, so the hue in 0..359 never wraps.
    return static_cast<s16>((sextant * 15) >> 6);
}

// At most kChunkPixels pixels: split into planes first, so the hue's arithmetic runs on
// consecutive bytes.
SUVANE_INLINE void VecHueSpan(const uint8_t* __restrict bgr, uint16_t* __restrict hue, size_t pixels)
{
    uint8_t r[kChunkPixels], g[kChunkPixels], b[kChunkPixels];
    for (size_t i = 0; i < pixels; ++i) {
        b[i] = bgr[3 * i];
        g[i] = bgr[3 * i + 1];
        r[i] = bgr[3 * i + 2];
    }
    for (size_t i = 0; i < pixels; ++i)
        hue[i] = static_cast<uint16_t>(VecHue(r[i], g[i], b[i]));
}

#if defined(__x86_64__) || defined(__i386__)
#define SUVANE_HAVE_AVX2_PATH 1
#define SUVANE_AVX2 __attribute__((target("avx2")))

// VecHue for 16 pixels at once in AVX2, written out by hand: the compiler's own vector form of
// VecHue is a third slower. Same steps, same results (the tests check every colour on both).
SUVANE_AVX2 inline __attribute__((always_inline)) __m256i Hue16Avx2(__m256i r, __m256i g, __m256i b)
{
    const __m256i lo = _mm256_min_epi16(r, g), hi = _mm256_max_epi16(r, g);
    const __m256i mx = _mm256_max_epi16(hi, b), mn = _mm256_min_epi16(lo, b);
    const __m256i mid = _mm256_max_epi16(lo, _mm256_min_epi16(hi, b));
    const __m256i delta = _mm256_max_epi16(_mm256_sub_epi16(mx, mn), _mm256_set1_epi16(1));
    const __m256i rMax = _mm256_cmpeq_epi16(r, mx), gMax = _mm256_cmpeq_epi16(g, mx);
    const __m256i bMin = _mm256_cmpeq_epi16(b, mn), rMin = _mm256_cmpeq_epi16(r, mn);
    const __m256i baseR = _mm256_blendv_epi8(_mm256_set1_epi16(1280), _mm256_set1_epi16(-256), bMin);
    const __m256i baseG = _mm256_blendv_epi8(_mm256_set1_epi16(-768), _mm256_set1_epi16(256), bMin);
    const __m256i baseB = _mm256_blendv_epi8(_mm256_set1_epi16(-1280), _mm256_set1_epi16(768), rMin);
    const __m256i base = _mm256_blendv_epi8(_mm256_blendv_epi8(baseB, baseG, gMax), baseR, rMax);
    // q = (max - mid) x 255 / delta, 0..255, by float division as in the file's opening note. Each
    // 16-bit value v becomes the float 2^23 + v by putting 0x4B00 above it, less 2^23: exact, and
    // the unpacks here and the pack after keep the lane order.
    const __m256i num = _mm256_mullo_epi16(_mm256_sub_epi16(mx, mid), _mm256_set1_epi16(255));
    const __m256i high = _mm256_set1_epi16(0x4B00);
    const __m256 two23 = _mm256_set1_ps(8388608.0f);
    const __m256 n0 = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(num, high)), two23);
    const __m256 n1 = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(num, high)), two23);
    const __m256 d0 = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(delta, high)), two23);
    const __m256 d1 = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(delta, high)), two23);
    const __m256i q0 = _mm256_cvttps_epi32(_mm256_div_ps(n0, d0));
    const __m256i q1 = _mm256_cvttps_epi32(_mm256_div_ps(n1, d1));
    const __m256i q = _mm256_packus_epi32(q0, q1);
    // |base| plus q, or less q where the base is negative.
    const __m256i sextant = _mm256_add_epi16(_mm256_abs_epi16(base), _mm256_sign_epi16(q, base));
    // At most 1280 + 255 = 1535, which makes 359: the hue never wraps.
    return _mm256_srli_epi16(_mm256_mullo_epi16(sextant, _mm256_set1_epi16(15)), 6);
}

// Sixteen packed BGR pixels as three vectors of 16-bit lanes, one per channel, in the lane order
// the AVX2 unpack and pack instructions keep: lanes 0..7 hold pixels 0..7 and lanes 8..15 pixels
// 8..15. Each 128-bit half takes its 24 bytes from two overlapping 16-byte loads.
struct Channels16 {
    __m256i b, g, r;
};

SUVANE_AVX2 inline __attribute__((always_inline)) __m256i Load2x16(const uint8_t* hi, const uint8_t* lo)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Byte 3k + c of a half (pixel k, channel c) into the low byte of lane k: from the first load
// (bytes 0..15) where it lies there, else from the second (bytes 8..23); -1 picks a zero.
#define SUVANE_PICK(k, c, fromFirst)                                                                          \
    static_cast<char>(((3 * (k) + (c) < 16) == (fromFirst)) ? ((fromFirst) ? 3 * (k) + (c) : 3 * (k) + (c) - 8) \
                                                             : -1)
#define SUVANE_CHANNEL_MASK(c, first)                                                                          \
    _mm256_setr_epi8(SUVANE_PICK(0, c, first), -1, SUVANE_PICK(1, c, first), -1, SUVANE_PICK(2, c, first), -1,  \
                     SUVANE_PICK(3, c, first), -1, SUVANE_PICK(4, c, first), -1, SUVANE_PICK(5, c, first), -1,  \
                     SUVANE_PICK(6, c, first), -1, SUVANE_PICK(7, c, first), -1, SUVANE_PICK(0, c, first), -1,  \
                     SUVANE_PICK(1, c, first), -1, SUVANE_PICK(2, c, first), -1, SUVANE_PICK(3, c, first), -1,  \
                     SUVANE_PICK(4, c, first), -1, SUVANE_PICK(5, c, first), -1, SUVANE_PICK(6, c, first), -1,  \
                     SUVANE_PICK(7, c, first), -1)

SUVANE_AVX2 inline __attribute__((always_inline)) __m256i Channel16(__m256i first, __m256i second, __m256i maskFirst,
                                                                     __m256i maskSecond)
{
    return _mm256_or_si256(_mm256_shuffle_epi8(first, maskFirst), _mm256_shuffle_epi8(second, maskSecond));
}

SUVANE_AVX2 inline __attribute__((always_inline)) Channels16 LoadChannels16(const uint8_t* bgr)
{
    const __m256i first = Load2x16(bgr + 24, bgr), second = Load2x16(bgr + 32, bgr + 8);
    return {Channel16(first, second, SUVANE_CHANNEL_MASK(0, true), SUVANE_CHANNEL_MASK(0, false)),
            Channel16(first, second, SUVANE_CHANNEL_MASK(1, true), SUVANE_CHANNEL_MASK(1, false)),
            Channel16(first, second, SUVANE_CHANNEL_MASK(2, true), SUVANE_CHANNEL_MASK(2, false))};
}

SUVANE_AVX2 inline __attribute__((always_inline)) __m256i LoadRed16(const uint8_t* bgr)
{
    const __m256i first = Load2x16(bgr + 24, bgr), second = Load2x16(bgr + 32, bgr + 8);
    return Channel16(first, second, SUVANE_CHANNEL_MASK(2, true), SUVANE_CHANNEL_MASK(2, false));
}

// The low byte of each of the 16 lanes, three times over, as 48 packed bytes.
SUVANE_AVX2 inline __attribute__((always_inline)) void StoreTripled16(__m256i v, uint8_t* out)
{
    // Output byte j of a half is lane j / 3's low byte: bytes 0..15 from lanes 0..5, 16..23 from 5..7.
    const __m256i headMask = _mm256_setr_epi8(0, 0, 0, 2, 2, 2, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 0, 0, 0, 2, 2, 2, 4, 4,
                                              4, 6, 6, 6, 8, 8, 8, 10);
    const __m256i tailMask = _mm256_setr_epi8(10, 10, 12, 12, 12, 14, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1, 10, 10,
                                              12, 12, 12, 14, 14, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i head = _mm256_shuffle_epi8(v, headMask), tail = _mm256_shuffle_epi8(v, tailMask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(tail, 1));
}

// Hues of a span of packed pixels.
SUVANE_AVX2 void HueSpanAvx2(const uint8_t* bgr, uint16_t* hue, size_t pixels)
{
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const Channels16 c = LoadChannels16(bgr + 3 * i);
        const __m256i h = Hue16Avx2(c.r, c.g, c.b);
        // Lanes 0..7 and 8..15 are pixels 0..7 and 8..15: the halves go out in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hue + i), h);
    }
    for (; i < pixels; ++i)
        hue[i] = static_cast<uint16_t>(VecHue(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]));
}

// What a method's walk does with the background once compared: leaves it, copies the frame in,
// or renews it from the running sums of the ring.
enum class Renewal { None, Copy, Averaged };

// The averaged renewal of 48 bytes: B = S / 10, then S + F - slot, and slot = F.
SUVANE_AVX2 inline __attribute__((always_inline)) void RenewAveraged48(const uint8_t* F, uint8_t* B, uint16_t* S,
                                                                       uint8_t* slot)
{
    // S / 10 = (S x 52429) >> 19 for every 16-bit S; the low byte is kept, as a cast keeps it.
    const __m256i tenth = _mm256_set1_epi16(static_cast<int16_t>(52429)), low = _mm256_set1_epi16(0xFF);
    __m256i sums[3], tenths[3];
    for (int k = 0; k < 3; ++k) {
        sums[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + 16 * k));
        tenths[k] = _mm256_and_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(sums[k], tenth), 3), low);
    }
    const __m256i head = _mm256_permute4x64_epi64(_mm256_packus_epi16(tenths[0], tenths[1]), 0xD8);
    const __m256i tail = _mm256_permute4x64_epi64(_mm256_packus_epi16(tenths[2], tenths[2]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(B), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(B + 32), _mm256_castsi256_si128(tail));
    for (int k = 0; k < 3; ++k) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(F + 16 * k));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slot + 16 * k));
        const __m256i grown = _mm256_sub_epi16(_mm256_cvtepu8_epi16(f), _mm256_cvtepu8_epi16(old));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(S + 16 * k), _mm256_add_epi16(sums[k], grown));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + 16 * k), f);
    }
}

SUVANE_AVX2 inline __attribute__((always_inline)) void Copy48(const uint8_t* from, uint8_t* to)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32)));
}

// The brightness where the weighted sum of the differences is a multiple of 100 (not 0): the
// doubles decide there, lane by lane.
SUVANE_AVX2 __attribute__((noinline)) __m256i BrightnessWhereExact(__m256i v, __m256i exact, __m256i dR, __m256i dG,
                                                                     __m256i dB)
{
    alignas(32) uint16_t out[16], where[16], r[16], g[16], b[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(where), exact);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), dR);
    _mm256_store_si256(reinterpret_cast<__m256i*>(g), dG);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), dB);
    for (int k = 0; k < 16; ++k)
        if (where[k])
            out[k] = static_cast<uint16_t>(BrightnessOf(r[k], g[k], b[k]));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

// The brightness, skin and hue methods over a whole span in one walk, 16 pixels at a time: the
// weighted channel differences, the skin test of the frame's hue, or both hues' distance on the
// circle scaled to 0..255; times the mask; then the background's renewal; each step in registers
// while the pixels are at hand.
// B is read for the comparison; the renewal writes the same pixels through renewB.
template <int kMethod, Renewal kRenewal>
SUVANE_AVX2 void MethodStageAvx2(const uint8_t* F, const uint8_t* B, const uint8_t* M, uint8_t* D, uint8_t* renewB,
                                 uint16_t* S, uint8_t* slot, size_t pixels)
{
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const size_t p = 3 * i;
        const Channels16 f = LoadChannels16(F + p);
        __m256i v;
        if constexpr (kMethod == METHOD_BRIGHTNESS) {
            const Channels16 b = LoadChannels16(B + p);
            const __m256i dR = _mm256_abs_epi16(_mm256_sub_epi16(f.r, b.r));
            const __m256i dG = _mm256_abs_epi16(_mm256_sub_epi16(f.g, b.g));
            const __m256i dB = _mm256_abs_epi16(_mm256_sub_epi16(f.b, b.b));
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(dR, _mm256_set1_epi16(30)),
                                                                  _mm256_mullo_epi16(dG, _mm256_set1_epi16(59))),
                                                 _mm256_mullo_epi16(dB, _mm256_set1_epi16(11)));
            // (30 dR + 59 dG + 11 dB) / 100, the sum being at most 25500: (sum x 41944) >> 22. It
            // equals the doubles' result wherever the division leaves a remainder.
            v = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<int16_t>(41944))), 6);
            const __m256i exact =
                _mm256_andnot_si256(_mm256_cmpeq_epi16(sum, _mm256_setzero_si256()),
                                    _mm256_cmpeq_epi16(sum, _mm256_mullo_epi16(v, _mm256_set1_epi16(100))));
            if (!_mm256_testz_si256(exact, exact))
                v = BrightnessWhereExact(v, exact, dR, dG, dB);
        } else if constexpr (kMethod == METHOD_SKIN) {
            const __m256i hueF = Hue16Avx2(f.r, f.g, f.b);
            const __m256i skin = _mm256_and_si256(_mm256_cmpgt_epi16(hueF, _mm256_set1_epi16(5)),
                                                  _mm256_cmpgt_epi16(_mm256_set1_epi16(39), hueF));
            v = _mm256_and_si256(skin, _mm256_set1_epi16(255));   // 6 <= hue <= 38
        } else {
            const Channels16 b = LoadChannels16(B + p);
            const __m256i hueF = Hue16Avx2(f.r, f.g, f.b), hueB = Hue16Avx2(b.r, b.g, b.b);
            __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(hueF, hueB));
            d = _mm256_min_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(360), d));   // the shorter way round
            // d x 255 / 180 = d x 17 / 12, and for 17 d <= 3060 the twelfth is (17 d x 5462) >> 16.
            v = _mm256_mulhi_epu16(_mm256_mullo_epi16(d, _mm256_set1_epi16(17)), _mm256_set1_epi16(5462));
        }
        StoreTripled16(_mm256_mullo_epi16(v, LoadRed16(M + p)), D + p);
        if constexpr (kRenewal == Renewal::Copy)
            Copy48(F + p, renewB + p);
        else if constexpr (kRenewal == Renewal::Averaged)
            RenewAveraged48(F + p, renewB + p, S + p, slot + p);
    }
    // The last pixels, fewer than 16, as the scalar form gives them.
    const size_t tail = i;
    ScalarDifference(kMethod, F + 3 * tail, B + 3 * tail, M + 3 * tail, D + 3 * tail, pixels - tail);
    const size_t p = 3 * tail, bytes = 3 * (pixels - tail);
    if constexpr (kRenewal == Renewal::Copy)
        std::memcpy(renewB + p, F + p, bytes);
    else if constexpr (kRenewal == Renewal::Averaged)
        ScalarRenew(F + p, renewB + p, S + p, slot + p, bytes);
}
#endif

// D = v times the mask, the same value in all three bytes of each pixel.
SUVANE_INLINE void VecStoreMasked(const uint8_t* __restrict v, const uint8_t* __restrict M, uint8_t* __restrict D,
                                  size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const auto out = static_cast<uint8_t>(static_cast<unsigned>(v[i]) * M[3 * i + 2]);
        D[3 * i] = out;
        D[3 * i + 1] = out;
        D[3 * i + 2] = out;
    }
}

// At most kChunkPixels pixels.
template <bool kAvx2>
SUVANE_INLINE void VecDifferenceChunk(int method, const uint8_t* __restrict F, const uint8_t* __restrict B,
                                      const uint8_t* __restrict M, uint8_t* __restrict D, size_t pixels)
{
    uint8_t v[kChunkPixels];
    switch (method) {
    case METHOD_BRIGHTNESS: {
#ifdef SUVANE_HAVE_AVX2_PATH
        if constexpr (kAvx2) {
            MethodStageAvx2<METHOD_BRIGHTNESS, Renewal::None>(F, B, M, D, nullptr, nullptr, nullptr, pixels);
            break;
        }
#endif
        // trunc((dR x 0.3 + dG x 0.59) + dB x 0.11) in doubles equals (30 dR + 59 dG + 11 dB) / 100
        // wherever that division leaves a remainder (the tests check every difference); where it
        // leaves none, the doubles' rounding may give one less, so there the doubles decide.
        uint8_t dR[kChunkPixels], dG[kChunkPixels], dB[kChunkPixels], exact[kChunkPixels];
        for (size_t i = 0; i < pixels; ++i) {
            dB[i] = ByteAbsDiff(F[3 * i], B[3 * i]);
            dG[i] = ByteAbsDiff(F[3 * i + 1], B[3 * i + 1]);
            dR[i] = ByteAbsDiff(F[3 * i + 2], B[3 * i + 2]);
        }
        for (size_t i = 0; i < pixels; ++i) {
            const auto sum = static_cast<uint16_t>(30 * dR[i] + 59 * dG[i] + 11 * dB[i]);
            const auto w = static_cast<uint16_t>(sum / 100u);
            v[i] = static_cast<uint8_t>(w);
            exact[i] = static_cast<uint8_t>((sum == static_cast<uint16_t>(w * 100u)) & (sum != 0));
        }
        for (size_t j = 0; j < pixels; j += 8) {
            uint64_t any = 0;
            std::memcpy(&any, exact + j, std::min<size_t>(8, pixels - j));
            if (any == 0)
                continue;
            for (size_t i = j; i < std::min(j + 8, pixels); ++i)
                if (exact[i])
                    v[i] = static_cast<uint8_t>(BrightnessOf(dR[i], dG[i], dB[i]));
        }
        VecStoreMasked(v, M, D, pixels);
        break;
    }
    case METHOD_RGB: {
        uint8_t m[3 * kChunkPixels];
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t red = M[3 * i + 2];
            m[3 * i] = red;
            m[3 * i + 1] = red;
            m[3 * i + 2] = red;
        }
        for (size_t i = 0; i < 3 * pixels; ++i)
            D[i] = static_cast<uint8_t>(ByteAbsDiff(F[i], B[i]) * m[i]);
        break;
    }
    case METHOD_SKIN: {
#ifdef SUVANE_HAVE_AVX2_PATH
        if constexpr (kAvx2) {
            MethodStageAvx2<METHOD_SKIN, Renewal::None>(F, B, M, D, nullptr, nullptr, nullptr, pixels);
            break;
        }
#endif
        uint16_t h[kChunkPixels];
        VecHueSpan(F, h, pixels);
        for (size_t i = 0; i < pixels; ++i)
            v[i] = static_cast<uint8_t>(Select((h[i] >= 6) & (h[i] <= 38), 255, 0));
        VecStoreMasked(v, M, D, pixels);
        break;
    }
    case METHOD_HUE: {
#ifdef SUVANE_HAVE_AVX2_PATH
        if constexpr (kAvx2) {
            MethodStageAvx2<METHOD_HUE, Renewal::None>(F, B, M, D, nullptr, nullptr, nullptr, pixels);
            break;
        }
#endif
        uint16_t hF[kChunkPixels], hB[kChunkPixels];
        VecHueSpan(F, hF, pixels);
        VecHueSpan(B, hB, pixels);
        for (size_t i = 0; i < pixels; ++i) {
            int d = VecAbsDiff(hF[i], hB[i]);
            d = d > 180 ? 360 - d : d;
            v[i] = static_cast<uint8_t>(static_cast<unsigned>(d * 255) / 180u);
        }
        VecStoreMasked(v, M, D, pixels);
        break;
    }
    default:
        for (size_t i = 0; i < 3 * pixels; ++i)
            D[i] = static_cast<uint8_t>(D[i] * static_cast<unsigned>(M[i - i % 3 + 2]));
        break;
    }
}

SUVANE_INLINE void VecRenew(const uint8_t* __restrict F, uint8_t* __restrict B, uint16_t* __restrict S,
                            uint8_t* __restrict slot, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned s = S[i];
        B[i] = static_cast<uint8_t>(s / 10u);
        S[i] = static_cast<uint16_t>(s + F[i] - slot[i]);
        slot[i] = F[i];
    }
}

template <bool kAvx2>
SUVANE_INLINE void VecDifference(int method, const uint8_t* F, const uint8_t* B, const uint8_t* M, uint8_t* D,
                                 size_t pixels)
{
    for (size_t at = 0; at < pixels; at += kChunkPixels)
        VecDifferenceChunk<kAvx2>(method, F + 3 * at, B + 3 * at, M + 3 * at, D + 3 * at,
                                  std::min(kChunkPixels, pixels - at));
}

template <bool kAvx2>
SUVANE_INLINE void VecPixelStage(int method, const uint8_t* F, uint8_t* B, const uint8_t* M, uint8_t* D,
                                 uint16_t* S, uint8_t* slot, size_t pixels)
{
#ifdef SUVANE_HAVE_AVX2_PATH
    if constexpr (kAvx2) {
        switch (method) {
        case METHOD_BRIGHTNESS:
            return S ? MethodStageAvx2<METHOD_BRIGHTNESS, Renewal::Averaged>(F, B, M, D, B, S, slot, pixels)
                     : MethodStageAvx2<METHOD_BRIGHTNESS, Renewal::Copy>(F, B, M, D, B, S, slot, pixels);
        case METHOD_SKIN:
            return S ? MethodStageAvx2<METHOD_SKIN, Renewal::Averaged>(F, B, M, D, B, S, slot, pixels)
                     : MethodStageAvx2<METHOD_SKIN, Renewal::Copy>(F, B, M, D, B, S, slot, pixels);
        case METHOD_HUE:
            return S ? MethodStageAvx2<METHOD_HUE, Renewal::Averaged>(F, B, M, D, B, S, slot, pixels)
                     : MethodStageAvx2<METHOD_HUE, Renewal::Copy>(F, B, M, D, B, S, slot, pixels);
        default:
            break;
        }
    }
#endif
    for (size_t at = 0; at < pixels; at += kChunkPixels) {
        const size_t count = std::min(kChunkPixels, pixels - at);
        const size_t p = 3 * at, bytes = 3 * count;
        VecDifferenceChunk<kAvx2>(method, F + p, B + p, M + p, D + p, count);
        if (S)
            VecRenew(F + p, B + p, S + p, slot + p, bytes);
        else
            std::memcpy(B + p, F + p, bytes);
    }
}

// The vector form's entry points, compiled once for the baseline and once for AVX2.
void DifferenceBaseline(int method, const uint8_t* F, const uint8_t* B, const uint8_t* M, uint8_t* D, size_t pixels)
{
    VecDifference<false>(method, F, B, M, D, pixels);
}
void HueBaseline(const uint8_t* bgr, uint16_t* hue, size_t pixels)
{
    for (size_t at = 0; at < pixels; at += kChunkPixels)
        VecHueSpan(bgr + 3 * at, hue + at, std::min(kChunkPixels, pixels - at));
}
void PixelStageBaseline(int method, const uint8_t* F, uint8_t* B, const uint8_t* M, uint8_t* D, uint16_t* S,
                        uint8_t* slot, size_t pixels)
{
    VecPixelStage<false>(method, F, B, M, D, S, slot, pixels);
}

#ifdef SUVANE_HAVE_AVX2_PATH
SUVANE_AVX2 void DifferenceAvx2(int method, const uint8_t* F, const uint8_t* B, const uint8_t* M, uint8_t* D,
                                size_t pixels)
{
    VecDifference<true>(method, F, B, M, D, pixels);
}
SUVANE_AVX2 void HueAvx2(const uint8_t* bgr, uint16_t* hue, size_t pixels) { HueSpanAvx2(bgr, hue, pixels); }
SUVANE_AVX2 void PixelStageAvx2(int method, const uint8_t* F, uint8_t* B, const uint8_t* M, uint8_t* D,
                                uint16_t* S, uint8_t* slot, size_t pixels)
{
    VecPixelStage<true>(method, F, B, M, D, S, slot, pixels);
}
#endif

bool ProcessorHasAvx2()
{
#ifdef SUVANE_HAVE_AVX2_PATH
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

KernelPath BestPath() { return ProcessorHasAvx2() ? KernelPath::Avx2 : KernelPath::Baseline; }

std::atomic<KernelPath>& ActivePath()
{
    static std::atomic<KernelPath> path{BestPath()};
    return path;
}

}  // namespace

bool KernelPathSupported(KernelPath path) { return path != KernelPath::Avx2 || ProcessorHasAvx2(); }

std::vector<KernelPath> SupportedKernelPaths()
{
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::Scalar, KernelPath::Baseline, KernelPath::Avx2})
        if (KernelPathSupported(p))
            paths.push_back(p);
    return paths;
}

const char* KernelPathName(KernelPath path)
{
    switch (path) {
    case KernelPath::Scalar:
        return "scalar";
    case KernelPath::Baseline:
        return "baseline";
    case KernelPath::Avx2:
        return "avx2";
    }
    return "unknown";
}

KernelPath ActiveKernelPath() { return ActivePath().load(std::memory_order_relaxed); }

KernelPath SetKernelPath(KernelPath path)
{
    if (!KernelPathSupported(path))
        path = KernelPath::Baseline;
    ActivePath().store(path, std::memory_order_relaxed);
    return path;
}

void DifferenceKernel(KernelPath path, int method, const uint8_t* F, const uint8_t* B, const uint8_t* M,
                      uint8_t* D, size_t pixels)
{
    switch (path) {
    case KernelPath::Scalar:
        ScalarDifference(method, F, B, M, D, pixels);
        return;
#ifdef SUVANE_HAVE_AVX2_PATH
    case KernelPath::Avx2:
        if (ProcessorHasAvx2()) {
            DifferenceAvx2(method, F, B, M, D, pixels);
            return;
        }
        break;
#endif
    default:
        break;
    }
    DifferenceBaseline(method, F, B, M, D, pixels);
}

void HueKernel(KernelPath path, const uint8_t* bgr, uint16_t* hue, size_t pixels)
{
    switch (path) {
    case KernelPath::Scalar:
        for (size_t i = 0; i < pixels; ++i)
            hue[i] = static_cast<uint16_t>(ScalarHue(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]));
        return;
#ifdef SUVANE_HAVE_AVX2_PATH
    case KernelPath::Avx2:
        if (ProcessorHasAvx2()) {
            HueAvx2(bgr, hue, pixels);
            return;
        }
        break;
#endif
    default:
        break;
    }
    HueBaseline(bgr, hue, pixels);
}

void PixelStageKernel(KernelPath path, int method, const uint8_t* F, uint8_t* B, const uint8_t* M, uint8_t* D,
                      uint16_t* S, uint8_t* slot, size_t pixels)
{
    switch (path) {
    case KernelPath::Scalar:
        ScalarDifference(method, F, B, M, D, pixels);
        if (S)
            ScalarRenew(F, B, S, slot, 3 * pixels);
        else
            std::memcpy(B, F, 3 * pixels);
        return;
#ifdef SUVANE_HAVE_AVX2_PATH
    case KernelPath::Avx2:
        if (ProcessorHasAvx2()) {
            PixelStageAvx2(method, F, B, M, D, S, slot, pixels);
            return;
        }
        break;
#endif
    default:
        break;
    }
    PixelStageBaseline(method, F, B, M, D, S, slot, pixels);
}
