// Every input of the pixel kernels' colour arithmetic, on every kernel path the processor has
// (the scalar one included): all 2^24 colours for the hue and the skin test, all 2^24 channel
// differences for brightness, every pair of hues for the hue distance, every mask byte for the
// mask. The expected values come from the naive forms in reference/, never from the engine's
// own conversion, which the scalar path calls. Sanitizer builds, many times slower, check
// every 16th block of colours.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "difference_method.h"
#include "pixel_kernels.h"
#include "reference/reference_engine.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kBlockStep = 16;
#else
constexpr uint32_t kBlockStep = 1;
#endif
constexpr uint32_t kBlock = 1u << 16;   // colours per block: every green and blue of one red
constexpr uint32_t kColours = 1u << 24;

// Pixels of block `red`: colour index i holds red, green = i >> 8, blue = i & 255 (bytes BGR).
void FillBlock(std::vector<uint8_t>& bgr, uint32_t red)
{
    bgr.resize(3 * kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
        bgr[3 * i] = static_cast<uint8_t>(i & 255);
        bgr[3 * i + 1] = static_cast<uint8_t>(i >> 8);
        bgr[3 * i + 2] = static_cast<uint8_t>(red);
    }
}

// The reference's difference of `pixels` pixels given as packed BGR bytes.
std::vector<uint8_t> ReferenceDifference(int method, const uint8_t* F, const uint8_t* B, const uint8_t* M,
                                         size_t pixels, const uint8_t* old = nullptr)
{
    const int w = static_cast<int>(pixels);
    reference::Picture f(w, 1), b(w, 1), m(w, 1), d(w, 1);
    std::memcpy(f.bytes.data(), F, 3 * pixels);
    std::memcpy(b.bytes.data(), B, 3 * pixels);
    std::memcpy(m.bytes.data(), M, 3 * pixels);
    if (old)
        std::memcpy(d.bytes.data(), old, 3 * pixels);
    reference::PixelDifference(method, f, b, m, d);
    return d.bytes;
}

class KernelsOnEveryPath : public testing::TestWithParam<KernelPath> {};

TEST_P(KernelsOnEveryPath, HueOfEveryColourIsTheReferenceHue)
{
    std::vector<uint8_t> bgr;
    std::vector<uint16_t> hue(kBlock);
    uint32_t checked = 0;
    for (uint32_t red = 0; red < 256; red += kBlockStep) {
        FillBlock(bgr, red);
        HueKernel(GetParam(), bgr.data(), hue.data(), kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            int h, s, v;
            reference::RgbToHsv(static_cast<int>(red), bgr[3 * i + 1], bgr[3 * i], h, s, v);
            if (hue[i] != h)
                FAIL() << "rgb (" << red << ", " << int{bgr[3 * i + 1]} << ", " << int{bgr[3 * i]} << "): kernel "
                       << hue[i] << ", reference " << h;
        }
        checked += kBlock;
    }
    EXPECT_EQ(checked, kColours / kBlockStep);
}

TEST_P(KernelsOnEveryPath, SkinOfEveryColourIsTheReferenceSkinTest)
{
    std::vector<uint8_t> bgr, background(3 * kBlock, 0), mask(3 * kBlock, 1), diff(3 * kBlock);
    for (uint32_t red = 0; red < 256; red += kBlockStep) {
        FillBlock(bgr, red);
        DifferenceKernel(GetParam(), METHOD_SKIN, bgr.data(), background.data(), mask.data(), diff.data(), kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            const int want = reference::SkinValue(static_cast<int>(red), bgr[3 * i + 1], bgr[3 * i]);
            for (int k = 0; k < 3; ++k)
                if (diff[3 * i + k] != want)
                    FAIL() << "rgb (" << red << ", " << int{bgr[3 * i + 1]} << ", " << int{bgr[3 * i]} << ") byte "
                           << k << ": kernel " << int{diff[3 * i + k]} << ", reference " << want;
        }
    }
}

// Brightness of every (dR, dG, dB), with the frame above the background in one half of the
// blocks and below it in the other.
TEST_P(KernelsOnEveryPath, BrightnessOfEveryDifferenceIsTheDoubleFormula)
{
    std::vector<uint8_t> bgr, zero(3 * kBlock, 0), mask(3 * kBlock, 1), diff(3 * kBlock);
    for (uint32_t red = 0; red < 256; red += kBlockStep) {
        FillBlock(bgr, red);
        const bool frameAbove = red % 2 == 0;
        DifferenceKernel(GetParam(), METHOD_BRIGHTNESS, frameAbove ? bgr.data() : zero.data(),
                         frameAbove ? zero.data() : bgr.data(), mask.data(), diff.data(), kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) {
            const int dR = static_cast<int>(red), dG = bgr[3 * i + 1], dB = bgr[3 * i];
            const auto want = static_cast<uint8_t>(static_cast<int>((dR * 0.3 + dG * 0.59) + dB * 0.11));
            for (int k = 0; k < 3; ++k)
                if (diff[3 * i + k] != want)
                    FAIL() << "differences (" << dR << ", " << dG << ", " << dB << "): kernel "
                           << int{diff[3 * i + k]} << ", formula " << int{want};
        }
    }
}

// Every colour as frame against another colour as background and the other way round, by the
// hue method on the path under test against the reference; the block's last pixels fall in a
// span shorter than one vector step, as the end of a row of odd width does.
TEST_P(KernelsOnEveryPath, HueDifferenceOfEveryColourIsTheReferenceDifference)
{
    std::vector<uint8_t> bgr, other(3 * kBlock), mask(3 * kBlock, 1), got(3 * kBlock);
    const size_t pixels = kBlock - 5;
    for (uint32_t red = 0; red < 256; red += kBlockStep) {
        FillBlock(bgr, red);
        for (uint32_t i = 0; i < kBlock; ++i)   // another colour, of another red, at each place
            std::memcpy(&other[3 * i], &bgr[3 * ((i * 40503u + 17) & (kBlock - 1))], 3);
        for (uint32_t i = 0; i < kBlock; ++i)
            other[3 * i + 2] = static_cast<uint8_t>(other[3 * i + 2] * 7 + i);
        for (bool frameFirst : {true, false}) {
            const uint8_t* F = frameFirst ? bgr.data() : other.data();
            const uint8_t* B = frameFirst ? other.data() : bgr.data();
            const std::vector<uint8_t> want = ReferenceDifference(METHOD_HUE, F, B, mask.data(), pixels);
            DifferenceKernel(GetParam(), METHOD_HUE, F, B, mask.data(), got.data(), pixels);
            for (size_t i = 0; i < 3 * pixels; ++i)
                if (got[i] != want[i])
                    FAIL() << "red " << red << (frameFirst ? " in the frame" : " in the background") << ", pixel "
                           << i / 3 << ": " << int{got[i]} << " against " << int{want[i]};
        }
    }
}

// One colour of every hue, then every pair of them as frame and background.
TEST_P(KernelsOnEveryPath, HueDistanceOfEveryPairOfHues)
{
    std::vector<uint8_t> byHue(3 * 360, 0);
    std::vector<bool> found(360, false);
    for (uint32_t c = 0; c < kColours; c += 97) {
        const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 255), b = static_cast<int>(c & 255);
        int h, s, v;
        reference::RgbToHsv(r, g, b, h, s, v);
        if (!found[static_cast<size_t>(h)]) {
            found[static_cast<size_t>(h)] = true;
            byHue[3 * h] = static_cast<uint8_t>(b);
            byHue[3 * h + 1] = static_cast<uint8_t>(g);
            byHue[3 * h + 2] = static_cast<uint8_t>(r);
        }
    }
    for (int h = 0; h < 360; ++h)
        ASSERT_TRUE(found[static_cast<size_t>(h)]) << "no colour of hue " << h;

    const size_t pairs = 360 * 360;
    std::vector<uint8_t> frame(3 * pairs), background(3 * pairs), mask(3 * pairs, 1), diff(3 * pairs);
    for (size_t i = 0; i < pairs; ++i) {
        std::memcpy(&frame[3 * i], &byHue[3 * (i / 360)], 3);
        std::memcpy(&background[3 * i], &byHue[3 * (i % 360)], 3);
    }
    DifferenceKernel(GetParam(), METHOD_HUE, frame.data(), background.data(), mask.data(), diff.data(), pairs);
    for (size_t i = 0; i < pairs; ++i) {
        int d = std::abs(static_cast<int>(i / 360) - static_cast<int>(i % 360));
        if (d > 180)
            d = 360 - d;
        const int want = d * 255 / 180;
        ASSERT_EQ(diff[3 * i], want) << "hues " << i / 360 << " and " << i % 360;
        ASSERT_EQ(diff[3 * i + 1], want);
        ASSERT_EQ(diff[3 * i + 2], want);
    }
}

// Every mask byte against every difference byte: the low 8 bits of the product, by every method.
TEST_P(KernelsOnEveryPath, MaskKeepsTheLowEightBitsOfTheProduct)
{
    const size_t pixels = 256 * 256;
    std::vector<uint8_t> frame(3 * pixels), background(3 * pixels, 0), mask(3 * pixels), diff(3 * pixels, 0);
    for (size_t i = 0; i < pixels; ++i) {
        frame[3 * i] = static_cast<uint8_t>(i & 255);
        frame[3 * i + 1] = static_cast<uint8_t>((i * 7) & 255);
        frame[3 * i + 2] = static_cast<uint8_t>((i * 13 + 5) & 255);
        mask[3 * i] = 77;   // only the red byte of the mask counts
        mask[3 * i + 1] = 0;
        mask[3 * i + 2] = static_cast<uint8_t>(i >> 8);
    }
    for (int method : {METHOD_BRIGHTNESS, METHOD_RGB, METHOD_SKIN, METHOD_HUE}) {
        const std::vector<uint8_t> want =
            ReferenceDifference(method, frame.data(), background.data(), mask.data(), pixels);
        DifferenceKernel(GetParam(), method, frame.data(), background.data(), mask.data(), diff.data(), pixels);
        for (size_t i = 0; i < 3 * pixels; ++i)
            ASSERT_EQ(diff[i], want[i]) << "method " << method << " byte " << i;
    }
    // An unknown method stores nothing: the old difference is masked again.
    std::vector<uint8_t> old(3 * pixels);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<uint8_t>(i * 31);
    diff = old;
    const std::vector<uint8_t> want =
        ReferenceDifference(7, frame.data(), background.data(), mask.data(), pixels, old.data());
    DifferenceKernel(GetParam(), 7, frame.data(), background.data(), mask.data(), diff.data(), pixels);
    for (size_t i = 0; i < 3 * pixels; ++i)
        ASSERT_EQ(diff[i], want[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelsOnEveryPath, testing::ValuesIn(SupportedKernelPaths()),
                         [](const testing::TestParamInfo<KernelPath>& test) { return KernelPathName(test.param); });

TEST(KernelPaths, ChoosingAPathTheProcessorLacksFallsBack)
{
    const KernelPath before = ActiveKernelPath();
    EXPECT_EQ(SetKernelPath(KernelPath::Scalar), KernelPath::Scalar);
    EXPECT_EQ(ActiveKernelPath(), KernelPath::Scalar);
    const KernelPath avx2 = SetKernelPath(KernelPath::Avx2);
    EXPECT_EQ(avx2, KernelPathSupported(KernelPath::Avx2) ? KernelPath::Avx2 : KernelPath::Baseline);
    EXPECT_EQ(ActiveKernelPath(), avx2);
    SetKernelPath(before);
}

}  // namespace
