// Pure helpers of the frame path, free of GStreamer and Qt: the row repacking into the
// program's picture layout and the preview-rate pacing.
#pragma once

#include <cstddef>
#include <cstdint>

// Where converted or copied picture rows go: the first (top) picture row, and the signed step
// in bytes from one row to the one below it (negative for bottom-up pictures).
struct BgrTarget {
    uint8_t* top = nullptr;
    ptrdiff_t rowStep = 0;
};

// Copies `height` top-down rows of 3 x width bytes, `srcStride` bytes apart, to the target.
void CopyBgrRows(const uint8_t* src, ptrdiff_t srcStride, int width, int height, BgrTarget target);

// Copies `height` top-down rows of 3 x width bytes, `srcStride` bytes apart (GStreamer pads
// BGR rows to a multiple of 4), into bottom-up rows of exactly 3 x width bytes at dst.
void RepackToDib(const uint8_t* src, size_t srcStride, int width, int height, uint8_t* dst);

// Lets at most one frame per interval through on average. Frame times may jitter: a frame up
// to a quarter interval early is taken, and the schedule moves on by exactly one interval per
// frame taken, so over any long run no more than one frame per interval passes. After a gap
// the schedule restarts instead of letting a burst through. Used by one thread.
class PreviewPacer {
public:
    // True when the frame at timeMs is to be delivered. intervalMs <= 0 lets every frame pass.
    bool Admit(int64_t timeMs, int32_t intervalMs);
    void Reset() { m_started = false; }

private:
    bool m_started = false;
    int64_t m_nextDueMs = 0;
};
