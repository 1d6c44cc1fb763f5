#include "sequence_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gst/app/gstappsrc.h>

#include "avi_repair.h"
#include "gst_init.h"
#include "clip_file.h"
#include "frame_to_bgr.h"
#include "video_padding.h"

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

// Runs on the thread that posts a message. Once the file has failed (a full disk) nothing takes
// pictures from the source's queue, so a push waiting for room in it (the pre-capture pictures
// come at once) would wait for ever: ending the source's stream wakes it, and it returns at
// once, the error left on the bus.
GstBusSyncReply EndSourceOnError(GstBus*, GstMessage* message, gpointer appsrc)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_app_src_end_of_stream(GST_APP_SRC(appsrc));
    return GST_BUS_PASS;
}

// A BGR picture of the layout as a JPEG of the quality; null when it cannot be made.
GstBuffer* EncodeBgrBuffer(GstBuffer* bgr, const GstVideoInfo& layout, int quality)
{
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&layout), bgr, GST_MAP_READ))
        return nullptr;
    const std::vector<uint8_t> jpeg =
        EncodeBgrJpeg(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_INFO_WIDTH(&layout),
                      GST_VIDEO_INFO_HEIGHT(&layout), static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)),
                      std::clamp(quality, 1, 100));
    gst_video_frame_unmap(&frame);
    return jpeg.empty() ? nullptr : gst_buffer_new_memdup(jpeg.data(), jpeg.size());
}

}  // namespace

ElementChain MakeRecordingChain(const SequenceSettings& settings, bool jpegPictures)
{
    // videoconvert ! capsfilter ! [encoder [! parser]] ! muxer ! filesink; JPEG pictures go
    // straight to the muxer.
    const CaptureCodec codec = settings.codec;
    jpegPictures = jpegPictures && codec == CaptureCodec::MotionJpeg;
    ElementChain chain;
    if (!jpegPictures)
        chain.Add("videoconvert", "convert").Add("capsfilter", "format");
    if (GstElement* filter = jpegPictures ? nullptr : chain.Last()) {
        GstMiniPtr<GstCaps> caps(
            gst_caps_from_string(codec == CaptureCodec::Uncompressed ? "video/x-raw,format=BGR" : "video/x-raw,format=I420"));
        g_object_set(filter, "caps", caps.get(), nullptr);
        // Whatever makes the pictures, the encoder (or the muxer, uncompressed) gets them with
        // zero bytes outside the picture, so the same pictures give the same clip.
        GstVideoInfo layout;
        gst_video_info_set_format(&layout, codec == CaptureCodec::Uncompressed ? GST_VIDEO_FORMAT_BGR : GST_VIDEO_FORMAT_I420,
                                  static_cast<guint>(settings.width), static_cast<guint>(settings.height));
        GstObjectPtr<GstPad> out(gst_element_get_static_pad(filter, "src"));
        if (out && settings.width > 0 && settings.height > 0)
            CleanVideoPaddingOn(out.get(), layout);
    }
    if (codec == CaptureCodec::MotionJpeg && !jpegPictures) {
        chain.Add("jpegenc", "encode");
        if (GstElement* encoder = chain.Last())
            g_object_set(encoder, "quality", std::clamp(settings.jpegQuality, 1, 100), nullptr);
    } else if (codec == CaptureCodec::H264) {
        const int right = H264EvenPadding(settings.width), bottom = H264EvenPadding(settings.height);
        if (right || bottom) {
            chain.Add("videobox", "even");   // negative sides add black borders
            if (GstElement* box = chain.Last())
                g_object_set(box, "right", -right, "bottom", -bottom, nullptr);
        }
        chain.Add("x264enc", "encode");
        if (GstElement* encoder = chain.Last()) {
            // Constant quality; a short look-ahead and no B-frames keep what a kill loses under
            // a second; a key frame every two seconds lets a cut file be played and copied.
            const uint32_t period = settings.microSecPerFrame ? settings.microSecPerFrame : 66666;
            gst_util_set_object_arg(G_OBJECT(encoder), "pass", "qual");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "veryfast");
            g_object_set(encoder, "quantizer", guint(H264QualityFactor(settings.h264Quality)), "bframes", guint{0},
                         "rc-lookahead", gint{8}, "sync-lookahead", gint{0}, "key-int-max",
                         guint(2 * 1000000u / period + 1), nullptr);
        }
        chain.Add("h264parse", "parse");
    }
    if (codec == CaptureCodec::H264)
        chain.Add("matroskamux", "mux", "video_%u");
    else
        chain.Add("avimux", "mux", "video_%u");
    chain.Add("filesink", "file");
    if (GstElement* file = chain.Last()) {
        g_object_set(file, "location", settings.path.c_str(), "sync", FALSE, "async", FALSE, nullptr);
        // Every chunk goes to the kernel as it is written: a killed process loses none of it.
        gst_util_set_object_arg(G_OBJECT(file), "buffer-mode", "unbuffered");
    }
    return chain;
}

SequenceRecorder::~SequenceRecorder()
{
    Stop();
    m_nameRetry.Stop();   // before the members its calls use go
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

    m_startedAt = std::chrono::steady_clock::now();
    m_settings = settings;
    if (m_settings.microSecPerFrame == 0)
        m_settings.microSecPerFrame = 66666;
    m_settings.path = PathForCodec(settings.path, settings.codec);
    m_onError = std::move(onError);
    m_onFinished = std::move(onFinished);
    m_framesWritten = 0;
    m_preSlots = 0;
    const uint32_t period = m_settings.microSecPerFrame;
    auto framesOf = [period](uint32_t seconds) { return (uint64_t{seconds} * 1000000u + period / 2) / period; };
    m_limitFrames = m_settings.limitEnabled ? framesOf(m_settings.limitSeconds) : UINT64_MAX;
    m_maxFrames = m_settings.limitEnabled ? std::max(m_limitFrames.load(), framesOf(m_settings.maxSeconds)) : UINT64_MAX;

    const uint32_t gcd = std::gcd(1000000u, period);
    const int fpsN = static_cast<int>(1000000u / gcd), fpsD = static_cast<int>(period / gcd);
    gst_video_info_set_format(&m_info, GST_VIDEO_FORMAT_BGR, static_cast<guint>(settings.width),
                              static_cast<guint>(settings.height));
    GST_VIDEO_INFO_FPS_N(&m_info) = fpsN;
    GST_VIDEO_INFO_FPS_D(&m_info) = fpsD;

    // appsrc ! the recording chain of the codec
    m_pipeline = AdoptSink(gst_pipeline_new("suvane-recording"));
    ElementChain chain;
    m_unfinishedPath = UnfinishedClipPath(m_settings.path);
    SequenceSettings written = m_settings;
    written.path = m_unfinishedPath;
    // A Motion JPEG clip of a Motion JPEG camera at its size takes the camera's pictures.
    const uint64_t size = uint64_t(uint32_t(settings.width)) << 32 | uint32_t(settings.height);
    m_jpegPictures = m_settings.codec == CaptureCodec::MotionJpeg && m_cameraJpegSize.load() == size;
    chain.Add("appsrc", "frames").Append(MakeRecordingChain(written, m_jpegPictures.load()));
    if (!m_pipeline || !chain.Complete()) {
        m_pipeline.reset();
        return refuse(m_settings.codec == CaptureCodec::H264
                          ? "The H.264 encoder (x264enc of gstreamer1.0-plugins-ugly) is missing."
                          : "The recording pipeline cannot be built (a GStreamer plug-in is missing).");
    }
    GstMiniPtr<GstCaps> srcCaps(gst_video_info_to_caps(&m_info));
    // An encoder's I420 is made by the program's own conversion, as videoconvert would make it
    // for the caps it would give the encoder (its output: the input's without colorimetry and
    // chroma siting), which then passes the pictures through.
    m_pushI420 = false;
    m_pushInfo = m_info;
    if (m_jpegPictures.load()) {
        srcCaps.reset(gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, settings.width, "height", G_TYPE_INT,
                                          settings.height, "framerate", GST_TYPE_FRACTION, fpsN, fpsD, nullptr));
    } else if (m_settings.codec != CaptureCodec::Uncompressed) {
        GstMiniPtr<GstCaps> i420(gst_caps_copy(srcCaps.get()));
        GstStructure* s = gst_caps_get_structure(i420.get(), 0);
        gst_structure_set(s, "format", G_TYPE_STRING, "I420", nullptr);
        gst_structure_remove_fields(s, "colorimetry", "chroma-site", nullptr);
        GstVideoInfo pushed;
        if (OwnI420ConversionCovers(i420.get(), &pushed)) {
            m_pushI420 = true;
            m_pushInfo = pushed;
            srcCaps = std::move(i420);
        }
    }
    // Blocking with a small queue: pictures from the ring come faster than the encoder takes them.
    g_object_set(chain.First(), "caps", srcCaps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE, "block", TRUE,
                 "max-bytes", guint64{4} * GST_VIDEO_INFO_SIZE(&m_pushInfo), nullptr);
    if (chain.Build(GST_BIN(m_pipeline.get())) != ElementChain::Result::Linked) {
        m_pipeline.reset();
        return refuse("The recording pipeline cannot be linked.");
    }
    m_appsrc = chain.First();   // the pipeline holds it from here on
    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
    gst_bus_set_sync_handler(m_bus.get(), EndSourceOnError, m_appsrc, nullptr);   // cleared with the pipeline

    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::string why = PopError(m_bus.get());
        ReleasePipeline();
        std::remove(m_unfinishedPath.c_str());
        return refuse("The capture file cannot be created: " + (why.empty() ? m_settings.path : why));
    }
    m_syncFd = open(m_unfinishedPath.c_str(), O_RDONLY | O_CLOEXEC);

    {
        std::lock_guard lock(m_mutex);
        m_frameInfo = m_info;
        m_stop = false;
        m_finalPath = m_settings.path;
        if (m_latest)
            gst_buffer_unref(m_latest);
        m_latest = nullptr;
    }
    m_running = true;
    m_wanted = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

RecordingOutcome SequenceRecorder::LastOutcome() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

std::string SequenceRecorder::FinalPath() const
{
    std::lock_guard lock(m_mutex);
    return m_finalPath;
}

bool SequenceRecorder::Extend(uint32_t remainingMs)
{
    if (!m_running.load() || !m_settings.limitEnabled)
        return false;
    const auto period = std::chrono::microseconds(m_settings.microSecPerFrame);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs) - m_startedAt;
    const uint64_t wanted = m_preSlots.load() + static_cast<uint64_t>(std::max<int64_t>(0, (end + period / 2) / period));
    uint64_t limit = m_limitFrames.load();
    const uint64_t target = std::min(std::max(limit, wanted), m_maxFrames);
    while (target > limit && !m_limitFrames.compare_exchange_weak(limit, target)) {
    }
    return true;
}

void SequenceRecorder::SetPreCapture(uint32_t seconds, uint32_t microSecPerFrame)
{
    m_ring.Configure(std::chrono::seconds(seconds), std::chrono::microseconds(microSecPerFrame ? microSecPerFrame : 66666));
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
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    m_appsrc = nullptr;
    m_bus.reset();
    m_pipeline.reset();
    std::lock_guard lock(m_mutex);
    if (m_latest)
        gst_buffer_unref(m_latest);
    m_latest = nullptr;
}

void SequenceRecorder::OfferFrame(GstBuffer* buffer, const GstVideoInfo& info, GstBuffer* cameraJpeg)
{
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    m_cameraJpegSize = cameraJpeg ? uint64_t(uint32_t(width)) << 32 | uint32_t(height) : 0;
    if (cameraJpeg)
        OfferCameraJpeg(cameraJpeg, width, height);
    if (!buffer || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
        return;
    if (m_ring.Enabled() && !cameraJpeg) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ)) {
            m_ring.Offer(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_INFO_WIDTH(&info),
                         GST_VIDEO_INFO_HEIGHT(&info), static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)),
                         std::chrono::steady_clock::now());
            gst_video_frame_unmap(&frame);
        }
    }
    if (!m_wanted.load() || (cameraJpeg && m_jpegPictures.load()))
        return;
    GstVideoInfo layout;
    {
        std::lock_guard lock(m_mutex);   // a next recording may be setting up meanwhile
        layout = m_frameInfo;
    }
    if (GST_VIDEO_INFO_WIDTH(&info) != GST_VIDEO_INFO_WIDTH(&layout) ||
        GST_VIDEO_INFO_HEIGHT(&info) != GST_VIDEO_INFO_HEIGHT(&layout))
        return;   // a frame of another size cannot join this clip
    GstBuffer* copy = NewVideoBuffer(layout);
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
    ClearVideoPadding(copy, layout);
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_latest, copy);
        m_latestJpeg = false;
    }
    if (copy)
        gst_buffer_unref(copy);
    m_wake.notify_all();
}

void SequenceRecorder::OfferCameraJpeg(GstBuffer* jpeg, int width, int height)
{
    if (m_ring.Enabled()) {
        GstMapInfo map;
        if (gst_buffer_map(jpeg, &map, GST_MAP_READ)) {
            m_ring.OfferJpeg(map.data, map.size, width, height, std::chrono::steady_clock::now());
            gst_buffer_unmap(jpeg, &map);
        }
    }
    if (!m_wanted.load() || !m_jpegPictures.load())
        return;
    GstBuffer* kept = gst_buffer_ref(jpeg);
    {
        std::lock_guard lock(m_mutex);   // a next recording may be setting up meanwhile
        if (GST_VIDEO_INFO_WIDTH(&m_frameInfo) != width || GST_VIDEO_INFO_HEIGHT(&m_frameInfo) != height) {
            gst_buffer_unref(kept);
            return;   // a picture of another size cannot join this clip
        }
        std::swap(m_latest, kept);
        m_latestJpeg = true;
    }
    if (kept)
        gst_buffer_unref(kept);
    m_wake.notify_all();
}

// The picture of each slot of a clip that is fed from the pre-capture ring: the newest ring
// picture taken by the slot's time (half a period of slack), decoded once, or with jpegOut (a
// clip of JPEG pictures) the ring's JPEG as it is.
struct SequenceRecorder::SlotSource {
    using Clock = std::chrono::steady_clock;

    SlotSource(PreCaptureRing& source, const GstVideoInfo& layout, bool jpeg)
        : ring(source), info(layout), jpegOut(jpeg)
    {
    }
    ~SlotSource()
    {
        if (decoded)
            gst_buffer_unref(decoded);
    }

    // A new reference to the picture for a slot at `at`, or null when the ring has none yet.
    GstBuffer* At(Clock::time_point at, Clock::duration period)
    {
        for (RingPicture& p : ring.TakeAll())
            if (p.width == GST_VIDEO_INFO_WIDTH(&info) && p.height == GST_VIDEO_INFO_HEIGHT(&info))
                pending.push_back(std::move(p));
        bool changed = false;
        while (!pending.empty() && pending.front().at <= at + period / 2) {
            current = std::move(pending.front());
            pending.pop_front();
            changed = true;
        }
        if (changed || (!decoded && !current.jpeg.empty()))
            Decode();
        return decoded ? gst_buffer_copy(decoded) : nullptr;
    }

    void Decode()
    {
        if (jpegOut) {
            if (decoded)
                gst_buffer_unref(decoded);
            decoded = gst_buffer_new_memdup(current.jpeg.data(), current.jpeg.size());
            return;
        }
        GstBuffer* out = NewVideoBuffer(info);
        GstVideoFrame frame;
        bool ok = false;
        if (out && gst_video_frame_map(&frame, &info, out, GST_MAP_WRITE)) {
            ok = DecodeJpegBgr(current.jpeg, current.width, current.height,
                               static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                               static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
            gst_video_frame_unmap(&frame);
        }
        if (!ok) {
            if (out)
                gst_buffer_unref(out);
            return;   // the slot keeps the picture before
        }
        ClearVideoPadding(out, info);
        if (decoded)
            gst_buffer_unref(decoded);
        decoded = out;
    }

    PreCaptureRing& ring;
    GstVideoInfo info;
    bool jpegOut;
    std::deque<RingPicture> pending;
    RingPicture current;
    GstBuffer* decoded = nullptr;
};

void SequenceRecorder::Run()
{
    pthread_setname_np(pthread_self(), "suvane-recorder");
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(m_settings.microSecPerFrame);

    std::string failure;
    bool failed = false;
    std::unique_ptr<SlotSource> fromRing;
    clock::time_point start;   // the time of slot 0
    if (m_settings.usePreCapture && m_ring.Enabled()) {
        // Slot 0 is the oldest picture of the ring (whole periods before Start), at most the
        // ring's length back; the slots up to Start are written at once.
        fromRing = std::make_unique<SlotSource>(m_ring, m_info, m_jpegPictures.load());
    }
    if (fromRing) {
        std::vector<RingPicture> before = m_ring.TakeAll();
        fromRing->pending.assign(std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        uint64_t preSlots = 0;
        if (!fromRing->pending.empty() && fromRing->pending.front().at < m_startedAt)
            preSlots = static_cast<uint64_t>((m_startedAt - fromRing->pending.front().at + period / 2) / period);
        start = m_startedAt - period * preSlots;
        if (m_limitFrames.load() != UINT64_MAX) {
            m_limitFrames += preSlots;
            m_maxFrames += preSlots;
        }
        m_preSlots = preSlots;
    } else {
        // The clip's clock starts with its first frame.
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, kFirstFrameTimeout, [&] { return m_stop || m_latest; });
        start = clock::now();
    }
    // A picture as the clip takes it. BGR pictures as the encoder takes them: the picture itself,
    // or its I420. A clip of JPEG pictures takes a JPEG as it is, and a BGR picture encoded at
    // its quality.
    const bool jpegClip = m_jpegPictures.load();
    auto forEncoder = [&](GstBuffer* picture, bool jpeg = false) -> GstBuffer* {
        if (!picture || (jpegClip && jpeg) || (!jpegClip && !m_pushI420 && !jpeg))
            return picture;
        GstBuffer* out = nullptr;
        if (jpegClip)
            out = EncodeBgrBuffer(picture, m_info, m_settings.jpegQuality);
        else if (!jpeg)
            out = BgrToI420Buffer(picture, m_info, m_pushInfo);
        gst_buffer_unref(picture);
        return out;
    };
    // The newest live picture offered, with whether it is a JPEG.
    auto latest = [&]() -> std::pair<GstBuffer*, bool> {
        std::lock_guard lock(m_mutex);
        return {m_latest ? gst_buffer_copy(m_latest) : nullptr, m_latestJpeg};   // shares the memory
    };
    auto newest = [&](uint64_t slot) -> GstBuffer* {
        if (fromRing)
            if (GstBuffer* b = fromRing->At(start + period * slot, period))
                return forEncoder(b, fromRing->jpegOut);
        const auto [picture, jpeg] = latest();
        return forEncoder(picture, jpeg);   // converted outside the lock the camera's thread takes
    };

    uint64_t next = 0;   // the slot to write next
    auto lastSync = clock::now();
    for (;;) {
        const uint64_t limitFrames = m_limitFrames.load();
        if (next >= limitFrames)
            break;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, start + period * next, [&] { return m_stop; });
            if (m_stop)
                break;
        }
        if (std::string why = PopError(m_bus.get()); !why.empty()) {
            failed = true;
            failure = why;
            break;
        }
        // Every slot due by now is written, so a late wake-up keeps the clip's length.
        const uint64_t due = static_cast<uint64_t>((clock::now() - start) / period);
        const uint64_t upTo = std::min(std::max(due, next) + 1, limitFrames);
        GstFlowReturn flow = GST_FLOW_OK;
        bool any = false;
        for (; next < upTo && flow == GST_FLOW_OK; ++next) {
            GstBuffer* out = newest(next);
            if (!out)
                continue;   // no picture yet (the camera gave none): this slot stays empty
            any = true;
            GST_BUFFER_PTS(out) = next * m_settings.microSecPerFrame * GST_USECOND;
            GST_BUFFER_DTS(out) = GST_BUFFER_PTS(out);
            GST_BUFFER_DURATION(out) = m_settings.microSecPerFrame * GST_USECOND;
            flow = gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), out);   // takes the buffer
            if (flow == GST_FLOW_OK)
                ++m_framesWritten;
        }
        if (!any && next < upTo)
            next = upTo;
        if (flow != GST_FLOW_OK) {
            failed = true;
            failure = PopError(m_bus.get());
            if (failure.empty())
                failure = "The recording stopped.";
            break;
        }
        if (m_syncFd >= 0 && clock::now() - lastSync >= std::chrono::seconds(1)) {
            fdatasync(m_syncFd);   // what a power cut may take is the last second
            lastSync = clock::now();
        }
    }
    if (!failed && m_framesWritten.load() == 0 && m_limitFrames.load() > 0) {
        // Stopped before its first frame: a clip of one frame still opens in a player.
        GstBuffer* frame = nullptr;
        bool jpeg = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(2), [&] { return m_latest != nullptr; });
            if (m_latest)
                frame = gst_buffer_copy(m_latest);
            jpeg = m_latestJpeg;
        }
        frame = forEncoder(frame, jpeg);
        if (frame) {
            GST_BUFFER_PTS(frame) = 0;
            GST_BUFFER_DTS(frame) = 0;
            GST_BUFFER_DURATION(frame) = m_settings.microSecPerFrame * GST_USECOND;
            if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), frame) == GST_FLOW_OK)
                ++m_framesWritten;
        }
    }
    fromRing.reset();
    m_wanted = false;
    const int64_t endedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
    if (!Finish(failed, failure))
        failed = true;
    m_named = false;
    m_namePending = false;
    if (!failed && m_framesWritten.load() == 0) {
        std::remove(m_unfinishedPath.c_str());   // no frame: nothing of it would play
    } else if (!SettleFile(failed, failure)) {
        failed = true;
    }
    // A clip cut by a full disk keeps the frames written before, under its final name; one
    // whose folder refused the name waits for it.
    if (failed && m_onError)
        m_onError(CAP_ERROR_FILE_WRITE, m_namePending ? "The capture file cannot be given its name now; it gets it as "
                                                        "soon as its folder allows: " + failure
                                                      : "Writing the capture file failed (the disk may be full): " + failure);
    RecordingOutcome outcome;
    {
        std::lock_guard lock(m_mutex);
        m_outcome.path = m_settings.path;
        m_outcome.kept = m_named;
        m_outcome.namePending = m_namePending;
        m_outcome.frames = m_framesWritten.load();
        m_outcome.endedMs = endedMs;
        m_outcome.preCaptureMs = static_cast<int64_t>(m_preSlots.load() * m_settings.microSecPerFrame / 1000);
        outcome = m_outcome;
    }
    m_running = false;
    if (m_onFinished)
        m_onFinished();
    if (m_namePending) {
        // Told again, kept, once the folder has taken the name.
        outcome.kept = true;
        outcome.namePending = false;
        m_nameRetry.Add(m_unfinishedPath, m_settings.path, [this, outcome] {
            std::lock_guard lock(m_namedLaterMutex);
            if (m_namedLater)
                m_namedLater(outcome);
        });
    }
}

void SequenceRecorder::SetNamedLaterFn(NamedLaterFn fn)
{
    std::lock_guard lock(m_namedLaterMutex);
    m_namedLater = std::move(fn);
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
    if (m_syncFd >= 0) {
        close(m_syncFd);
        m_syncFd = -1;
    }
    return ok;
}

bool SequenceRecorder::SettleFile(bool failed, std::string& failure)
{
    const std::string& unfinished = m_unfinishedPath;
    if (failed) {
        if (m_settings.codec == CaptureCodec::H264)
            return false;   // the Matroska file plays as it is cut; the start-up repair finishes it
        // Readable again in place: a full disk has no room for anything new.
        const AviRepairResult r = RepairAvi(unfinished, AviIndex::Drop);
        if (!r.ok || r.frames == 0) {
            std::remove(unfinished.c_str());   // nothing of it would play
            return false;
        }
    }
    std::string why;
    if (!FinishClipFile(unfinished, m_settings.path, &why)) {
        // A whole clip that its folder does not take now (read-only, no permission) is renamed
        // as soon as it does.
        m_namePending = ClipNameRetry::WorthRetrying(errno);
        if (!failed)
            failure = why;
        return false;
    }
    m_named = true;
    return !failed;
}
