// Test cameras for the capture tests: a GStreamer device provider of the tests' own, listed by
// the device monitor beside the system's. Each test camera creates a real source element
// (videotestsrc, or a v4l2src aimed at a device that does not exist), so the camera path of the
// driver list and of the capture window runs exactly as it does for a V4L2 camera.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture_devices.h"

namespace {

struct TestCamera {
    std::string name;
    std::string element;    // gst-launch description of the source (a bin when it has links)
    std::string caps;       // what the camera says it offers
};

std::mutex g_camerasMutex;
std::vector<TestCamera> g_cameras;   // guarded by g_camerasMutex

void SetTestCameras(std::vector<TestCamera> cameras)
{
    {
        std::lock_guard lock(g_camerasMutex);
        g_cameras = std::move(cameras);
    }
    SetDemoCameraMode(CurrentDemoCameraMode());   // probe again
}

}  // namespace

// ----- a device and its provider, in GObject form -----
extern "C" {

struct SuvaneTestDevice {
    GstDevice parent;
    gchar* element;
};
struct SuvaneTestDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(SuvaneTestDevice, suvane_test_device, GST_TYPE_DEVICE)

static GstElement* suvane_test_device_create_element(GstDevice* device, const gchar* name)
{
    auto* self = reinterpret_cast<SuvaneTestDevice*>(device);
    GError* err = nullptr;
    GstElement* e = std::string(self->element).find('!') != std::string::npos
                        ? gst_parse_bin_from_description(self->element, TRUE, &err)
                        : gst_parse_launch(self->element, &err);
    if (err)
        g_error_free(err);
    if (e && name)
        gst_object_set_name(GST_OBJECT(e), name);
    return e;
}

static void suvane_test_device_finalize(GObject* object)
{
    g_free(reinterpret_cast<SuvaneTestDevice*>(object)->element);
    G_OBJECT_CLASS(suvane_test_device_parent_class)->finalize(object);
}

static void suvane_test_device_class_init(SuvaneTestDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = suvane_test_device_create_element;
    G_OBJECT_CLASS(klass)->finalize = suvane_test_device_finalize;
}

static void suvane_test_device_init(SuvaneTestDevice*) {}

struct SuvaneTestProvider {
    GstDeviceProvider parent;
};
struct SuvaneTestProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(SuvaneTestProvider, suvane_test_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* suvane_test_provider_probe(GstDeviceProvider*)
{
    std::lock_guard lock(g_camerasMutex);
    GList* list = nullptr;
    for (const TestCamera& c : g_cameras) {
        GstCaps* caps = gst_caps_from_string(c.caps.c_str());
        GstStructure* props = gst_structure_new("suvane-test", "device.path", G_TYPE_STRING,
                                                ("/dev/test/" + c.name).c_str(), nullptr);
        auto* d = static_cast<SuvaneTestDevice*>(g_object_new(suvane_test_device_get_type(), "display-name",
                                                               c.name.c_str(), "device-class", "Video/Source",
                                                               "caps", caps, "properties", props, nullptr));
        d->element = g_strdup(c.element.c_str());
        gst_caps_unref(caps);
        gst_structure_free(props);
        list = g_list_append(list, gst_object_ref_sink(d));
    }
    return list;
}

static void suvane_test_provider_class_init(SuvaneTestProviderClass* klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = suvane_test_provider_probe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Suvane test cameras",
                                                  "Source/Video", "Cameras for the capture tests", "Suvane");
}

static void suvane_test_provider_init(SuvaneTestProvider*) {}

static gboolean suvane_test_plugin_init(GstPlugin* plugin)
{
    return gst_device_provider_register(plugin, "suvanetestcameras", GST_RANK_PRIMARY,
                                        suvane_test_provider_get_type());
}

}  // extern "C"

namespace {

// Registers the provider once per process; true when it is registered.
inline bool RegisterTestCameraProvider()
{
    static const bool registered = gst_plugin_register_static(
        GST_VERSION_MAJOR, GST_VERSION_MINOR, "suvanetestcameras", "Cameras for the capture tests",
        suvane_test_plugin_init, "1.0", "LGPL", "suvane", "suvane", "https://example.invalid/");
    return registered;
}

}  // namespace
