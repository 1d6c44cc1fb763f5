// Owning wrappers for the reference families of GStreamer and GLib. Every reference a call
// returns is wrapped at once, so none leaks on an early return.
#pragma once

#include <gst/gst.h>

#include <memory>

struct GstObjectUnref {
    void operator()(gpointer p) const
    {
        if (p)
            gst_object_unref(p);
    }
};
// Elements, pipelines, buses, pads, devices, monitors.
template <typename T>
using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;

struct GstMiniObjectUnref {
    void operator()(gpointer p) const
    {
        if (p)
            gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
    }
};
// Buffers, samples, caps, messages.
template <typename T>
using GstMiniPtr = std::unique_ptr<T, GstMiniObjectUnref>;

struct GErrorFree {
    void operator()(GError* e) const
    {
        if (e)
            g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GCharFree {
    void operator()(gchar* s) const { g_free(s); }
};
using GCharPtr = std::unique_ptr<gchar, GCharFree>;

// Takes over a reference that may be floating (a fresh element or pipeline): sinks it first.
template <typename T>
GstObjectPtr<T> AdoptSink(T* object)
{
    if (object)
        gst_object_ref_sink(object);
    return GstObjectPtr<T>(object);
}

// A fresh element of the factory, its floating reference sunk; null when the factory is missing.
inline GstObjectPtr<GstElement> MakeElement(const char* factory)
{
    return AdoptSink(gst_element_factory_make(factory, nullptr));
}

// Adds a reference to a borrowed object.
template <typename T>
GstObjectPtr<T> AddRef(T* object)
{
    if (object)
        gst_object_ref(object);
    return GstObjectPtr<T>(object);
}
