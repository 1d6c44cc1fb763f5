/*
 * Finds, checks and zeroes the bytes of raw video buffers that lie outside the picture.
 * ForEachPaddingRange works the ranges out from the layout alone and serves both the clearing and
 * the checking, so the two agree on what padding is. Its offsets fit a buffer only if PlainLayout
 * holds, which both therefore ask first. CleanVideoPaddingOn puts CleanBuffer on a pad as a probe,
 * which passes clean buffers on and swaps others for a zeroed copy.
 */
#include "video_padding.h"

#include <algorithm>
#include <cstring>

#include "gst_ref.h"

namespace {

// The byte ranges of a plane outside the picture, as offsets into the buffer, each given to f.
template <typename F>
void ForEachPaddingRange(const GstVideoInfo& info, size_t size, F&& f)
{
    const GstVideoFormatInfo* format = info.finfo;
    const guint planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint plane = 0; plane < planes; ++plane) {
        // The plane's rows hold the widest of its components (interleaved ones share a plane).
        size_t rowBytes = 0;
        int rows = 0;
        for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format); ++c) {
            if (GST_VIDEO_FORMAT_INFO_PLANE(format, c) != plane)
                continue;
            // Just past the component's last sample in the row (BGR's red: 2 + 3 (w - 1) + 1).
            const int width = GST_VIDEO_INFO_COMP_WIDTH(&info, c);
            if (width <= 0)
                continue;
            // The depth is rounded up to whole bytes: 8 bits take one byte, 10 bits take (10 + 7)
            // / 8 = 2.
            const size_t end = static_cast<size_t>(GST_VIDEO_FORMAT_INFO_POFFSET(format, c)) +
                               static_cast<size_t>(width - 1) * static_cast<size_t>(GST_VIDEO_FORMAT_INFO_PSTRIDE(format, c)) +
                               std::max<size_t>(1, (GST_VIDEO_FORMAT_INFO_DEPTH(format, c) + 7) / 8);
            // In BGR at width 5, blue ends at byte 13, green at 14 and red at 15, so the row holds
            // 15 bytes; a stride of 16 then leaves one byte of padding.
            rowBytes = std::max(rowBytes, end);
            rows = std::max(rows, GST_VIDEO_INFO_COMP_HEIGHT(&info, c));
        }
        const size_t offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
        const size_t stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane));
        // A plane reaches to the start of the next one, the last plane to the end of the buffer.
        // This counts on the planes lying in rising order of offset.
        const size_t planeEnd = plane + 1 < planes ? GST_VIDEO_INFO_PLANE_OFFSET(&info, plane + 1) : size;
        if (rowBytes < stride)
            for (int row = 0; row < rows; ++row) {
                const size_t from = offset + static_cast<size_t>(row) * stride + rowBytes;
                // The sizes are unsigned, so planeEnd - from must not be formed when from lies
                // beyond the end.
                if (from < planeEnd)
                    f(from, std::min(stride - rowBytes, planeEnd - from));
            }
        // Whole rows below the picture: I420 of height 5 reserves six luma rows, and the sixth is
        // given here as one range.
        const size_t picture = offset + static_cast<size_t>(rows) * stride;
        if (picture < planeEnd)
            f(picture, planeEnd - picture);
    }
}

bool PlainLayout(GstBuffer* buffer, const GstVideoInfo& info)
{
    // Only a buffer laid out as the caps say (no video meta with other strides or offsets).
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    // Without a video meta the caps' layout applies, and only the size can be wrong. A larger
    // buffer passes; its surplus falls into the last plane's final range.
    if (!meta)
        return gst_buffer_get_size(buffer) >= GST_VIDEO_INFO_SIZE(&info);
    if (meta->n_planes != GST_VIDEO_INFO_N_PLANES(&info))
        return false;
    for (guint p = 0; p < meta->n_planes; ++p)
        if (meta->offset[p] != GST_VIDEO_INFO_PLANE_OFFSET(&info, p) ||
            meta->stride[p] != GST_VIDEO_INFO_PLANE_STRIDE(&info, p))
            return false;
    return gst_buffer_get_size(buffer) >= GST_VIDEO_INFO_SIZE(&info);
}

GstPadProbeReturn CleanBuffer(GstPad*, GstPadProbeInfo* probe, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(probe);
    const GstVideoInfo& info = *static_cast<const GstVideoInfo*>(data);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    if (VideoPaddingIsClear(buffer, info))
        return GST_PAD_PROBE_OK;
    // The picture goes into a new buffer, because the passing one may be shared and its memory may
    // have no room for the tail.
    GstBuffer* clean = NewVideoBuffer(info);
    GstVideoFrame from, to;
    bool copied = false;
    GstVideoInfo layout = info;   // frame maps take it as not const
    if (clean && gst_video_frame_map(&from, &layout, buffer, GST_MAP_READ)) {
        if (gst_video_frame_map(&to, &layout, clean, GST_MAP_WRITE)) {
            // Mapping a frame follows the buffer's video meta if it has one, so a source with
            // other strides is read correctly and comes out in the plain layout.
            copied = gst_video_frame_copy(&to, &from);
            gst_video_frame_unmap(&to);
        }
        gst_video_frame_unmap(&from);
    }
    if (!copied) {
        if (clean)
            gst_buffer_unref(clean);
        return GST_PAD_PROBE_OK;   // as it came
    }
    ClearVideoPadding(clean, info);
    // Metas are left behind, as a video meta would give the old strides for the new memory.
    gst_buffer_copy_into(clean, buffer, static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS),
                         0, static_cast<gsize>(-1));
    // The probe holds the pad's reference to the buffer: the old one is released, after its last
    // use above, and the pad carries on with the new one.
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_DATA(probe) = clean;
    return GST_PAD_PROBE_OK;
}

}  // namespace

GstBuffer* NewVideoBuffer(const GstVideoInfo& info)
{
    const size_t size = GST_VIDEO_INFO_SIZE(&info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size + kVideoTailBytes, nullptr);
    if (!buffer)
        return nullptr;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        // Only the tail is set here. The picture and its row padding are undefined until the
        // caller fills them and calls ClearVideoPadding.
        std::memset(map.data + size, 0, kVideoTailBytes);
        gst_buffer_unmap(buffer, &map);
    }
    // The size is cut after the tail is zeroed, since a mapping reaches only as far as the
    // buffer's size.
    gst_buffer_set_size(buffer, static_cast<gssize>(size));   // the tail stays in the memory
    return buffer;
}

void ClearVideoPadding(GstBuffer* buffer, const GstVideoInfo& info)
{
    if (!PlainLayout(buffer, info))
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return;
    ForEachPaddingRange(info, map.size, [&](size_t from, size_t n) { std::memset(map.data + from, 0, n); });
    gst_buffer_unmap(buffer, &map);
}

bool VideoPaddingIsClear(GstBuffer* buffer, const GstVideoInfo& info)
{
    // The tail is looked for behind the buffer's data in the same memory, which has a clear
    // meaning only when there is just one memory.
    if (!PlainLayout(buffer, info) || gst_buffer_n_memory(buffer) != 1)
        return false;
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    gsize memOffset = 0, memMax = 0;
    gst_memory_get_sizes(memory, &memOffset, &memMax);
    GstMapInfo map;
    if (!gst_memory_map(memory, &map, GST_MAP_READ))
        return false;
    // memMax counts from the start of the memory and the data begins at memOffset. A 100-byte
    // buffer from NewVideoBuffer has at least 164 bytes there, so it passes.
    bool clear = memMax >= memOffset + map.size + kVideoTailBytes;   // the tail lies within the memory
    const auto zero = [&](size_t from, size_t n) {
        // Once clear is false the loop ends, and ranges that follow cost nothing.
        for (size_t i = 0; clear && i < n; ++i)
            clear = map.data[from + i] == 0;
    };
    ForEachPaddingRange(info, map.size, zero);
    // This reads past the mapped size, which is allowed only because clear still being true means
    // the tail lies within the memory.
    if (clear)
        zero(map.size, kVideoTailBytes);
    gst_memory_unmap(memory, &map);
    return clear;
}

void CleanVideoPaddingOn(GstPad* pad, const GstVideoInfo& layout)
{
    // The probe gets its own copy of the layout, released with g_free when the probe goes, so the
    // caller's layout need not outlive this call.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CleanBuffer, g_memdup2(&layout, sizeof layout), g_free);
}
