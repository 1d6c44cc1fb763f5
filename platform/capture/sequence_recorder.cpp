#include "sequence_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include <pthread.h>

#include <gst/app/gstappsrc.h>

#include "capture_devices.h"

namespace {

constexpr auto kFinishTimeout = std::chrono::seconds(10);
constexpr auto kFirstFrameTimeout = std::chrono::seconds(10);

std::string ErrorText(GstMessage* message)
{
    GError* raw = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &raw, &rawDebug);
    GErrorPtr err(raw);
    GCharPtr debug(rawDebug);
    return err && err->message ? err->message : "The recording pipeline failed.";
}

// The first error waiting on the bus, or empty.
std::string PopError(GstBus* bus)
{
    GstMiniPtr<GstMessage> m(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    return m ? ErrorText(m.get()) : std::string();
}

}  // namespace

ElementChain MakeRecordingChain(const SequenceSettings& settings)
{
    // videoconvert ! capsfilter ! [jpegenc] ! avimux ! filesink
    const bool jpeg = settings.codec == CaptureCodec::MotionJpeg;
    ElementChain chain;
    chain.Add("videoconvert", "convert").Add("capsfilter", "format");
    if (GstElement* filter = chain.Last()) {
        GstMiniPtr<GstCaps> caps(gst_caps_from_string(jpeg ? "video/x-raw,format=I420" : "video/x-raw,format=BGR"));
        g_object_set(filter, "caps", caps.get(), nullptr);
    }
    if (jpeg) {
        chain.Add("jpegenc", "encode");
        if (GstElement* encoder = chain.Last())
            g_object_set(encoder, "quality", std::clamp(settings.jpegQuality, 1, 100), nullptr);
    }
    chain.Add("avimux", "mux", "video_%u").Add("filesink", "file");
    if (GstElement* file = chain.Last())
        g_object_set(file, "location", settings.path.c_str(), "sync", FALSE, "async", FALSE, nullptr);
    return chain;
}

SequenceRecorder::~SequenceRecorder()
{
    Stop();
}

bool SequenceRecorder::Start(const SequenceSettings& settings, ErrorFn onError, FinishedFn onFinished,
                             std::string* error)
{
    auto refuse = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (m_running.load())
        return refuse("A recording is already running.");
    if (m_thread.joinable())
        m_thread.join();   // the last recording ended by itself
    ReleasePipeline();
    if (settings.width <= 0 || settings.height <= 0)
        return refuse("No picture to record: the camera is not connected.");
    if (settings.path.empty())
        return refuse("No capture file was set.");
    if (!EnsureGStreamer())
        return refuse("GStreamer cannot be started.");

    m_settings = settings;
    if (m_settings.microSecPerFrame == 0)
        m_settings.microSecPerFrame = 66666;
    m_onError = std::move(onError);
    m_onFinished = std::move(onFinished);
    m_framesWritten = 0;

    const uint32_t gcd = std::gcd(1000000u, m_settings.microSecPerFrame);
    const int fpsN = static_cast<int>(1000000u / gcd), fpsD = static_cast<int>(m_settings.microSecPerFrame / gcd);
    gst_video_info_set_format(&m_info, GST_VIDEO_FORMAT_BGR, static_cast<guint>(settings.width),
                              static_cast<guint>(settings.height));
    GST_VIDEO_INFO_FPS_N(&m_info) = fpsN;
    GST_VIDEO_INFO_FPS_D(&m_info) = fpsD;

    // appsrc ! the recording chain of the codec
    m_pipeline = AdoptSink(gst_pipeline_new("suvane-recording"));
    ElementChain chain;
    chain.Add("appsrc", "frames").Append(MakeRecordingChain(m_settings));
    if (!m_pipeline || !chain.Complete()) {
        m_pipeline.reset();
        return refuse("The recording pipeline cannot be built (a GStreamer plug-in is missing).");
    }
    GstMiniPtr<GstCaps> srcCaps(gst_video_info_to_caps(&m_info));
    g_object_set(chain.First(), "caps", srcCaps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE,
                 nullptr);
    if (chain.Build(GST_BIN(m_pipeline.get())) != ElementChain::Result::Linked) {
        m_pipeline.reset();
        return refuse("The recording pipeline cannot be linked.");
    }
    m_appsrc = chain.First();   // the pipeline holds it from here on
    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));

    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::string why = PopError(m_bus.get());
        ReleasePipeline();
        return refuse("The capture file cannot be created: " + (why.empty() ? m_settings.path : why));
    }

    {
        std::lock_guard lock(m_mutex);
        m_frameInfo = m_info;
        m_stop = false;
        if (m_latest)
            gst_buffer_unref(m_latest);
        m_latest = nullptr;
    }
    m_running = true;
    m_wanted = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SequenceRecorder::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    ReleasePipeline();
}

void SequenceRecorder::ReleasePipeline()
{
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_appsrc = nullptr;
    m_bus.reset();
    m_pipeline.reset();
    std::lock_guard lock(m_mutex);
    if (m_latest)
        gst_buffer_unref(m_latest);
    m_latest = nullptr;
}

void SequenceRecorder::OfferFrame(GstBuffer* buffer, const GstVideoInfo& info)
{
    if (!m_wanted.load() || !buffer)
        return;
    GstVideoInfo layout;
    {
        std::lock_guard lock(m_mutex);   // a next recording may be setting up meanwhile
        layout = m_frameInfo;
    }
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR ||
        GST_VIDEO_INFO_WIDTH(&info) != GST_VIDEO_INFO_WIDTH(&layout) ||
        GST_VIDEO_INFO_HEIGHT(&info) != GST_VIDEO_INFO_HEIGHT(&layout))
        return;   // a frame of another size cannot join this clip
    GstBuffer* copy = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&layout), nullptr);
    if (!copy)
        return;
    GstVideoFrame from, to;
    bool ok = false;
    if (gst_video_frame_map(&from, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ)) {
        if (gst_video_frame_map(&to, &layout, copy, GST_MAP_WRITE)) {
            ok = gst_video_frame_copy(&to, &from);
            gst_video_frame_unmap(&to);
        }
        gst_video_frame_unmap(&from);
    }
    if (!ok) {
        gst_buffer_unref(copy);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_latest, copy);
    }
    if (copy)
        gst_buffer_unref(copy);
    m_wake.notify_all();
}

void SequenceRecorder::Run()
{
    pthread_setname_np(pthread_self(), "suvane-recorder");
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(m_settings.microSecPerFrame);
    const uint64_t limitFrames =
        m_settings.limitEnabled
            ? (uint64_t{m_settings.limitSeconds} * 1000000u + m_settings.microSecPerFrame / 2) / m_settings.microSecPerFrame
            : UINT64_MAX;

    std::string failure;
    bool failed = false;
    {
        // The clip's clock starts with its first frame.
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, kFirstFrameTimeout, [&] { return m_stop || m_latest; });
    }
    const auto start = clock::now();
    uint64_t next = 0;   // the slot to write next
    for (;;) {
        if (next >= limitFrames)
            break;
        GstBuffer* frame = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, start + period * next, [&] { return m_stop; });
            if (m_stop)
                break;
            if (m_latest)
                frame = gst_buffer_copy(m_latest);   // shares the memory
        }
        if (std::string why = PopError(m_bus.get()); !why.empty()) {
            failed = true;
            failure = why;
            break;
        }
        if (!frame) {
            ++next;   // no picture yet (the camera gave none): this slot stays empty
            continue;
        }
        // Every slot due by now gets the newest frame, so a late wake-up keeps the clip's length.
        const uint64_t due = static_cast<uint64_t>((clock::now() - start) / period);
        const uint64_t upTo = std::min(std::max(due, next) + 1, limitFrames);
        GstFlowReturn flow = GST_FLOW_OK;
        for (; next < upTo && flow == GST_FLOW_OK; ++next) {
            GstBuffer* out = gst_buffer_copy(frame);
            GST_BUFFER_PTS(out) = next * m_settings.microSecPerFrame * GST_USECOND;
            GST_BUFFER_DTS(out) = GST_BUFFER_PTS(out);
            GST_BUFFER_DURATION(out) = m_settings.microSecPerFrame * GST_USECOND;
            flow = gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), out);   // takes the buffer
            if (flow == GST_FLOW_OK)
                ++m_framesWritten;
        }
        gst_buffer_unref(frame);
        if (flow != GST_FLOW_OK) {
            failed = true;
            failure = "The recording stopped.";
            break;
        }
    }
    if (!failed && m_framesWritten.load() == 0 && limitFrames > 0) {
        // Stopped before its first frame: a clip of one frame still opens in a player.
        GstBuffer* frame = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(2), [&] { return m_latest != nullptr; });
            if (m_latest)
                frame = gst_buffer_copy(m_latest);
        }
        if (frame) {
            GST_BUFFER_PTS(frame) = 0;
            GST_BUFFER_DTS(frame) = 0;
            GST_BUFFER_DURATION(frame) = m_settings.microSecPerFrame * GST_USECOND;
            if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), frame) == GST_FLOW_OK)
                ++m_framesWritten;
        }
    }
    m_wanted = false;
    if (!Finish(failed, failure))
        failed = true;
    if (failed) {
        RepairTruncatedAvi(m_settings.path);
        if (m_onError)
            m_onError(CAP_ERROR_FILE_WRITE, "Writing the capture file failed (the disk may be full): " + failure);
    }
    m_running = false;
    if (m_onFinished)
        m_onFinished();
}

// Ends the stream so that the muxer writes its index and headers, and waits for it.
bool SequenceRecorder::Finish(bool failed, std::string& failure)
{
    bool ok = !failed;
    if (ok) {
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc));
        GstMiniPtr<GstMessage> m(gst_bus_timed_pop_filtered(
            m_bus.get(), static_cast<GstClockTime>(std::chrono::nanoseconds(kFinishTimeout).count()),
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!m) {
            ok = false;
            failure = "The capture file was not finished in time.";
        } else if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_ERROR) {
            ok = false;
            failure = ErrorText(m.get());
        }
    }
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);   // closes the file
    return ok;
}
