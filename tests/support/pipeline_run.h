// Running a GStreamer pipeline of a test to its end.
#pragma once

#include <gst/gst.h>

// Waits up to `seconds` for the playing pipeline's end of stream or error, then stops and
// releases it; true at the end of stream.
inline bool RunToEnd(GstElement* pipeline, int seconds)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(seconds) * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool eos = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return eos;
}
