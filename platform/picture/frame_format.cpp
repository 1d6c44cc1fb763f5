/*
 * Repacks rows of 24-bit pictures and picks the preview frames to let through, with PreviewPacer
 * keeping its schedule between calls.
 */
#include "frame_format.h"

#include <cstring>

void CopyBgrRows(const uint8_t* src, ptrdiff_t srcStride, int width, int height, BgrTarget target)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t row = 3u * static_cast<size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(target.top + y * target.rowStep, src + y * srcStride, row);
}

void RepackToDib(const uint8_t* src, size_t srcStride, int width, int height, uint8_t* dst)
{
    if (width <= 0 || height <= 0)
        return;
    const ptrdiff_t row = 3 * static_cast<ptrdiff_t>(width);
    // Starting at the last row in memory with a negative step turns the picture over: at height 3
    // the rows land at 2 x row, row and 0.
    CopyBgrRows(src, static_cast<ptrdiff_t>(srcStride), width, height, {dst + (height - 1) * row, -row});
}

bool PreviewPacer::Admit(int64_t timeMs, int32_t intervalMs)
{
    if (intervalMs <= 0)
        return true;
    if (!m_started || timeMs - m_nextDueMs >= intervalMs || timeMs < m_nextDueMs - 4 * int64_t{intervalMs}) {
        // First frame, a gap, or time went backwards (a new stream): start the schedule here.
        m_started = true;
        m_nextDueMs = timeMs + intervalMs;
        return true;
    }
    // At 40 ms intervals with 40 due, 30 passes and 29 does not; after 30 the next due time is 80,
    // not 70.
    if (timeMs < m_nextDueMs - intervalMs / 4)
        return false;
    m_nextDueMs += intervalMs;
    return true;
}
