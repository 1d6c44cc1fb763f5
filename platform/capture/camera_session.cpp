#include "camera_session.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "precapture_ring.h"   // IsClipReadyJpeg

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// A source that fails to start has normally posted its reason by then.
constexpr auto kFailureReasonWait = std::chrono::milliseconds(500);

// The 32-bit count wraps after about 49.7 days, but unsigned subtraction still gives the right
// interval across the wrap: 5 - 4294967290 is 11.
uint32_t MonotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

CameraSession::CameraSession(std::unique_ptr<CaptureSource> source, FrameHandoff& handoff, Events events,
                             const FrameStages& stages)
    : m_source(std::move(source)), m_handoff(handoff), m_events(std::move(events))
{
    m_stages.Add("conversion", [this](const StagePicture& picture, const FrameFacts& facts) {
        return facts.source && m_toBgr.Convert(*facts.source, picture.rows);
    });
    m_stages.Append(stages);
}

CameraSession::~CameraSession()
{
    Close();
    if (m_jpeg)
        gst_buffer_unref(m_jpeg);
}

void CameraSession::ElementAdded(GstBin*, GstElement* element, gpointer user)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::string_view(GST_OBJECT_NAME(factory)) != "jpegdec")
        return;
    GstObjectPtr<GstPad> in(gst_element_get_static_pad(element, "sink"));
    if (in)
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_BUFFER, &CameraSession::JpegArrived, user, nullptr);
}

void CameraSession::DeepElementAdded(GstBin* bin, GstBin*, GstElement* element, gpointer user)
{
    ElementAdded(bin, element, user);
}

// On the streaming thread, just before the decoder decodes the picture: the decoder gives its
// frame on the same thread before it takes the next one, so the frame the appsink gets next is
// this picture's.
GstPadProbeReturn CameraSession::JpegArrived(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    auto* s = static_cast<CameraSession*>(user);
    GstBuffer* jpeg = gst_pad_probe_info_get_buffer(info);
    if (!jpeg)
        return GST_PAD_PROBE_OK;
    gst_buffer_ref(jpeg);
    {
        std::lock_guard lock(s->m_jpegMutex);
        std::swap(s->m_jpeg, jpeg);
    }
    if (jpeg)
        gst_buffer_unref(jpeg);
    return GST_PAD_PROBE_OK;
}

GstBuffer* CameraSession::TakeCameraJpeg(int width, int height)
{
    GstBuffer* jpeg = nullptr;
    {
        std::lock_guard lock(m_jpegMutex);
        std::swap(m_jpeg, jpeg);
    }
    if (!jpeg)
        return nullptr;
    GstMapInfo map;
    bool whole = false;
    GstBuffer* withTables = nullptr;   // a camera's picture without its tables, given them
    if (gst_buffer_map(jpeg, &map, GST_MAP_READ)) {
        whole = IsClipReadyJpeg(map.data, map.size, width, height);
        if (!whole) {
            const std::vector<uint8_t> fixed = WithStandardTables(map.data, map.size);
            if (!fixed.empty() && IsClipReadyJpeg(fixed.data(), fixed.size(), width, height)) {
                withTables = gst_buffer_new_memdup(fixed.data(), fixed.size());
                whole = true;
            }
        }
        gst_buffer_unmap(jpeg, &map);
    }
    if (withTables) {
        gst_buffer_unref(jpeg);
        return withTables;
    }
    if (!whole) {
        gst_buffer_unref(jpeg);
        return nullptr;
    }
    return jpeg;
}

int CameraSession::Width() const
{
    std::lock_guard lock(m_mutex);
    return m_width;
}

SourceError CameraSession::LastError() const
{
    std::lock_guard lock(m_mutex);
    return m_sourceError;
}

int CameraSession::Height() const
{
    std::lock_guard lock(m_mutex);
    return m_height;
}

namespace {

// Calls f with every element of the bin, inside bins too.
template <class F>
void ForEachElement(GstElement* pipeline, F f)
{
    if (!pipeline)
        return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            f(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            break;
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

}  // namespace

std::vector<std::string> CameraSession::ElementFactories() const
{
    std::vector<std::string> names;
    ForEachElement(m_pipeline.get(), [&](GstElement* element) {
        if (GstElementFactory* factory = gst_element_get_factory(element))
            names.emplace_back(GST_OBJECT_NAME(factory));
    });
    return names;
}

std::string CameraSession::VideoDecoder() const
{
    std::string name;
    ForEachElement(m_pipeline.get(), [&](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
        if (name.empty() && klass && std::strstr(klass, "Decoder") &&
            (std::strstr(klass, "Video") || std::strstr(klass, "Image")))
            name = GST_OBJECT_NAME(factory);
    });
    return name;
}

bool CameraSession::Build(std::string* error)
{
    // source part ! videoconvert ! capsfilter raw (BGR, I420, YUY2, NV12 first) ! appsink
    m_pipeline = AdoptSink(gst_pipeline_new("suvane-capture"));
    if (m_pipeline) {
        g_signal_connect(m_pipeline.get(), "element-added", G_CALLBACK(&CameraSession::ElementAdded), this);
        g_signal_connect(m_pipeline.get(), "deep-element-added", G_CALLBACK(&CameraSession::DeepElementAdded), this);
    }
    ElementChain chain = m_source ? m_source->TakeElements() : ElementChain();
    const size_t sinkAt = chain.Size() + 2;
    chain.Add("videoconvert", "to-bgr").Add("capsfilter", "bgr").Add("appsink", "frames");
    if (!m_pipeline || !chain.Complete() || chain.Size() < 4) {
        *error = "The capture pipeline cannot be built (a GStreamer plug-in is missing).";
        return false;
    }
    GstMiniPtr<GstCaps> frames(gst_caps_from_string(kCameraFrameCaps));
    g_object_set(chain.At(sinkAt - 1), "caps", frames.get(), nullptr);
    GstElement* sink = chain.At(sinkAt);
    const gboolean sync = m_source && m_source->PlaysOnClock();
    g_object_set(sink, "sync", sync, "max-buffers", 2u, "drop", TRUE, "emit-signals", FALSE, "enable-last-sample",
                 FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &CameraSession::NewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    if (chain.Build(GST_BIN(m_pipeline.get())) != ElementChain::Result::Linked) {
        *error = "The video device offers no format that can be shown.";
        return false;
    }
    return true;
}

bool CameraSession::Open(bool preview, int32_t previewRateMs, std::string* error)
{
    m_preview.store(preview);
    m_previewRateMs.store(previewRateMs);
    m_startMs.store(MonotonicMs());
    // A picture an earlier session left waiting is not this source's: the preview, once on,
    // announces what waits.
    m_handoff.DropWaiting();

    std::string buildError;
    bool ok = Build(&buildError);
    if (ok) {
        m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
        gst_bus_set_sync_handler(m_bus.get(), &CameraSession::BusMessage, this, nullptr);
        if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, kFailureReasonWait, [&] { return m_failed; });
            ok = false;
        } else {
            m_source->Start();
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, kConnectTimeout, [&] { return m_width > 0 || m_failed; });
            ok = m_width > 0;
            if (!ok && !m_failed)
                buildError = "The video device gives no picture.";
        }
    }
    if (ok)
        return true;

    Close();
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        text = m_failed ? m_error : buildError;
    }
    if (text.empty())
        text = "The video device cannot be opened.";
    if (error)
        *error = text;
    return false;
}

// Uses the same flag as a stream failure, so a call made before Open starts to wait also counts.
// An earlier failure keeps its own text, and later ones are no longer reported.
void CameraSession::Abort()
{
    std::lock_guard lock(m_mutex);
    if (!m_failed) {
        m_failed = true;
        m_error = "Cancelled.";
    }
    m_changed.notify_all();
}

bool CameraSession::Rewind()
{
    if (!m_pipeline || m_closing.load())
        return false;
    // The flush discards queued data and clears the end-of-stream state, without which the
    // pipeline would not deliver frames again.
    return gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

void CameraSession::Close()
{
    m_closing.store(true);
    if (m_source)
        m_source->Stop();
    // Because this waits for the streaming threads, Close must not be called from one of the
    // session's events. The bus handler is removed only afterwards, so messages posted during the
    // shutdown are still released.
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);   // joins the streaming threads
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

bool CameraSession::PostErrorForTest(const std::string& text)
{
    if (!m_pipeline)
        return false;
    GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text.c_str());
    // The message keeps its own copy of the error, so the original is freed here.
    GstMessage* msg = gst_message_new_error(GST_OBJECT(m_pipeline.get()), err, "test hook");
    g_error_free(err);
    return gst_element_post_message(m_pipeline.get(), msg);   // takes the message
}

GstFlowReturn CameraSession::NewSample(GstAppSink* sink, gpointer user)
{
    auto* s = static_cast<CameraSession*>(user);
    GstMiniPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (!sample)
        return GST_FLOW_EOS;
    GstCaps* caps = gst_sample_get_caps(sample.get());
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return GST_FLOW_OK;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    {
        std::lock_guard lock(s->m_mutex);
        if (s->m_width != width || s->m_height != height) {
            s->m_width = width;
            s->m_height = height;
            s->m_changed.notify_all();
        }
    }
    if (s->m_closing.load())
        return GST_FLOW_OK;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const int64_t timeMs = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts / GST_MSECOND)
                                                        : static_cast<int64_t>(MonotonicMs() - s->m_startMs.load());

    // A recording takes its own reference. A BGR frame that no stage but the conversion would
    // change is the tap's as it is; others are staged only while it wants frames. A Motion JPEG
    // camera's picture that only the conversion changes goes to the tap as the camera sent it,
    // converted besides only while the tap wants BGR.
    const bool idle = s->m_stages.Working() == 1;
    const bool asItIs = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR && idle;
    GstMiniPtr<GstBuffer> cameraJpeg(s->TakeCameraJpeg(width, height));
    if (!idle)
        cameraJpeg.reset();
    GstMiniPtr<GstBuffer> staged;
    GstVideoInfo stagedInfo;
    if (s->m_events.tap && cameraJpeg) {
        if (!s->m_events.tapWantsBgr || s->m_events.tapWantsBgr())
            staged.reset(s->StagedBuffer(buffer, info, timeMs, &stagedInfo));
        s->m_events.tap(staged.get(), staged ? stagedInfo : info, cameraJpeg.get());
    } else if (s->m_events.tap && (asItIs || !s->m_events.tapWanted || s->m_events.tapWanted())) {
        staged.reset(s->StagedBuffer(buffer, info, timeMs, &stagedInfo));
        if (staged)
            s->m_events.tap(staged.get(), stagedInfo, nullptr);
    }
    if (!s->m_pacer.Admit(timeMs, s->m_previewRateMs.load()))
        return GST_FLOW_OK;

    const size_t bytes = 3u * static_cast<size_t>(width) * static_cast<size_t>(height);
    HandoffFrame slot = s->m_handoff.BeginWrite(bytes);
    if (!slot.data)
        return GST_FLOW_OK;
    // The hand-off's pictures are bottom-up rows of exactly 3 x width bytes. A picture staged
    // for the tap is copied, not staged again; else the stages write straight into the slot
    // (strides from the frame: its video meta, or the padded layout of the caps).
    const ptrdiff_t row = 3 * static_cast<ptrdiff_t>(width);
    const StagePicture picture{{slot.data + (height - 1) * row, -row}, width, height};
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, staged ? &stagedInfo : &info, staged ? staged.get() : buffer, GST_MAP_READ)) {
        s->m_handoff.CancelWrite();
        return GST_FLOW_OK;
    }
    bool done = true;
    if (staged)
        CopyBgrRows(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                    width, height, picture.rows);
    else
        done = s->m_stages.Run(picture, {timeMs, &frame});
    gst_video_frame_unmap(&frame);
    if (!done) {
        s->m_handoff.CancelWrite();
        return GST_FLOW_OK;
    }
    s->m_handoff.EndWrite(width, height, static_cast<uint32_t>(timeMs));

    // Read after the frame is published: a frame published before SetPreview(true) is
    // announced by it, one published after by this.
    if (s->m_preview.load() && !s->m_pickupPending.exchange(true) && s->m_events.frameReady)
        s->m_events.frameReady();
    return GST_FLOW_OK;
}

void CameraSession::SetPreview(bool on)
{
    m_preview.store(on);
    // The picture kept while the preview was off (if any: the owner finds the hand-off empty
    // otherwise).
    if (on && !m_pickupPending.exchange(true) && m_events.frameReady)
        m_events.frameReady();
}

GstBuffer* CameraSession::StagedBuffer(GstBuffer* buffer, const GstVideoInfo& info, int64_t timeMs, GstVideoInfo* staged)
{
    if (m_stages.Working() == 1)
        return m_toBgr.ToBgrBuffer(buffer, info, staged);
    return NewBgrBuffer(buffer, info, staged, [&](const GstVideoFrame& frame, BgrTarget rows) {
        return m_stages.Run({rows, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)}, {timeMs, &frame});
    });
}

// Runs on whichever thread posts a message: records a failure for Open and reports it.
// Nothing is left on the bus.
GstBusSyncReply CameraSession::BusMessage(GstBus*, GstMessage* message, gpointer user)
{
    // A handler that drops a message owns it: unreleased, each message would keep its source
    // element, and so the pipeline, alive for ever.
    GstMiniPtr<GstMessage> dropped(message);
    auto* s = static_cast<CameraSession*>(user);
    std::string text;
    SourceError posted;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gchar* rawDebug = nullptr;
        gst_message_parse_error(message, &raw, &rawDebug);
        GErrorPtr err(raw);
        GCharPtr debug(rawDebug);
        text = err && err->message ? err->message : "The video device reported an error.";
        posted = {err ? err->domain : 0, err ? err->code : 0, text, debug ? debug.get() : ""};
        break;
    }
    case GST_MESSAGE_EOS:
        if (s->m_source && s->m_source->HasEnd()) {
            // A file that ends is no failure (but one that ends before its first picture is).
            bool started;
            {
                std::lock_guard lock(s->m_mutex);
                started = s->m_width > 0;
            }
            if (started) {
                if (!s->m_closing.load() && s->m_events.ended)
                    s->m_events.ended();
                return GST_BUS_DROP;
            }
        }
        text = "The video stream ended.";
        break;
    default:
        return GST_BUS_DROP;
    }
    {
        std::lock_guard lock(s->m_mutex);
        if (s->m_failed)
            return GST_BUS_DROP;    // the first failure is the one reported
        s->m_failed = true;
        s->m_error = text;
        s->m_sourceError = std::move(posted);
        s->m_changed.notify_all();
    }
    if (!s->m_closing.load() && s->m_events.failed)
        s->m_events.failed(text);
    return GST_BUS_DROP;
}
