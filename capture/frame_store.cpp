/*
 * Checks a frame against the current image's size and points the image at the frame's buffer, all
 * under the frame lock.
 */
#include "frame_store.h"

FrameStore StoreFrame(DetectionRecord& app, const BITMAPINFOHEADER& format, const VIDEOHDR& header,
                      uint32_t lockWaitMs, FrameFeed* feed)
{
    SyncLock* lock = app.m_hFrameMutex;
    if (!lock || !lock->Wait(lockWaitMs))
        return FrameStore::LockTimeout;
    // A frame of another size than the images would be read past its end.
    const int W = app.m_imgFrame.Width();
    const int H = app.m_imgFrame.Height();
    // Three bytes a pixel: 640 x 480 needs 921,600.
    const size_t needed = size_t{3} * static_cast<size_t>(W) * static_cast<size_t>(H);
    FrameStore result = FrameStore::WrongSize;
    // The height must match in sign too: a top-down frame, whose biHeight is negative, is refused.
    if (W > 0 && H > 0 && format.biWidth == W && format.biHeight == H && header.lpData &&
        header.dwBytesUsed >= needed) {
        app.m_imgFrame.m_pBits = header.lpData;
        if (feed)
            feed->stored.fetch_add(1);
        result = FrameStore::Stored;
    }
    lock->Release();
    return result;
}
