// One picture through a real `appsrc ! videoconvert ! <caps> ! appsink` pipeline: the reference
// the program's own picture conversions are held to.
#pragma once

#include <string>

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
