#include "capture_source.h"

#include "capture_devices.h"
#include "demo_camera.h"

namespace {

class DemoSource : public CaptureSource {
public:
    explicit DemoSource(const DemoCameraOptions& options) : m_camera(options) {}

    ElementChain TakeElements() override
    {
        ElementChain chain;
        chain.Add(AddRef(m_camera.Element()));
        return chain;
    }
    void Start() override { m_camera.Start(); }
    void Stop() override { m_camera.Stop(); }

private:
    DemoCameraSource m_camera;
};

class DeviceSource : public CaptureSource {
public:
    DeviceSource(const CaptureDevice& device, const VideoRequest& request)
        : m_device(AddRef(device.device.get())), m_request(request)
    {
    }

    ElementChain TakeElements() override
    {
        ElementChain chain;
        chain.Add(AdoptSink(gst_device_create_element(m_device.get(), "camera")));
        // Raw pictures (any format videoconvert reads), else JPEG pictures decoded here.
        GstMiniPtr<GstCaps> offered(gst_device_get_caps(m_device.get()));
        auto offers = [&](const char* caps) {
            GstMiniPtr<GstCaps> c(gst_caps_from_string(caps));
            return offered && gst_caps_can_intersect(offered.get(), c.get());
        };
        const bool jpeg = offered && !offers("video/x-raw") && offers("image/jpeg");
        const char* media = jpeg ? "image/jpeg" : "video/x-raw";
        GstMiniPtr<GstCaps> wanted;
        if (m_request.width > 0)
            wanted.reset(gst_caps_new_simple(media, "width", G_TYPE_INT, m_request.width, "height", G_TYPE_INT,
                                             m_request.height, nullptr));
        else if (offers(jpeg ? "image/jpeg,width=640,height=480" : "video/x-raw,width=640,height=480"))
            wanted.reset(gst_caps_new_simple(media, "width", G_TYPE_INT, 640, "height", G_TYPE_INT, 480, nullptr));
        else
            wanted.reset(gst_caps_new_empty_simple(media));
        if (m_request.rateNumerator > 0 && m_request.width > 0)
            gst_caps_set_simple(wanted.get(), "framerate", GST_TYPE_FRACTION, m_request.rateNumerator,
                                m_request.rateDenominator, nullptr);
        chain.Add("capsfilter", "camera-format");
        if (GstElement* filter = chain.Last())
            g_object_set(filter, "caps", wanted.get(), nullptr);
        if (jpeg)
            chain.Add("jpegdec", "decode");
        return chain;
    }

private:
    GstObjectPtr<GstDevice> m_device;
    VideoRequest m_request;
};

}  // namespace

std::unique_ptr<CaptureSource> MakeCaptureSource(const CaptureDevice& device, const VideoRequest& request)
{
    if (device.demo) {
        DemoCameraOptions options = GetDemoCameraOptions();
        if (request.width > 0) {
            options.width = request.width;
            options.height = request.height;
        }
        return std::make_unique<DemoSource>(options);
    }
    return std::make_unique<DeviceSource>(device, request);
}
