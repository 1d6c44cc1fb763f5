// The pixel stage: one walk over the frame, the background, the mask and, with Ave, the ring
// slot being replaced and the ring's running sums.
#include <cstdlib>
#include <cstring>

#include "detection_pass.h"
#include "pixel_kernels.h"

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
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t n = 3 * pixels;
    const uint8_t* F = app.m_imgFrame.m_pBits;
    uint8_t* B = app.m_imgBackground.m_pBits;
    uint8_t* D = app.m_imgDiff.m_pBits;
    const uint8_t* M = app.m_imgMask.m_pBits;
    const int method = app.m_nMethod.load(std::memory_order_relaxed);

    if (app.m_bAve.load(std::memory_order_relaxed) == 1) {
        if (state.nRingIndex < 0 || state.nRingIndex >= FrameRing::kSlots)
            state.nRingIndex = 0;
        uint16_t* sums = ring.Sums(n);
        if (!sums) {   // a ring of another size has nothing to average: the background stays
            DifferenceKernel(ActiveKernelPath(), method, F, B, M, D, pixels);
            return;
        }
        PixelStageKernel(ActiveKernelPath(), method, F, B, M, D, sums, ring.SlotBits(state.nRingIndex), pixels);
        state.nRingIndex = state.nRingIndex == FrameRing::kSlots - 1 ? 0 : state.nRingIndex + 1;
    } else {
        PixelStageKernel(ActiveKernelPath(), method, F, B, M, D, nullptr, nullptr, pixels);
    }
}
