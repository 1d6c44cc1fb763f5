/*
 * Serves generated demo frames over RTSP and over HTTP as Motion JPEG, and writes the same frames
 * to video files. DemoBuffer renders frame n into a time-stamped GStreamer buffer, which feeds the
 * RTSP pipeline on demand, the one-off JPEG encoding and the file pipeline. The RTSP server runs a
 * GLib main loop on its own thread, while the HTTP server has an accept thread plus one thread per
 * client, replaying JPEGs encoded in its constructor. Both remember the bound port, so a Start
 * with port 0 after a Stop comes back at the same Uri.
 */
#include "stream_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include "demo_scene.h"
#include "gst_init.h"

namespace {

// Pushes demo frames 0, 1, 2, ... into an appsrc of RGB pictures, time-stamped at 15 per second.
GstBuffer* DemoBuffer(uint64_t n, int width, int height, bool black = false)
{
    // Rows are packed without padding. Width 320 gives 960 bytes, a multiple of four, which agrees
    // with the row layout GStreamer assumes for RGB caps.
    const size_t stride = static_cast<size_t>(width) * 3;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * static_cast<size_t>(height), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    if (black)
        std::fill(map.data, map.data + map.size, uint8_t{0});
    else
        RenderDemoFrameRgb(n, width, height, map.data, stride);
    gst_buffer_unmap(buffer, &map);
    // The time follows from n alone: at 15 frames a second, frame 30 is stamped 2 s. Scaling from
    // n each time keeps rounding from adding up.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n, GST_SECOND, kDemoFramesPerSecond);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, kDemoFramesPerSecond);
    return buffer;
}

// Size and rate must agree with what DemoBuffer produces, since raw buffers carry no description
// of their own.
std::string DemoCaps(int width, int height)
{
    return "video/x-raw,format=RGB,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=15/1";
}

}  // namespace

/* ---- RTSP ---- */

struct RtspDemoServer::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GstRTSPServer* server = nullptr;
    // Id of the listening source within context. Stop needs it to find and destroy that source.
    guint source = 0;
    std::thread thread;
    int width = 0, height = 0;

    // Position in the frame sequence, one per constructed media, so a newly built media starts
    // again at frame 0.
    struct Feed {
        int width, height;
        uint64_t next = 0;
    };

    // Runs when the appsrc wants data and answers with exactly one frame, so the pipeline's demand
    // drives the sequence and no timer is needed. The push takes ownership of the buffer.
    static void NeedData(GstElement* appsrc, guint, gpointer user)
    {
        auto* feed = static_cast<Feed*>(user);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), DemoBuffer(feed->next++, feed->width, feed->height));
    }
    // Called for each media the factory constructs, before it streams. It finds the appsrc by the
    // name "src" given in Start's launch line and connects a fresh Feed to it.
    static void Configure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer user)
    {
        auto* impl = static_cast<Impl*>(user);
        GstElement* element = gst_rtsp_media_get_element(media);
        GstElement* appsrc = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
        auto* feed = new Feed{impl->width, impl->height};
        // The media owns the feed and deletes it when it is itself finalized, so the pointer given
        // to NeedData needs no other owner.
        g_object_set_data_full(G_OBJECT(media), "suvane-feed", feed, [](gpointer p) { delete static_cast<Feed*>(p); });
        g_signal_connect(appsrc, "need-data", G_CALLBACK(&Impl::NeedData), feed);
        // Both lookups returned a reference of their own, which is given back here.
        gst_object_unref(appsrc);
        gst_object_unref(element);
    }
};

RtspDemoServer::RtspDemoServer(int width, int height, RtspVideo video) : m_width(width), m_height(height), m_video(video)
{
}

RtspDemoServer::~RtspDemoServer() { Stop(); }

bool RtspDemoServer::Start(int port)
{
    Stop();
    if (!EnsureGStreamer())
        return false;
    // On the first start m_port is still 0 and the system picks a free port. Later starts reuse
    // the number stored below.
    if (port == 0)
        port = m_port;
    auto impl = std::make_unique<Impl>();
    impl->width = m_width;
    impl->height = m_height;
    // A private context keeps the server's events on its own thread, independent of whatever runs
    // the process's default context.
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    impl->server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(impl->server, "127.0.0.1");
    gst_rtsp_server_set_service(impl->server, std::to_string(port).c_str());
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    // The coded streams as a camera sends them: no B-frames, a key frame every second, the
    // parameter sets with every key frame so that a client joining late can start.
    std::string payload;
    // The payloader must be called pay0, because gst-rtsp-server finds the streams of a launch
    // line by the names pay0, pay1 and so on.
    switch (m_video) {
    case RtspVideo::Raw:
        payload = "rtpvrawpay name=pay0 pt=96";
        break;
    case RtspVideo::H264:
        payload = "videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast "
                  "key-int-max=15 bitrate=4000 ! rtph264pay name=pay0 pt=96 config-interval=-1";
        break;
    case RtspVideo::H265:
        payload = "videoconvert ! video/x-raw,format=I420 ! x265enc tune=zerolatency speed-preset=ultrafast "
                  "key-int-max=15 bitrate=4000 ! rtph265pay name=pay0 pt=96 config-interval=-1";
        break;
    }
    const std::string launch = "( appsrc name=src is-live=true format=time caps=\"" + DemoCaps(m_width, m_height) +
                               "\" ! " + payload + " )";
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    // Clients connected at the same time share one media, and with it one Feed. A second client
    // joins the running sequence instead of starting at frame 0.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    // Raw pictures are large: over TCP none is lost on a busy machine.
    gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
    // The handler keeps a bare Impl pointer. It stays valid when the unique_ptr moves into m_impl,
    // since the object itself does not move, and Stop frees Impl only after the server.
    g_signal_connect(factory, "media-configure", G_CALLBACK(&Impl::Configure), impl.get());
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(impl->server);
    gst_rtsp_mount_points_add_factory(mounts, "/demo", factory);   // takes the factory
    g_object_unref(mounts);
    impl->source = gst_rtsp_server_attach(impl->server, impl->context);
    // An id of 0 means the server could not listen, for example because the port is taken. The
    // thread has not started yet, and Impl has no destructor that releases these objects, so they
    // are released by hand.
    if (impl->source == 0) {
        g_object_unref(impl->server);
        g_main_loop_unref(impl->loop);
        g_main_context_unref(impl->context);
        return false;
    }
    // Reads back the real port, which differs from the requested one when that was 0.
    m_port = gst_rtsp_server_get_bound_port(impl->server);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    m_impl = std::move(impl);
    return true;
}

void RtspDemoServer::Stop()
{
    if (!m_impl)
        return;
    Impl* impl = m_impl.get();
    // Closing the sessions and the socket must happen on the server's own context.
    GSource* idle = g_idle_source_new();
    // The callback runs inside the loop: it drops clients, then sessions, then the listening
    // source, and quits last so that all of it is done before the thread ends. Quitting from
    // inside also holds if Stop comes before the thread has entered g_main_loop_run, as the idle
    // source waits in the context until then.
    g_source_set_callback(
        idle,
        [](gpointer user) -> gboolean {
            auto* i = static_cast<Impl*>(user);
            GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(i->server);
            gst_rtsp_server_client_filter(
                i->server,
                [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
            gst_rtsp_session_pool_filter(
                pool, [](GstRTSPSessionPool*, GstRTSPSession*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
                nullptr);
            g_object_unref(pool);
            if (GSource* s = g_main_context_find_source_by_id(i->context, i->source))
                g_source_destroy(s);
            g_main_loop_quit(i->loop);
            return G_SOURCE_REMOVE;
        },
        impl, nullptr);
    g_source_attach(idle, impl->context);
    g_source_unref(idle);
    // After the join nothing else runs on the context, so the server, loop and context can be
    // released from this thread.
    impl->thread.join();
    g_object_unref(impl->server);
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    m_impl.reset();
}

// The userinfo is inserted as given, so special characters must already be percent-encoded. Start
// sets up no authentication on the server.
std::string RtspDemoServer::Uri(const std::string& userinfo) const
{
    return "rtsp://" + (userinfo.empty() ? std::string() : userinfo + "@") + "127.0.0.1:" + std::to_string(m_port) +
           "/demo";
}

/* ---- HTTP Motion JPEG ---- */

namespace {

// Encodes demo frames as JPEG pictures with GStreamer's own encoder.
std::vector<std::vector<uint8_t>> EncodeDemoJpegs(int width, int height, int frames, bool black = false)
{
    std::vector<std::vector<uint8_t>> out;
    if (!EnsureGStreamer())
        return out;
    const std::string line = "appsrc name=src format=time caps=\"" + DemoCaps(width, height) +
                             "\" ! videoconvert ! video/x-raw,format=I420 ! jpegenc quality=90 ! appsink name=sink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline)
        return out;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // All frames are queued before any is pulled. This works because an appsrc does not block its
    // caller by default, at the cost of holding the raw frames in memory.
    for (int n = 0; n < frames; ++n)
        gst_app_src_push_buffer(GST_APP_SRC(src), DemoBuffer(static_cast<uint64_t>(n), width, height, black));
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    for (int n = 0; n < frames; ++n) {
        // Null means the stream ended or 10 s passed without a picture; the pictures collected so
        // far are kept.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (!sample)
            break;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        out.emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a client's disconnect
// into a false result instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

MjpegHttpServer::MjpegHttpServer(int width, int height, int frames)
    : m_jpegs(EncodeDemoJpegs(width, height, frames)), m_width(width), m_height(height)
{
}

void MjpegHttpServer::Cover(bool covered)
{
    // The black picture is encoded once and not changed afterwards, so client threads can read it
    // without a lock. If encoding fails, the covered state stays as it was.
    if (covered && m_black.empty()) {
        std::vector<std::vector<uint8_t>> black = EncodeDemoJpegs(m_width, m_height, 1, true);
        if (black.empty())
            return;
        m_black = std::move(black.front());
    }
    // The release store pairs with the acquire load in ServeClient: a thread that sees true also
    // sees the finished m_black.
    m_covered.store(covered, std::memory_order_release);
}

MjpegHttpServer::~MjpegHttpServer() { Stop(); }

bool MjpegHttpServer::Start(int port)
{
    Stop();
    // Pictures are required even when ServeBody has set another answer.
    if (m_jpegs.empty())
        return false;
    if (port == 0)
        port = m_port;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    // Lets a restart bind the same port while connections of the previous run are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    // getsockname comes last because it reports the port chosen by bind, which is needed when port
    // is 0.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    // Set before the thread starts, since Serve leaves its loop as soon as it reads false.
    m_running = true;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void MjpegHttpServer::Stop()
{
    // The exchange makes a repeated Stop, or one without a successful Start, do nothing. Shutting
    // the socket down then wakes the accept thread, which blocks in accept4.
    if (!m_running.exchange(false))
        return;
    ::shutdown(m_listen, SHUT_RDWR);
    // Only the accept thread adds to m_clients, so it must end before the list is walked below.
    // The descriptor is closed after the join so that accept4 cannot meet a reused number.
    m_thread.join();
    ::close(m_listen);
    m_listen = -1;
    // Streaming threads leave once they see m_running false between frames. Threads whose client
    // left earlier are still in the list and are joined here too.
    for (std::thread& t : m_clients)
        t.join();
    m_clients.clear();
}

std::string MjpegHttpServer::Uri() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/video.mjpg"; }

void MjpegHttpServer::Serve()
{
    while (m_running) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // A thread per connection keeps a slow client from delaying the others.
        m_clients.emplace_back([this, fd] { ServeClient(fd); });
    }
}

void MjpegHttpServer::ServeBody(std::vector<uint8_t> body, std::string contentType)
{
    m_body = std::move(body);
    m_bodyType = std::move(contentType);
}

void MjpegHttpServer::ServeClient(int fd)
{
    // The request is read up to its blank line and not looked at further.
    std::string request;
    char buffer[1024];
    // The search covers everything received so far, so a blank line split over two reads is found.
    // At 64 KiB reading stops and the request is answered anyway.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    // Refusal takes precedence over a fixed body, and a fixed body over the pictures.
    if (m_refuseLogin) {
        const std::string answer = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n"
                                   "Content-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(fd, answer.data(), answer.size());
        ::close(fd);
        return;
    }
    // The content type is the switch, not the body: an empty body with a type is served with
    // length 0.
    if (!m_bodyType.empty()) {
        const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + m_bodyType +
                                   "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        if (SendAll(fd, header.data(), header.size()))
            SendAll(fd, m_body.data(), m_body.size());
        ::close(fd);
        return;
    }
    // No total length is sent, as the stream ends only with the connection. The boundary must
    // match the "--suvaneframe" line that opens each part.
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=suvaneframe\r\n"
                               "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    bool ok = SendAll(fd, header.data(), header.size());
    const auto start = std::chrono::steady_clock::now();
    // Each client counts from 0 and so begins with the first picture. With 30 pictures, n = 31
    // shows picture 1. The count also advances while covered, so the scene resumes further on, not
    // where it was hidden.
    for (uint64_t n = 0; ok && m_running; ++n) {
        const std::vector<uint8_t>& jpeg =
            m_covered.load(std::memory_order_acquire) ? m_black : m_jpegs[n % m_jpegs.size()];
        const std::string part = "--suvaneframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(jpeg.size()) + "\r\n\r\n";
        ok = SendAll(fd, part.data(), part.size()) && SendAll(fd, jpeg.data(), jpeg.size()) && SendAll(fd, "\r\n", 2);
        // Only frames sent whole are counted, and the total carries on over restarts.
        if (ok)
            ++m_sent;
        // Deadlines are computed from start, so rounding does not accumulate: at 15 a second they
        // fall at 66, 133, 200 ms, and 1000 ms for n = 14. A client that fell behind gets frames
        // without a pause until it has caught up.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (n + 1) / kDemoFramesPerSecond));
    }
    ::close(fd);
}

bool WriteDemoClip(const std::string& path, int width, int height, int count, int fps)
{
    return WriteDemoVideo(path, width, height, count, fps, "jpegenc ! avimux");
}

bool WriteDemoVideo(const std::string& path, int width, int height, int count, int fps, const std::string& encodeAndMux)
{
    if (!EnsureGStreamer())
        return false;
    // The path and the fragment go into the launch line as they are, so the path must not contain
    // a double quote.
    const std::string line = "appsrc name=src format=time caps=\"video/x-raw,format=RGB,width=" + std::to_string(width) +
                             ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
                             "/1\" ! videoconvert ! video/x-raw,format=I420 ! " + encodeAndMux +
                             " ! filesink location=\"" + path + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    if (error) {
        // An element that does not exist leaves a pipeline without it.
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    if (!pipeline)
        return false;
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int n = 0; n < count; ++n) {
        GstBuffer* b = DemoBuffer(static_cast<uint64_t>(n), width, height);
        // DemoBuffer stamps at the demo rate, so the times are replaced to match fps. At 30 a
        // second, frame 30 moves from 2 s to 1 s; its picture stays the same.
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(static_cast<uint64_t>(n), GST_SECOND, static_cast<uint64_t>(fps));
        GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND, static_cast<uint64_t>(fps));
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    // End of stream reaches the bus once the file sink has received it, after the muxer has
    // finished the file. Stopping the pipeline sooner could leave the file incomplete. No message
    // within 30 s counts as failure.
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gst_message_parse_error(end, &failure, nullptr);
        std::fprintf(stderr, "%s: %s\n", path.c_str(), failure ? failure->message : "error");
        if (failure)
            g_error_free(failure);
    }
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    return ok;
}
