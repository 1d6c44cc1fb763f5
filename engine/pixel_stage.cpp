// The pixel stage: one walk over the frame, the background and the mask.
#include <cstdlib>
#include <cstring>

#include "detection_pass.h"
#include "difference_method.h"

namespace {

inline int AbsDiff(int a, int b) { return a > b ? a - b : b - a; }

inline int HueOf(int red, int green, int blue)
{
    int h, s, v;
    CObjectAnalyzer::RgbToHsv(red, green, blue, h, s, v);
    return h;
}

// Difference of n pixel bytes by the method; bytes are blue, green, red.
void ComputeDifference(int method, const uint8_t* F, const uint8_t* B, uint8_t* D, size_t n)
{
    switch (method) {
    case METHOD_BRIGHTNESS:
        for (size_t p = 0; p < n; p += 3) {
            const int dB = AbsDiff(F[p], B[p]), dG = AbsDiff(F[p + 1], B[p + 1]), dR = AbsDiff(F[p + 2], B[p + 2]);
            const auto v = static_cast<uint8_t>(static_cast<int>((dR * 0.3 + dG * 0.59) + dB * 0.11));
            D[p] = D[p + 1] = D[p + 2] = v;
        }
        break;
    case METHOD_RGB:
        for (size_t i = 0; i < n; ++i)
            D[i] = static_cast<uint8_t>(AbsDiff(F[i], B[i]));
        break;
    case METHOD_SKIN:
        for (size_t p = 0; p < n; p += 3) {
            const auto v = static_cast<uint8_t>(CObjectAnalyzer::SkinValue(F[p + 2], F[p + 1], F[p]));
            D[p] = D[p + 1] = D[p + 2] = v;
        }
        break;
    case METHOD_HUE:
        for (size_t p = 0; p < n; p += 3) {
            const int hB = HueOf(B[p + 2], B[p + 1], B[p]);
            const int hF = HueOf(F[p + 2], F[p + 1], F[p]);
            int d = std::abs(hF - hB);
            if (d > 180)
                d = 360 - d;
            const auto v = static_cast<uint8_t>(d * 255 / 180);
            D[p] = D[p + 1] = D[p + 2] = v;
        }
        break;
    default:
        break;   // an unknown method leaves the previous difference in place
    }
}

}  // namespace

bool BuffersFitFrame(const DetectionRecord& app, const FrameRing& ring, int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    auto fits = [&](const CDibImage& img) { return img.m_pBits && img.Width() == width && img.Height() == height; };
    if (!fits(app.m_imgFrame) || !fits(app.m_imgBackground) || !fits(app.m_imgDiff) || !fits(app.m_imgMask))
        return false;
    for (int i = 0; i < FrameRing::kSlots; ++i)
        if (!fits(ring.Slot(i)))
            return false;
    return true;
}

void RunPixelStage(DetectionRecord& app, FrameRing& ring, PassState& state, int width, int height)
{
    const size_t n = size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t* F = app.m_imgFrame.m_pBits;
    uint8_t* B = app.m_imgBackground.m_pBits;
    uint8_t* D = app.m_imgDiff.m_pBits;
    const uint8_t* M = app.m_imgMask.m_pBits;

    ComputeDifference(app.m_nMethod.load(std::memory_order_relaxed), F, B, D, n);
    for (size_t p = 0; p < n; p += 3) {
        const unsigned m = M[p + 2];
        D[p] = static_cast<uint8_t>(D[p] * m);
        D[p + 1] = static_cast<uint8_t>(D[p + 1] * m);
        D[p + 2] = static_cast<uint8_t>(D[p + 2] * m);
    }

    if (app.m_bAve.load(std::memory_order_relaxed) == 1) {
        for (size_t i = 0; i < n; ++i) {
            unsigned sum = 0;
            for (int s = 0; s < FrameRing::kSlots; ++s)
                sum += ring.Slot(s).m_pBits[i];
            B[i] = static_cast<uint8_t>(sum / 10);
        }
        if (state.nRingIndex < 0 || state.nRingIndex >= FrameRing::kSlots)
            state.nRingIndex = 0;
        std::memcpy(ring.Slot(state.nRingIndex).m_pBits, F, n);
        state.nRingIndex = state.nRingIndex == FrameRing::kSlots - 1 ? 0 : state.nRingIndex + 1;
    } else {
        std::memcpy(B, F, n);
    }
}
