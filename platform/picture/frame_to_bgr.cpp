/*
 * Turns raw video frames into BGR rows, and BGR pictures into I420 buffers. Convert picks a path
 * for each frame: BGR rows are copied, layouts for which OwnConversionMatrix finds a matrix go to
 * the vector routines, and the rest go to a GStreamer converter that is kept between calls with
 * its scratch buffer. The functions that make new buffers share ConvertedCopy, which allocates,
 * maps both sides, runs a callback on them and zeroes the padding. The kept converter and scratch
 * are unguarded state, so calls on one FrameToBgr must not overlap.
 */
#include "frame_to_bgr.h"

#include <optional>
#include <string_view>

#include "video_padding.h"

// The cheap formats first, then any other: a frame that videoconvert turned into one of those
// first would not always come out as it would straight to BGR (NV12's chroma, for one, is
// blended where I420's is not), so every other format reaches GStreamer's converter as it is.
const char* const kCameraFrameCaps =
    "video/x-raw,format=BGR; video/x-raw,format=I420; video/x-raw,format=YUY2; video/x-raw,format=NV12; video/x-raw";

namespace {

// A mapped BGR frame's rows to the target.
void CopyFrameRows(const GstVideoFrame& frame, BgrTarget target)
{
    CopyBgrRows(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), target);
}

// A new buffer of layout `out` with the source buffer's time stamps, filled by
// convert(source frame, new frame); nullptr when anything fails.
template <class Convert>
GstBuffer* ConvertedCopy(GstBuffer* source, const GstVideoInfo& in, const GstVideoInfo& out, Convert convert)
{
    GstBuffer* copy = NewVideoBuffer(out);   // what lies outside the picture is zeroed below
    if (!copy)
        return nullptr;
    // Offset 0 and size -1 stand for the whole buffer, for which the duration is kept along with
    // the start time. Metas are not taken over, as a video meta would describe the source's
    // strides and offsets.
    gst_buffer_copy_into(copy, source, GST_BUFFER_COPY_TIMESTAMPS, 0, static_cast<gsize>(-1));
    GstVideoFrame from, to;
    bool ok = false;
    // The maps are nested so that each one that succeeds is undone exactly once, whichever step
    // fails.
    if (gst_video_frame_map(&from, const_cast<GstVideoInfo*>(&in), source, GST_MAP_READ)) {
        if (gst_video_frame_map(&to, const_cast<GstVideoInfo*>(&out), copy, GST_MAP_WRITE)) {
            ok = convert(from, to);
            gst_video_frame_unmap(&to);
        }
        gst_video_frame_unmap(&from);
    }
    if (!ok) {
        gst_buffer_unref(copy);
        return nullptr;
    }
    // This waits until the frames are unmapped because it maps the buffer for writing itself.
    ClearVideoPadding(copy, out);
    return copy;
}

}  // namespace

FrameToBgr::~FrameToBgr()
{
    // Both pointers stay null until the fallback has run, so an object that needed only the other
    // paths has nothing to free.
    if (m_converter)
        gst_video_converter_free(m_converter);
    if (m_scratch)
        gst_buffer_unref(m_scratch);
}

// Tests the layout step by step and gives a matrix only when every test passes, so the presence of
// a matrix is also the answer of OwnConversionCovers.
std::optional<YuvMatrix> FrameToBgr::OwnConversionMatrix(const GstVideoInfo& info)
{
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    if (format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_NV12 && format != GST_VIDEO_FORMAT_YUY2)
        return std::nullopt;
    // Two pixels share a chroma sample across in all three formats, so the width must be even.
    // YUY2 has chroma in every row and may have an odd height: 640 x 481 passes as YUY2 but not as
    // NV12.
    if (width < 2 || height < 2 || (width & 1) || (format != GST_VIDEO_FORMAT_YUY2 && (height & 1)))
        return std::nullopt;
    // The rows of an interlaced picture alternate between two fields, so neighbouring rows cannot
    // be treated as one moment's picture.
    if (GST_VIDEO_INFO_IS_INTERLACED(&info))
        return std::nullopt;
    // NV12's chroma is blended down as sitting between two rows.
    if (format == GST_VIDEO_FORMAT_NV12 &&
        (GST_VIDEO_INFO_CHROMA_SITE(&info) & (GST_VIDEO_CHROMA_SITE_V_COSITED | GST_VIDEO_CHROMA_SITE_ALT_LINE)))
        return std::nullopt;
    const GstVideoColorimetry& c = info.colorimetry;
    gdouble kr = 0, kb = 0;
    // This fails for a matrix without luma weights, such as an unknown one or RGB.
    if (!gst_video_color_matrix_get_Kr_Kb(c.matrix, &kr, &kb))
        return std::nullopt;
    if (c.range != GST_VIDEO_COLOR_RANGE_0_255 && c.range != GST_VIDEO_COLOR_RANGE_16_235)
        return std::nullopt;
    return MakeYuvMatrix(kr, kb, c.range == GST_VIDEO_COLOR_RANGE_0_255);
}

bool FrameToBgr::Convert(const GstVideoFrame& frame, BgrTarget target)
{
    const GstVideoInfo& info = frame.info;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
        CopyFrameRows(frame, target);
        return true;
    }
    // An empty result means the fallback; past this point the format is I420, NV12 or YUY2.
    const std::optional<YuvMatrix> own = OwnConversionMatrix(info);
    if (!own)
        return ConvertByGStreamer(frame, target);
    const YuvMatrix& matrix = *own;
    auto plane = [&](int i) { return static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)); };
    auto stride = [&](int i) { return static_cast<ptrdiff_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i)); };
    // The chroma site is a set of flags, and only its horizontal part matters here: NV12 with
    // vertically cosited chroma was turned away above, and YUY2 has a chroma row for each picture
    // row. I420ToBgr takes no siting, as it repeats each sample for two pixels.
    const ChromaSiting siting = (GST_VIDEO_INFO_CHROMA_SITE(&info) & GST_VIDEO_CHROMA_SITE_H_COSITED)
                                    ? ChromaSiting::CositedAcross
                                    : ChromaSiting::Centred;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_I420:
        I420ToBgr(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), width, height, matrix, target);
        break;
    case GST_VIDEO_FORMAT_NV12:
        Nv12ToBgr(plane(0), stride(0), plane(1), stride(1), width, height, siting, matrix, target);
        break;
    // This is YUY2, the one format left that OwnConversionMatrix accepts.
    default:
        Yuy2ToBgr(plane(0), stride(0), width, height, siting, matrix, target);
        break;
    }
    return true;
}

// Keeps the converter and scratch for the last layout seen and makes them anew only when the
// layout changes. The converter writes to the scratch, in GStreamer's own BGR layout, and the rows
// are then copied, because the target may have another row step, even a negative one.
bool FrameToBgr::ConvertByGStreamer(const GstVideoFrame& frame, BgrTarget target)
{
    const GstVideoInfo& in = frame.info;
    GstVideoInfo out;
    // The output layout is built on each call, since mapping the scratch needs it even when the
    // converter is kept.
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGR, GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    // The converter wants the same rate, shape and interlacing on both sides.
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
    GST_VIDEO_INFO_PAR_N(&out) = GST_VIDEO_INFO_PAR_N(&in);
    GST_VIDEO_INFO_PAR_D(&out) = GST_VIDEO_INFO_PAR_D(&in);
    GST_VIDEO_INFO_INTERLACE_MODE(&out) = GST_VIDEO_INFO_INTERLACE_MODE(&in);
    if (!m_converter || !gst_video_info_is_equal(&m_converterIn, &in)) {
        if (m_converter)
            gst_video_converter_free(m_converter);
        if (m_scratch)
            gst_buffer_unref(m_scratch);
        // Cleared at once, so that the early return below leaves no pointer to a released buffer
        // for the next call or the destructor.
        m_scratch = nullptr;
        m_converterIn = in;
        m_converter = gst_video_converter_new(const_cast<GstVideoInfo*>(&in), &out, nullptr);
        // With no converter stored, the next frame tries again even if its layout is the same.
        if (!m_converter)
            return false;
        m_scratch = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&out), nullptr);
    }
    if (!m_scratch)
        return false;
    GstVideoFrame bgr;
    if (!gst_video_frame_map(&bgr, &out, m_scratch, GST_MAP_WRITE))
        return false;
    gst_video_converter_frame(m_converter, &frame, &bgr);
    // The rows are read through the mapping, so the copy has to come before the unmap.
    CopyFrameRows(bgr, target);
    gst_video_frame_unmap(&bgr);
    return true;
}

GstBuffer* FrameToBgr::ToBgrBuffer(GstBuffer* buffer, const GstVideoInfo& in, GstVideoInfo* info)
{
    if (GST_VIDEO_INFO_FORMAT(&in) == GST_VIDEO_FORMAT_BGR) {
        *info = in;
        // The extra reference gives the caller one to release in both cases, whether the buffer is
        // new or the one passed in.
        return gst_buffer_ref(buffer);
    }
    return NewBgrBuffer(buffer, in, info, [&](const GstVideoFrame& frame, BgrTarget rows) { return Convert(frame, rows); });
}

GstBuffer* NewBgrBuffer(GstBuffer* buffer, const GstVideoInfo& in, GstVideoInfo* info,
                        const std::function<bool(const GstVideoFrame& frame, BgrTarget rows)>& fill)
{
    // Setting the format resets the other fields to their defaults, so the frame rate can only be
    // filled in afterwards.
    gst_video_info_set_format(info, GST_VIDEO_FORMAT_BGR, GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    GST_VIDEO_INFO_FPS_N(info) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(info) = GST_VIDEO_INFO_FPS_D(&in);
    return ConvertedCopy(buffer, in, *info, [&](const GstVideoFrame& from, GstVideoFrame& to) {
        // The step is the new buffer's own stride, which is positive and at least 3 x width, so
        // the callback fills the picture top-down.
        return fill(from, {static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&to, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&to, 0)});
    });
}

bool OwnI420ConversionCovers(const GstCaps* caps, GstVideoInfo* info)
{
    GstVideoInfo i420;
    // Caps with no structure or with several do not name one single layout.
    if (!caps || gst_caps_get_size(caps) != 1 || !gst_video_info_from_caps(&i420, caps))
        return false;
    // Filled in as soon as the caps parse, so the caller gets the layout even when the answer is
    // false; if parsing fails, *info is left as it was.
    if (info)
        *info = i420;
    // Read from the caps themselves, so that a site that is not named can be told from one that
    // is; "jpeg" is GStreamer's name for centred chroma.
    const char* site = gst_structure_get_string(gst_caps_get_structure(caps, 0), "chroma-site");
    gdouble kr = 0, kb = 0;
    // The weights are not used here; the last call only tests that the matrix has them, which
    // BgrToI420Buffer relies on.
    return GST_VIDEO_INFO_FORMAT(&i420) == GST_VIDEO_FORMAT_I420 && GST_VIDEO_INFO_WIDTH(&i420) >= 2 &&
           GST_VIDEO_INFO_HEIGHT(&i420) >= 2 && !(GST_VIDEO_INFO_WIDTH(&i420) & 1) &&
           !(GST_VIDEO_INFO_HEIGHT(&i420) & 1) && !GST_VIDEO_INFO_IS_INTERLACED(&i420) &&
           (!site || std::string_view(site) == "jpeg") && i420.colorimetry.range == GST_VIDEO_COLOR_RANGE_16_235 &&
           gst_video_color_matrix_get_Kr_Kb(i420.colorimetry.matrix, &kr, &kb);
}

GstBuffer* BgrToI420Buffer(GstBuffer* bgr, const GstVideoInfo& bgrInfo, const GstVideoInfo& i420)
{
    // BgrToI420 takes a single size for both sides, so with differing sizes it would run past the
    // smaller picture.
    if (GST_VIDEO_INFO_WIDTH(&bgrInfo) != GST_VIDEO_INFO_WIDTH(&i420) ||
        GST_VIDEO_INFO_HEIGHT(&bgrInfo) != GST_VIDEO_INFO_HEIGHT(&i420))
        return nullptr;
    gdouble kr = 0, kb = 0;
    gst_video_color_matrix_get_Kr_Kb(i420.colorimetry.matrix, &kr, &kb);
    const RgbToYuvMatrix matrix = MakeRgbToYuvMatrix(kr, kb);
    return ConvertedCopy(bgr, bgrInfo, i420, [&](const GstVideoFrame& from, GstVideoFrame& to) {
        auto plane = [&](int i) { return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&to, i)); };
        auto stride = [&](int i) { return static_cast<ptrdiff_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&to, i)); };
        BgrToI420(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&from, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&from, 0),
                  GST_VIDEO_INFO_WIDTH(&i420), GST_VIDEO_INFO_HEIGHT(&i420), matrix,
                  {plane(0), stride(0), plane(1), stride(1), plane(2), stride(2)});
        // BgrToI420 reports no failure, so after the size check only allocating or mapping can
        // still lead to nullptr.
        return true;
    });
}
