#include "video_decoder.h"

#include <gst/app/gstappsink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decoder_threads.h"
#include "frame_format.h"
#include "gst_error_line.h"
#include "tone.h"

namespace {
// How long one wait for a frame lasts before the bus is looked at again.
constexpr GstClockTime kPullWait = 50 * GST_MSECOND;
// The longest the first picture may take when nothing else tells that the file cannot play.
constexpr int64_t kFirstFrameWaitNs = 60 * int64_t{GST_SECOND};

// The pipeline's streaming threads: how many run and how many have stopped for good (paused
// after the end of their data or an error).
struct StreamingThreads {
    int running = 0;
    int paused = 0;
};

StreamingThreads CountStreamingThreads(GstElement* pipeline)
{
    StreamingThreads count;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue element = G_VALUE_INIT;
    while (gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
        GstIterator* pads = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
        GValue pad = G_VALUE_INIT;
        while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
            switch (gst_pad_get_task_state(GST_PAD(g_value_get_object(&pad)))) {
            case GST_TASK_STARTED: ++count.running; break;
            case GST_TASK_PAUSED: ++count.paused; break;
            case GST_TASK_STOPPED: break;
            }
            g_value_reset(&pad);
        }
        g_value_unset(&pad);
        gst_iterator_free(pads);
        g_value_reset(&element);
    }
    g_value_unset(&element);
    gst_iterator_free(elements);
    return count;
}

// For a RIFF file (AVI): the bytes its chain of RIFF chunks declares, when that is more than
// the file holds; 0 otherwise. An AVI cut short is often played to its cut without an error.
int64_t RiffDeclaredBeyondFile(int fd, int64_t fileSize)
{
    // Each chunk starts where the one before it ended, as a long AVI can consist of several RIFF
    // chunks. Anything else at a chunk's start, or a rest of less than 12 bytes, ends the check
    // with 0. The limit of 1024 bounds the reads on a file made of tiny chunks.
    int64_t offset = 0;
    for (int chunks = 0; chunks < 1024 && offset + 12 <= fileSize; ++chunks) {
        unsigned char h[12];
        if (::pread(fd, h, sizeof h, offset) != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "RIFF", 4) != 0)
            return 0;
        // The size is little-endian; widening each byte to 64 bits first keeps a top byte of 128
        // or more from making the result negative.
        const int64_t size = int64_t{h[4]} | int64_t{h[5]} << 8 | int64_t{h[6]} << 16 | int64_t{h[7]} << 24;
        if (size == 0)
            return 0;   // a writer that never finished its header: nothing to compare with
        const int64_t end = offset + 8 + size + (size & 1);
        // Chunks are padded to an even length, but a missing last pad byte does not count as a
        // cut. In a file of 999 bytes, a size of 991 gives an end of 1000, which does not exceed
        // 999 + 1; a size of 1992 is beyond the file and returns 2000.
        if (end > fileSize + (size & 1))
            return offset + 8 + size;
        offset = end;
    }
    return 0;
}

}  // namespace

bool DecodedFrame::CopyToDib(uint8_t* dst) const
{
    // dst must have room for 3 x width x height bytes. Each false is returned before anything is
    // written to it.
    GstBuffer* buffer = Buffer();
    GstCaps* caps = Caps();
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR)
        return false;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return false;
    // The row length in memory comes from the mapped frame, not from the width: a BGR row of 5
    // pixels holds 15 bytes but usually takes 16.
    RepackToDib(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), width, height, dst);
    gst_video_frame_unmap(&frame);
    return true;
}

VideoDecoder::~VideoDecoder() { Close(); }

void VideoDecoder::Close()
{
    // Going to NULL stops the streaming threads, whose callbacks use this object and m_convert, so
    // it has to come before the references and pointers are dropped. GStreamer also requires that
    // state before an element is freed.
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_bus.reset();
    m_pipeline.reset();
    m_convert = nullptr;
    m_sink = nullptr;
}

std::string VideoInputProblem(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    return {};
}

bool VideoDecoder::Open(const std::string& path, std::string& error)
{
    Close();
    error = VideoInputProblem(path);
    if (!error.empty())
        return false;
    // Opened here so that an unreadable file gets the system's own reason; without blocking,
    // in case the name was replaced by a FIFO since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool statOk = ::fstat(fd, &st) == 0;
    const int statErrno = errno;
    m_fileBytes = statOk ? static_cast<int64_t>(st.st_size) : 0;
    m_declaredBytes = statOk && S_ISREG(st.st_mode) ? RiffDeclaredBeyondFile(fd, m_fileBytes) : 0;
    ::close(fd);
    if (!statOk) {
        error = std::strerror(statErrno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    if (!EnsureGStreamer()) {
        error = "GStreamer cannot be initialised";
        return false;
    }

    GError* rawError = nullptr;
    GCharPtr uri(gst_filename_to_uri(path.c_str(), &rawError));
    GErrorPtr uriError(rawError);
    if (!uri) {
        error = uriError ? OneLine(uriError->message) : "cannot be named as a URI";
        return false;
    }

    m_pipeline = AdoptSink(gst_pipeline_new("suvane-replay"));
    GstObjectPtr<GstElement> decode = MakeElement("uridecodebin");
    GstObjectPtr<GstElement> convert = MakeElement("videoconvert");
    GstObjectPtr<GstElement> sink = MakeElement("appsink");
    if (!m_pipeline || !decode || !convert || !sink) {
        error = "the decoding pipeline cannot be built (a GStreamer plug-in is missing)";
        Close();
        return false;
    }
    g_object_set(decode.get(), "uri", uri.get(), nullptr);
    // The decoder's raw pictures as the live program's sink takes them (videoconvert stands
    // aside for BGR, I420, YUY2 and NV12), brought to BGR by the live program's conversion.
    GstMiniPtr<GstCaps> raw(gst_caps_from_string(kCameraFrameCaps));
    // As fast as the machine allows, a few frames ahead of the caller at most.
    g_object_set(sink.get(), "caps", raw.get(), "sync", FALSE, "max-buffers", 4u, "drop", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    m_convert = convert.get();
    m_sink = sink.get();
    // The bin adds a reference of its own to each (they are no longer floating).
    gst_bin_add_many(GST_BIN(m_pipeline.get()), decode.get(), convert.get(), sink.get(), nullptr);
    if (!gst_element_link(m_convert, m_sink)) {
        error = "the decoding pipeline cannot be linked";
        Close();
        return false;
    }
    g_signal_connect(decode.get(), "pad-added", G_CALLBACK(&VideoDecoder::OnPadAdded), this);
    g_signal_connect(decode.get(), "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) { FitDecoderThreadsToProcessors(element); }),
                     nullptr);
    g_signal_connect(decode.get(), "no-more-pads", G_CALLBACK(&VideoDecoder::OnNoMorePads), this);
    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));

    g_atomic_int_set(&m_videoLinked, 0);
    g_atomic_int_set(&m_noMorePads, 0);
    g_atomic_int_set(&m_otherStreams, 0);
    m_frames = 0;
    m_firstPtsNs = -1;
    m_lastPtsNs = -1;
    m_endNs = 0;
    m_frameNs = -1;
    m_declaredNs = -1;
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        bool eos = false;
        if (PollBus(error, eos) || error.empty())
            error = "cannot be opened for decoding";
        Close();
        return false;
    }
    return true;
}

GstSample* VideoDecoder::ToBgrSample(GstSample* sample, GstVideoInfo* info)
{
    GstVideoInfo bgr;
    GstMiniPtr<GstBuffer> converted(m_toBgr.ToBgrBuffer(gst_sample_get_buffer(sample), *info, &bgr));
    if (!converted)
        return nullptr;
    // The frame rate and the rest of the caps as they were, the picture's layout BGR.
    GST_VIDEO_INFO_FPS_N(&bgr) = GST_VIDEO_INFO_FPS_N(info);
    GST_VIDEO_INFO_FPS_D(&bgr) = GST_VIDEO_INFO_FPS_D(info);
    GstMiniPtr<GstCaps> caps(gst_video_info_to_caps(&bgr));
    if (!caps)
        return nullptr;
    *info = bgr;
    return gst_sample_new(converted.get(), caps.get(), gst_sample_get_segment(sample), nullptr);
}

GstSample* VideoDecoder::Staged(GstSample* sample, const GstVideoInfo& info, int64_t timeNs) const
{
    GstBuffer* buffer = gst_buffer_make_writable(gst_buffer_ref(gst_sample_get_buffer(sample)));
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READWRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    const StagePicture picture{{static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)},
                               GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
    const bool done = m_stages.Run(picture, {timeNs / static_cast<int64_t>(GST_MSECOND), nullptr});
    gst_video_frame_unmap(&frame);
    GstSample* staged = done ? gst_sample_new(buffer, gst_sample_get_caps(sample), gst_sample_get_segment(sample),
                                              nullptr)
                             : nullptr;
    gst_buffer_unref(buffer);
    return staged;
}

// On a streaming thread: the first video stream goes to the converter, every other stream to
// a sink of its own that throws it away, so that an unused audio track cannot stall the file.
void VideoDecoder::OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer self)
{
    auto* d = static_cast<VideoDecoder*>(self);
    // A pad may have no fixed caps yet; the caps it could take then tell the kind of stream.
    GstMiniPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const bool video = s && g_str_has_prefix(gst_structure_get_name(s), "video/");
    // The exchange from 0 to 1 lets one video pad at a time claim the converter, even if pads
    // arrive on different threads. A further video pad falls through to the discarding sink, and a
    // failed link gives the claim back.
    if (video && g_atomic_int_compare_and_exchange(&d->m_videoLinked, 0, 1)) {
        GstObjectPtr<GstPad> sinkPad(gst_element_get_static_pad(d->m_convert, "sink"));
        if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK)
            g_atomic_int_set(&d->m_videoLinked, 0);
        return;
    }
    g_atomic_int_set(&d->m_otherStreams, 1);
    // This returns a reference of our own, which is released at the end.
    GstElement* parent = GST_ELEMENT(gst_element_get_parent(decodebin));
    if (!parent)
        return;
    GstElement* discard = gst_element_factory_make("fakesink", nullptr);
    if (discard) {
        // With async off, a sink added while the pipeline is starting does not hold up its state
        // change; with sync off it swallows data without waiting for the clock.
        g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(parent), discard);
        // A new element starts in NULL and must catch up with its parent before data can flow into
        // it.
        gst_element_sync_state_with_parent(discard);
        GstObjectPtr<GstPad> sinkPad(gst_element_get_static_pad(discard, "sink"));
        gst_pad_link(pad, sinkPad.get());
    }
    gst_object_unref(parent);
}

void VideoDecoder::OnNoMorePads(GstElement*, gpointer self)
{
    g_atomic_int_set(&static_cast<VideoDecoder*>(self)->m_noMorePads, 1);
}

// True when an error was found (error then holds it); eos tells of a normal end.
bool VideoDecoder::PollBus(std::string& error, bool& eos)
{
    if (!m_bus)
        return false;
    // Messages of other types are dropped on the way, so the bus does not fill up. An end of
    // stream is only noted and the loop goes on, so that an error queued behind it still wins.
    while (GstMessage* raw = gst_bus_pop_filtered(m_bus.get(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        GstMiniPtr<GstMessage> msg(raw);
        if (GST_MESSAGE_TYPE(raw) == GST_MESSAGE_EOS) {
            eos = true;
            continue;
        }
        error = ErrorLine(raw, "decoding failed");
        return true;
    }
    return false;
}

DecodeStatus VideoDecoder::Next(DecodedFrame& out, std::string& error)
{
    if (!m_pipeline) {
        error = "not open";
        return DecodeStatus::Failed;
    }
    // A demuxer that fails while decodebin is still plugging it in (an AVI cut inside its
    // header) has its error dropped by decodebin: no error, end or stream ever comes. Its
    // thread has stopped though; once every streaming thread has stopped without a picture,
    // nothing will come.
    int quietPolls = 0;
    const gint64 waitStart = g_get_monotonic_time();
    for (;;) {
        if (m_stop && m_stop->load(std::memory_order_relaxed) != 0)
            return DecodeStatus::Stopped;
        GstSample* raw = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), kPullWait);
        if (raw) {
            GstMiniPtr<GstSample> sample(raw);
            GstBuffer* buffer = gst_sample_get_buffer(raw);
            GstVideoInfo info;
            if (!buffer || !gst_sample_get_caps(raw) || !gst_video_info_from_caps(&info, gst_sample_get_caps(raw))) {
                error = "a decoded frame has no picture";
                return DecodeStatus::Failed;
            }
            if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGR) {
                sample.reset(ToBgrSample(sample.get(), &info));
                if (!sample) {
                    error = "a decoded frame's picture cannot be converted";
                    return DecodeStatus::Failed;
                }
                buffer = gst_sample_get_buffer(sample.get());
            }
            if (m_frames == 0) {
                if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
                    m_frameNs = static_cast<int64_t>(gst_util_uint64_scale(GST_SECOND, GST_VIDEO_INFO_FPS_D(&info),
                                                                           GST_VIDEO_INFO_FPS_N(&info)));
                gint64 declared = -1;
                if (gst_element_query_duration(m_sink, GST_FORMAT_TIME, &declared) && declared > 0)
                    m_declaredNs = declared;
            }
            const GstClockTime pts = GST_BUFFER_PTS(buffer);
            const GstClockTime dur = GST_BUFFER_DURATION(buffer);
            int64_t t;
            if (GST_CLOCK_TIME_IS_VALID(pts)) {
                if (m_firstPtsNs < 0)
                    m_firstPtsNs = static_cast<int64_t>(pts);
                t = static_cast<int64_t>(pts) - m_firstPtsNs;
            } else {
                // No time stamp: right after the previous frame.
                t = m_lastPtsNs < 0 ? 0 : m_endNs;
                if (m_firstPtsNs < 0)
                    m_firstPtsNs = 0;
            }
            t = std::max<int64_t>(t, m_lastPtsNs < 0 ? 0 : m_lastPtsNs);
            out.index = m_frames++;
            out.ptsNs = t;
            out.durationNs = GST_CLOCK_TIME_IS_VALID(dur) ? static_cast<int64_t>(dur) : m_frameNs;
            out.width = GST_VIDEO_INFO_WIDTH(&info);
            out.height = GST_VIDEO_INFO_HEIGHT(&info);
            if (!m_stages.Empty()) {
                sample.reset(Staged(sample.get(), info, t));
                if (!sample) {
                    error = "a decoded frame's picture cannot be prepared";
                    return DecodeStatus::Failed;
                }
            }
            out.sample = std::move(sample);
            m_lastPtsNs = t;
            m_endNs = std::max(m_endNs, t + std::max<int64_t>(out.durationNs, 0));
            return DecodeStatus::Frame;
        }
        bool eos = false;
        if (PollBus(error, eos))
            return DecodeStatus::Failed;
        if (eos || gst_app_sink_is_eos(GST_APP_SINK(m_sink))) {
            if (m_frames == 0) {
                error = g_atomic_int_get(&m_videoLinked) ? "the video stream holds no picture" : "no video stream";
                return DecodeStatus::Failed;
            }
            // A cut file often ends quietly: the container still tells how long it was.
            if (m_declaredBytes > 0) {
                error = "the file is cut short: it holds " + std::to_string(m_fileBytes) + " of the " +
                        std::to_string(m_declaredBytes) + " bytes its header declares";
                return DecodeStatus::Failed;
            }
            // Only for a file of one stream: a container's length can be that of a longer sound track.
            const int64_t slack = 2 * std::max<int64_t>(m_frameNs, 0) + 100 * GST_MSECOND;
            if (!g_atomic_int_get(&m_otherStreams) && m_declaredNs > 0 && m_endNs + slack < m_declaredNs) {
                error = "the stream ends after " + std::to_string(m_endNs / GST_MSECOND) + " ms of the " +
                        std::to_string(m_declaredNs / GST_MSECOND) + " ms its container declares";
                return DecodeStatus::Failed;
            }
            return DecodeStatus::End;
        }
        if (g_atomic_int_get(&m_noMorePads) && !g_atomic_int_get(&m_videoLinked)) {
            error = "no video stream";
            return DecodeStatus::Failed;
        }
        if (m_frames == 0) {
            const StreamingThreads threads = CountStreamingThreads(m_pipeline.get());
            // Twice in a row, so that a thread handing over to the next is not taken for the end.
            quietPolls = threads.running == 0 && threads.paused > 0 ? quietPolls + 1 : 0;
            if (quietPolls >= 2) {
                error = "cannot be decoded: the file stopped before its first picture (its header may be cut or damaged)";
                return DecodeStatus::Failed;
            }
            if ((g_get_monotonic_time() - waitStart) * 1000 > kFirstFrameWaitNs) {
                error = "cannot be decoded: no picture came in " + std::to_string(kFirstFrameWaitNs / GST_SECOND) + " s";
                return DecodeStatus::Failed;
            }
        }
    }
}
