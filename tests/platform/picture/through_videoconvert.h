// One picture through a real `appsrc ! videoconvert ! <caps> ! appsink` pipeline: the reference
// the program's own picture conversions are held to; and the pictures they are tried on.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include "gst_ref.h"

// The converted sample, or none when the pipeline failed.
inline GstMiniPtr<GstSample> ThroughVideoconvert(const GstVideoInfo& in, GstBuffer* picture, const std::string& outCaps)
{
    GError* raw = nullptr;
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_parse_launch(
        ("appsrc name=src format=time ! videoconvert ! " + outCaps + " ! appsink name=sink sync=false").c_str(), &raw));
    GErrorPtr error(raw);
    if (!pipeline)
        return GstMiniPtr<GstSample>();
    GstObjectPtr<GstElement> src(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    GstObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstMiniPtr<GstCaps> caps(gst_video_info_to_caps(&in));
    gst_app_src_set_caps(GST_APP_SRC(src.get()), caps.get());
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(src.get()), gst_buffer_ref(picture));
    gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    GstMiniPtr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return sample;
}

// A BGR sample's picture as top-down rows of exactly 3 x width bytes; empty when it has none.
inline std::vector<uint8_t> TopDownBgrRows(GstSample* sample)
{
    std::vector<uint8_t> rows;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return rows;
    const size_t row = 3u * static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info));
    for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y) {
        const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                           y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        rows.insert(rows.end(), data, data + row);
    }
    gst_video_frame_unmap(&frame);
    return rows;
}

// What a test picture's bytes hold: random bytes; every byte 0 or 255 at random (the most
// saturation and the widest blends); or a ramp.
enum class PictureContent { Random, Extremes, Ramps };

inline std::vector<uint8_t> TestPictureBytes(size_t bytes, PictureContent content, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        switch (content) {
        case PictureContent::Random: p[i] = static_cast<uint8_t>(random()); break;
        case PictureContent::Extremes: p[i] = (random() & 1) ? 255 : 0; break;
        case PictureContent::Ramps: p[i] = static_cast<uint8_t>(i * 7 + i / 256); break;
        }
    }
    return p;
}

// A buffer of the layout filled so.
inline GstBuffer* TestPicture(const GstVideoInfo& info, PictureContent content, unsigned seed)
{
    const std::vector<uint8_t> bytes = TestPictureBytes(GST_VIDEO_INFO_SIZE(&info), content, seed);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    return buffer;
}
