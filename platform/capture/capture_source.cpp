#include "capture_source.h"

#include <string_view>

#include "capture_devices.h"
#include "decoder_threads.h"
#include "demo_camera.h"
#include "source_uri.h"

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
        GstMiniPtr<GstCaps> offered(gst_device_get_caps(m_device.get()));
        bool jpeg = false;
        GstMiniPtr<GstCaps> wanted(ChooseCameraCaps(offered.get(), m_request, &jpeg));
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

// A network stream or a video file: uridecodebin picks the protocol's source (rtspsrc,
// souphttpsrc, filesrc), the demuxer and the decoder. Its video pad appears once the stream is
// known, so the bin's ghost pad stands linked to the conversion from the start and gets its
// target then; other streams (sound, subtitles) are not exposed.
class UriSource : public CaptureSource {
public:
    explicit UriSource(std::string uri) : m_uri(std::move(uri)), m_file(IsFileSource(m_uri)) {}

    ElementChain TakeElements() override
    {
        ElementChain chain;
        GstObjectPtr<GstElement> bin = AdoptSink(gst_bin_new("uri-source"));
        GstElement* decode = gst_element_factory_make("uridecodebin", "decode");
        const std::string gstUri = ToGstUri(m_uri);
        if (!bin || !decode || gstUri.empty()) {
            if (decode)
                gst_object_unref(decode);
            chain.Add(GstObjectPtr<GstElement>());
            return chain;
        }
        // Raw video with any caps features: uridecodebin, told to expose no other streams,
        // passes over a whole stream when any of its candidate decoders may give caps that are
        // not final, and the usual H.264, H.265 and MPEG-4 decoders (libav's) also offer
        // interlaced pictures as a feature. The decoders give plain system memory here all the
        // same, which the conversion behind reads.
        GstMiniPtr<GstCaps> video(gst_caps_from_string("video/x-raw(ANY)"));
        g_object_set(decode, "uri", gstUri.c_str(), "caps", video.get(), "expose-all-streams", FALSE, nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&UriSource::PadAdded), nullptr);
        g_signal_connect(decode, "source-setup", G_CALLBACK(&UriSource::SourceSetup), nullptr);
        g_signal_connect(decode, "deep-element-added", G_CALLBACK(&UriSource::ElementAdded), nullptr);
        gst_bin_add(GST_BIN(bin.get()), decode);   // the bin takes the floating reference
        GstPad* ghost = gst_ghost_pad_new_no_target("src", GST_PAD_SRC);
        gst_element_add_pad(bin.get(), ghost);     // the bin takes the pad
        chain.Add(std::move(bin));
        return chain;
    }
    bool PlaysOnClock() const override { return m_file; }
    bool HasEnd() const override { return m_file; }

private:
    // On the streaming thread: the first raw video pad becomes the bin's output.
    static void PadAdded(GstElement* decode, GstPad* pad, gpointer)
    {
        GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
        if (!caps)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        if (!s || !g_str_has_prefix(gst_structure_get_name(s), "video/"))
            return;
        GstObjectPtr<GstElement> bin(GST_ELEMENT(gst_element_get_parent(decode)));
        if (!bin)
            return;
        GstObjectPtr<GstPad> ghost(gst_element_get_static_pad(bin.get(), "src"));
        if (ghost && !gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get())))
            gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), pad);
    }
    // A network camera is watched live: a short jitter buffer keeps the picture close to now.
    static void SourceSetup(GstElement*, GstElement* source, gpointer)
    {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "latency"))
            g_object_set(source, "latency", kRtspLatencyMs, nullptr);
    }
    static constexpr guint kRtspLatencyMs = 500;
    // A camera's Motion JPEG over HTTP is one stream of pictures without time stamps: told so,
    // the demuxer shows its stream at once instead of waiting for others that never come. A
    // libav decoder decodes on the processors the program may use.
    static void ElementAdded(GstBin*, GstBin*, GstElement* element, gpointer)
    {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "multipartdemux")
            g_object_set(element, "single-stream", TRUE, nullptr);
        FitDecoderThreadsToProcessors(element);
    }
    std::string m_uri;
    bool m_file;
};

}  // namespace

GstCaps* ChooseCameraCaps(const GstCaps* offered, const VideoRequest& request, bool* jpeg)
{
    auto offers = [&](GstCaps* caps) { return offered && gst_caps_can_intersect(offered, caps); };
    const int width = request.width > 0 ? request.width : 640;
    const int height = request.width > 0 ? request.height : 480;
    const bool sized = request.width > 0;
    struct Kind {
        const char* media;
        const char* format;   // nullptr: any
    };
    static const Kind kCheapestFirst[] = {{"video/x-raw", "YUY2"}, {"video/x-raw", nullptr}, {"image/jpeg", nullptr}};
    auto make = [&](const Kind& kind, bool withSize, bool withRate) {
        GstCaps* caps = gst_caps_new_empty_simple(kind.media);
        if (kind.format)
            gst_caps_set_simple(caps, "format", G_TYPE_STRING, kind.format, nullptr);
        if (withSize)
            gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
        if (withRate && request.rateNumerator > 0 && sized)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, request.rateNumerator, request.rateDenominator,
                                nullptr);
        else if (withRate)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, 15, 1, G_MAXINT, 1, nullptr);
        return caps;
    };
    // The caps chosen, with the rate asked for where they have none yet (so that a rate the
    // camera lacks gives its error).
    auto chosen = [&](const Kind& kind, GstCaps* caps, bool rateSet) {
        *jpeg = kind.media == std::string_view("image/jpeg");
        if (!rateSet && request.rateNumerator > 0 && sized)
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, request.rateNumerator, request.rateDenominator,
                                nullptr);
        return caps;
    };
    // The size at the rate, then the size at any rate; a size that is not offered and was not
    // asked for is left to the camera.
    for (bool withRate : {true, false})
        for (const Kind& kind : kCheapestFirst) {
            GstCaps* caps = make(kind, true, withRate);
            if (offers(caps))
                return chosen(kind, caps, withRate);
            gst_caps_unref(caps);
        }
    for (const Kind& kind : kCheapestFirst) {
        if (!offered && kind.format)
            continue;   // nothing known of the camera: any raw format it likes
        GstCaps* caps = make(kind, sized, false);
        if (!offered || offers(caps))
            return chosen(kind, caps, false);
        gst_caps_unref(caps);
    }
    *jpeg = false;
    return make({"video/x-raw", nullptr}, sized, false);
}

std::unique_ptr<CaptureSource> MakeCaptureSource(const CaptureDevice& device, const VideoRequest& request)
{
    if (!device.uri.empty())
        return std::make_unique<UriSource>(device.uri);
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
