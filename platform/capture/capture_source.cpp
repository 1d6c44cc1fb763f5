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
        if (!ghost)
            return;
        if (GstObjectPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get()))); !target)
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

// An HTTP camera's multipart Motion JPEG without uridecodebin's queues: souphttpsrc ! typefind,
// then multipartdemux ! jpegdec, all on souphttpsrc's one streaming thread. Whatever else a web
// server sends (a video file, another picture format in the parts) goes to decodebin as
// uridecodebin would give it. souphttpsrc reads the user name and password of the URI itself.
class HttpSource : public CaptureSource {
public:
    explicit HttpSource(std::string uri) : m_uri(std::move(uri)) {}

    ElementChain TakeElements() override
    {
        ElementChain chain;
        GstObjectPtr<GstElement> bin = AdoptSink(gst_bin_new("http-source"));
        GstElement* source = gst_element_factory_make("souphttpsrc", "http");
        GstElement* find = gst_element_factory_make("typefind", "find");
        if (!bin || !source || !find) {
            for (GstElement* e : {source, find})
                if (e)
                    gst_object_unref(e);
            chain.Add(GstObjectPtr<GstElement>());
            return chain;
        }
        g_object_set(source, "location", m_uri.c_str(), nullptr);
        g_signal_connect(find, "have-type", G_CALLBACK(&HttpSource::HaveType), nullptr);
        g_signal_connect(bin.get(), "deep-element-added", G_CALLBACK(&HttpSource::ElementAdded), nullptr);
        gst_bin_add_many(GST_BIN(bin.get()), source, find, nullptr);
        gst_element_link(source, find);
        gst_element_add_pad(bin.get(), gst_ghost_pad_new_no_target("src", GST_PAD_SRC));
        chain.Add(std::move(bin));
        return chain;
    }

private:
    // A libav decoder that decodebin plugs for a video file decodes on the processors the
    // program may use.
    static void ElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) { FitDecoderThreadsToProcessors(element); }
    // On the streaming thread: what the server sends is known.
    static void HaveType(GstElement* find, guint, GstCaps* caps, gpointer)
    {
        const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        const bool multipart = s && gst_structure_has_name(s, "multipart/x-mixed-replace");
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(find, "src"));
        if (multipart) {
            if (GstElement* demux = AddToBinOf(find, "multipartdemux")) {
                // One stream of pictures without time stamps: told so, the demuxer shows it at
                // once instead of waiting for others that never come.
                g_object_set(demux, "single-stream", TRUE, nullptr);
                g_signal_connect(demux, "pad-added", G_CALLBACK(&HttpSource::PartsPadAdded), nullptr);
                LinkAndPlay(out.get(), demux);
                return;
            }
        }
        PlugDecodebin(out.get(), find);
    }
    // On the streaming thread: the demuxer's stream of parts; JPEG pictures go to jpegdec.
    static void PartsPadAdded(GstElement* demux, GstPad* pad, gpointer)
    {
        GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
        const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        if (s && gst_structure_has_name(s, "image/jpeg"))
            if (GstElement* decode = AddToBinOf(demux, "jpegdec")) {
                GstObjectPtr<GstPad> decoded(gst_element_get_static_pad(decode, "src"));
                SetOutput(demux, decoded.get());
                LinkAndPlay(pad, decode);
                return;
            }
        PlugDecodebin(pad, demux);
    }
    // decodebin for anything else, its first video pad the bin's output (as UriSource's).
    static void PlugDecodebin(GstPad* pad, GstElement* sibling)
    {
        GstElement* decode = AddToBinOf(sibling, "decodebin");
        if (!decode) {
            GST_ELEMENT_ERROR(sibling, CORE, MISSING_PLUGIN, ("The decodebin element is missing."), (nullptr));
            return;
        }
        GstMiniPtr<GstCaps> video(gst_caps_from_string("video/x-raw(ANY)"));
        g_object_set(decode, "caps", video.get(), "expose-all-streams", FALSE, nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&HttpSource::DecodedPadAdded), nullptr);
        LinkAndPlay(pad, decode);
    }
    static void DecodedPadAdded(GstElement* decode, GstPad* pad, gpointer)
    {
        GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
        if (!caps)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        if (s && g_str_has_prefix(gst_structure_get_name(s), "video/"))
            SetOutput(decode, pad);
    }
    // A new element of the factory in the bin of sibling; null when it cannot be made.
    static GstElement* AddToBinOf(GstElement* sibling, const char* factory)
    {
        GstObjectPtr<GstElement> bin(GST_ELEMENT(gst_element_get_parent(sibling)));
        GstElement* element = bin ? gst_element_factory_make(factory, nullptr) : nullptr;
        if (element && !gst_bin_add(GST_BIN(bin.get()), element))
            return nullptr;
        return element;
    }
    static void LinkAndPlay(GstPad* pad, GstElement* element)
    {
        GstObjectPtr<GstPad> in(gst_element_get_static_pad(element, "sink"));
        if (in)
            gst_pad_link(pad, in.get());
        gst_element_sync_state_with_parent(element);
    }
    // The first output set stays.
    static void SetOutput(GstElement* child, GstPad* pad)
    {
        GstObjectPtr<GstElement> bin(GST_ELEMENT(gst_element_get_parent(child)));
        GstObjectPtr<GstPad> ghost(bin ? gst_element_get_static_pad(bin.get(), "src") : nullptr);
        if (ghost && pad)
            if (GstObjectPtr<GstPad> target(gst_ghost_pad_get_target(GST_GHOST_PAD(ghost.get()))); !target)
                gst_ghost_pad_set_target(GST_GHOST_PAD(ghost.get()), pad);
    }

    std::string m_uri;
};

bool IsHttpUri(std::string_view uri)
{
    auto starts = [&](std::string_view scheme) {
        return uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
    };
    return starts("http://") || starts("https://");
}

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
    if (IsHttpUri(device.uri))
        return std::make_unique<HttpSource>(device.uri);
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
