// The frame callback's one store: the current-frame image is pointed at a new frame while the
// frame lock is held. Nothing is copied.
#pragma once

#include <cstdint>

#include "detection_pass.h"
#include "detection_record.h"
#include "vfw_types.h"

enum class FrameStore {
    Stored,        // m_imgFrame now shows the frame
    WrongSize,     // the frame is not of the images' size: it waits for buffers of its size
    LockTimeout,   // the frame lock was not had in time: the previous frame stays
};

// format is the driver's current format; the caller has checked it is 24-bit BI_RGB. A stored
// frame is counted in feed (when given) under the same lock. Anything but Stored: the frame was
// not taken, and m_imgFrame still points at the previous one, whose buffer the caller must keep.
FrameStore StoreFrame(DetectionRecord& app, const BITMAPINFOHEADER& format, const VIDEOHDR& header,
                      uint32_t lockWaitMs, FrameFeed* feed = nullptr);
