// Owners for the references GStreamer hands out, one per ownership family. Wrap every
// returned reference where it is received; say at the wrap site whether a floating
// reference is sunk (element factories) or a full reference is taken over (buses, messages).
#pragma once

#include <gst/gst.h>

#include <memory>

// In a namespace of their own: the capture layer has holders of the same names.
namespace kernel_gst {

struct GstObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct GstMiniObjectUnref {
    template <typename T>
    void operator()(T* object) const { gst_mini_object_unref(GST_MINI_OBJECT_CAST(object)); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GCharFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Elements, pipelines, buses, pads.
template <typename T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;
// Buffers, samples, caps, messages.
template <typename T>
using GstMiniObjectPtr = std::unique_ptr<T, GstMiniObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GCharFree>;

// Takes a freshly made element: sinks its floating reference so that the holder owns one
// full reference; a bin it is added to then takes a reference of its own.
inline GstObjectPtr<GstElement> MakeElement(const char* factory)
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element)
        gst_object_ref_sink(element);
    return GstObjectPtr<GstElement>(element);
}

} // namespace kernel_gst
