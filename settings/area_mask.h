// The detection-area mask: channel 0 is 1 where detection applies.
#pragma once

#include "detection_record.h"

// Rebuilds m_imgMask from m_areaPoints: all channels 1 without rectangles; otherwise channel 0
// is 1 inside any rectangle (edges included) and every other byte 0. Points outside the
// picture are clipped to it. Then every byte of a pixel of the privacy masks (m_privacyMasks) is
// 0. The caller holds the frame lock once the worker runs.
void RebuildAreaMask(DetectionRecord& app);
