// The pixel stage: one walk over the frame, the background, the mask and, with Ave, the ring
// slot being replaced and the ring's running sums.
#include <algorithm>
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
    return !ring.Allocated() || ring.Fits(width, height);
}

namespace {

// Rows per step of a walk with a sink, about 64 KiB of each buffer: enough that the kernels'
// set-up does not count, few enough that the step's rows of all buffers (seven with Ave, the
// sums twice as wide) stay in a 512 KiB second-level cache until the sink has read them.
int RowsPerStep(int width) { return std::max(1, 65536 / (3 * width)); }

}  // namespace

void RunPixelStage(DetectionRecord& app, FrameRing& ring, PassState& state, int width, int height,
                   PixelRowSink* sink)
{
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t n = 3 * pixels;
    const uint8_t* F = app.m_imgFrame.m_pBits;
    uint8_t* B = app.m_imgBackground.m_pBits;
    uint8_t* D = app.m_imgDiff.m_pBits;
    const uint8_t* M = app.m_imgMask.m_pBits;
    const int method = app.m_nMethod.load(std::memory_order_relaxed);
    const KernelPath path = ActiveKernelPath();

    uint16_t* sums = nullptr;
    uint8_t* slot = nullptr;
    bool renew = true;
    if (app.m_bAve.load(std::memory_order_relaxed) != 1) {
        if (ring.Allocated())
            ring.Release();   // switched off: its ten frames are read by nothing else
    } else {
        if (!ring.Allocated())
            ring.Create(width, height);   // switched on: white, as a connection with Ave on makes it
        if (state.nRingIndex < 0 || state.nRingIndex >= FrameRing::kSlots)
            state.nRingIndex = 0;
        sums = ring.Sums(n);
        if (sums) {
            slot = ring.SlotBits(state.nRingIndex);
            state.nRingIndex = state.nRingIndex == FrameRing::kSlots - 1 ? 0 : state.nRingIndex + 1;
        } else {
            renew = false;   // a ring of another size has nothing to average: the background stays
        }
    }

    // Pixels first..first + count of every buffer.
    auto walk = [&](size_t first, size_t count) {
        const size_t at = 3 * first;
        if (renew)
            PixelStageKernel(path, method, F + at, B + at, M + at, D + at, sums ? sums + at : nullptr,
                             slot ? slot + at : nullptr, count);
        else
            DifferenceKernel(path, method, F + at, B + at, M + at, D + at, count);
    };
    if (!sink) {
        walk(0, pixels);
        return;
    }
    const int step = RowsPerStep(width);
    const size_t rowBytes = size_t{3} * static_cast<size_t>(width);
    for (int row = 0; row < height; row += step) {
        const int rows = std::min(step, height - row);
        walk(static_cast<size_t>(row) * static_cast<size_t>(width), static_cast<size_t>(rows) * width);
        sink->RowsDone(D + static_cast<size_t>(row) * rowBytes, row, rows);
    }
}
