// The camera frames as the program's 24-bit blue, green, red pictures, and those pictures as
// the I420 that recordings' encoders take. The pipeline hands over raw frames as the source
// gives them (no conversion element at work), so that only the frames that are shown or
// recorded are converted, once, straight into their place.
// I420, NV12 and YUY2 go through the program's own vector conversion; a layout it does not cover
// (odd sizes, interlaced pictures, other formats) goes through GStreamer's converter, so
// every frame comes out as videoconvert would give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <gst/video/video.h>

#include "bgr_to_i420.h"
#include "yuv_to_bgr.h"

// The caps the camera pipeline's sink accepts, in the order it prefers them.
extern const char* const kCameraFrameCaps;

class FrameToBgr {
public:
    FrameToBgr() = default;
    ~FrameToBgr();
    FrameToBgr(const FrameToBgr&) = delete;
    FrameToBgr& operator=(const FrameToBgr&) = delete;

    // Writes the mapped frame as BGR rows at target (top row, signed row step). False when the
    // frame cannot be converted at all.
    bool Convert(const GstVideoFrame& frame, BgrTarget target);

    // A new buffer of the frame as top-down BGR (rows padded to 4 bytes, as GStreamer lays BGR
    // out) with its info in *info; nullptr on failure. The buffer itself for a BGR frame.
    GstBuffer* ToBgrBuffer(GstBuffer* buffer, const GstVideoInfo& in, GstVideoInfo* info);

    // True when frames of this layout take the program's own conversion.
    static bool OwnConversionCovers(const GstVideoInfo& info) { return OwnConversionMatrix(info).has_value(); }

private:
    // The own conversion's matrix for frames of this layout; none when it does not cover them.
    static std::optional<YuvMatrix> OwnConversionMatrix(const GstVideoInfo& info);
    bool ConvertByGStreamer(const GstVideoFrame& frame, BgrTarget target);

    GstVideoConverter* m_converter = nullptr;   // for the layouts of the fallback, made on first use
    GstVideoInfo m_converterIn{};
    GstBuffer* m_scratch = nullptr;
};

// A new buffer for the frame's picture as top-down BGR (rows padded to 4 bytes, as GStreamer
// lays BGR out), its time stamps kept, with its info in *info, filled by fill(the mapped frame,
// the new buffer's rows); nullptr when fill fails or the buffer cannot be made.
GstBuffer* NewBgrBuffer(GstBuffer* buffer, const GstVideoInfo& in, GstVideoInfo* info,
                        const std::function<bool(const GstVideoFrame& frame, BgrTarget rows)>& fill);

// True when BGR pictures take the program's own conversion into I420 of these caps (studio
// range, even size, a known matrix, chroma not named or centred: videoconvert treats chroma
// that the caps do not site as centred whatever the size); else videoconvert is left to it.
// The caps' layout in *info where it is given.
bool OwnI420ConversionCovers(const GstCaps* i420, GstVideoInfo* info = nullptr);

// A new I420 buffer of `i420`'s layout holding the BGR buffer's picture (its time stamps
// kept); nullptr on failure. Only for caps OwnI420ConversionCovers.
GstBuffer* BgrToI420Buffer(GstBuffer* bgr, const GstVideoInfo& bgrInfo, const GstVideoInfo& i420);
