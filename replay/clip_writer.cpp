#include "clip_writer.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gst_error_line.h"
#include "video_padding.h"

namespace {
// Time allowed for the encoder to write the rest of a clip after its last frame.
constexpr GstClockTime kFinishWait = 120 * GST_SECOND;

// Runs on the thread that posts a message. After an error (a full disk stops the file sink)
// nothing takes frames from the source any more, so a push waiting for room in the full queue
// would wait for ever: ending the source's stream wakes it, and it returns at once with the
// error still on the bus for TakeError.
GstBusSyncReply EndSourceOnError(GstBus*, GstMessage* message, gpointer src)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_app_src_end_of_stream(GST_APP_SRC(src));
    return GST_BUS_PASS;
}
}  // namespace

ClipWriter::~ClipWriter() { Abort(); }

// "/clips/a.avi" gives "/clips/.a.avi.part". Staying in the folder matters because rename cannot
// move a file to another filesystem.
std::string ClipWriter::TemporaryPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".part";
}

bool ClipWriter::Start(const std::string& path, GstCaps* sourceCaps, const ClipCodec& codec, std::string& error)
{
    Abort();
    // JPEG wants I420: a BGR-fed encoder writes RGB JPEGs that many players refuse. H.264 as the
    // program's recorder writes it.
    int width = 0, height = 0;
    if (const GstStructure* s = sourceCaps ? gst_caps_get_structure(sourceCaps, 0) : nullptr) {
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    const int right = H264EvenPadding(width), bottom = H264EvenPadding(height);
    const std::string even = right || bottom ? "videobox right=" + std::to_string(-right) +
                                                   " bottom=" + std::to_string(-bottom) + " ! "
                                             : std::string();
    const std::string encode =
        codec.codec == CaptureCodec::H264
            ? even + "x264enc pass=qual quantizer=" + std::to_string(H264QualityFactor(codec.h264Quality)) +
                  " speed-preset=veryfast bframes=0 rc-lookahead=8 sync-lookahead=0 key-int-max=31 ! h264parse ! "
                  "mux.video_%u matroskamux name=mux"
            : "jpegenc quality=" + std::to_string(std::clamp(codec.jpegQuality, 1, 100)) +
                  " ! mux.video_%u avimux name=mux";
    GError* rawError = nullptr;
    GstElement* raw = gst_parse_launch(
        ("appsrc name=src format=time block=true max-bytes=8000000 ! videoconvert name=convert ! video/x-raw,format=I420 ! " + encode +
         " ! filesink name=sink").c_str(),
        &rawError);
    GErrorPtr parseError(rawError);
    m_pipeline = AdoptSink(raw);
    if (!m_pipeline || parseError) {
        error = parseError ? OneLine(parseError->message) : "the clip pipeline cannot be built";
        m_pipeline.reset();
        return false;
    }
    m_path = path;
    m_tempPath = TemporaryPath(path);
    m_lastPtsNs = -1;
    GstObjectPtr<GstElement> src(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "src"));
    GstObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink"));
    m_src = src.get();
    // Decoders leave the bytes outside their pictures as they were; the encoder reads some.
    GstObjectPtr<GstElement> convert(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "convert"));
    GstObjectPtr<GstPad> converted(gst_element_get_static_pad(convert.get(), "src"));
    GstVideoInfo source, i420;
    if (gst_video_info_from_caps(&source, sourceCaps)) {
        gst_video_info_set_format(&i420, GST_VIDEO_FORMAT_I420, GST_VIDEO_INFO_WIDTH(&source), GST_VIDEO_INFO_HEIGHT(&source));
        CleanVideoPaddingOn(converted.get(), i420);
    }
    g_object_set(sink.get(), "location", m_tempPath.c_str(), nullptr);
    gst_app_src_set_caps(GST_APP_SRC(m_src), sourceCaps);
    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
    gst_bus_set_sync_handler(m_bus.get(), EndSourceOnError, m_src, nullptr);   // m_src lives as long as the bus
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (!TakeError(error))
            error = "the clip cannot be started";
        Abort();
        return false;
    }
    return true;
}

bool ClipWriter::TakeError(std::string& error)
{
    if (!m_bus)
        return false;
    // Does not wait. Messages of other types found on the way are discarded.
    GstMessage* raw = gst_bus_pop_filtered(m_bus.get(), GST_MESSAGE_ERROR);
    if (!raw)
        return false;
    GstMiniPtr<GstMessage> msg(raw);
    error = ErrorLine(raw, "writing the clip failed");
    return true;
}

bool ClipWriter::Push(GstBuffer* frame, int64_t ptsNs, int64_t durationNs, std::string& error)
{
    if (!m_pipeline) {
        error = "no clip is being written";
        return false;
    }
    if (TakeError(error))
        return false;
    // Times must rise strictly: a second frame at 0 is written at 1 ns.
    if (ptsNs <= m_lastPtsNs)
        ptsNs = m_lastPtsNs + 1;
    // A new buffer that shares the picture's memory, with the clip's own times.
    GstBuffer* copy = gst_buffer_copy(frame);
    GST_BUFFER_PTS(copy) = static_cast<GstClockTime>(ptsNs);
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = durationNs > 0 ? static_cast<GstClockTime>(durationNs) : GST_CLOCK_TIME_NONE;
    m_lastPtsNs = ptsNs;
    // The push takes over copy even when it fails, so it is not released here. With block=true it
    // waits while the queue is full, which holds the caller to the encoder's pace.
    if (gst_app_src_push_buffer(GST_APP_SRC(m_src), copy) != GST_FLOW_OK) {
        if (!TakeError(error))
            error = "the clip stopped taking frames";
        return false;
    }
    return true;
}

bool ClipWriter::Finish(std::string& error)
{
    if (!m_pipeline) {
        error = "no clip is being written";
        return false;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(m_src));
    // End of stream reaches the bus once the sink has handled everything before it; no message at
    // all means the wait ran out.
    GstMiniPtr<GstMessage> msg(gst_bus_timed_pop_filtered(
        m_bus.get(), kFinishWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    bool ok = false;
    if (!msg) {
        error = "the clip was not finished in time";
    } else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        error = ErrorLine(msg.get(), "writing the clip failed");
    } else {
        ok = true;
    }
    Stop();   // only a complete file gets its name
    // An existing file at m_path is replaced.
    if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        error = std::string("cannot be renamed into place: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        std::remove(m_tempPath.c_str());
    return ok;
}

void ClipWriter::Stop()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    m_bus.reset();
    m_pipeline.reset();
    m_src = nullptr;
}

void ClipWriter::Abort()
{
    // After Finish there is no pipeline, so the destructor leaves the finished clip alone.
    if (!m_pipeline)
        return;
    Stop();
    std::remove(m_tempPath.c_str());
}
