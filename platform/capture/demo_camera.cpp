/*
 * Feeds a GStreamer appsrc with rendered scene pictures at a fixed rate from a thread of its own.
 * The constructor sets up the source element, Start launches the frame loop, and Stop raises a
 * flag under the mutex, wakes the loop and joins it. The loop also ends on a failed push or on a
 * failure option, which posts an element error first.
 */
#include "demo_camera.h"

#include <chrono>

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <pthread.h>

#include "camera_controls.h"
#include "demo_scene.h"

DemoCameraSource::DemoCameraSource(const DemoCameraOptions& options) : m_options(options)
{
    GstElement* src = gst_element_factory_make("appsrc", "demo-camera");
    if (!src)
        return;
    m_appsrc = AdoptSink(src);  // our reference; the bin adds its own
    GstMiniPtr<GstCaps> caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT,
                                                 options.width, "height", G_TYPE_INT, options.height, "framerate",
                                                 GST_TYPE_FRACTION, kDemoFramesPerSecond, 1, "pixel-aspect-ratio",
                                                 GST_TYPE_FRACTION, 1, 1, nullptr));
    // Run stamps each buffer itself, so do-timestamp stays off. The 4 is a guint64 because
    // g_object_set reads its variadic arguments by the property's type.
    g_object_set(src, "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE,
                 "block", FALSE, "max-buffers", guint64{4}, "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM /* drop the oldest */,
                 nullptr);
}

DemoCameraSource::~DemoCameraSource()
{
    Stop();
}

void DemoCameraSource::Start()
{
    // A thread stays joinable until joined, even after its loop has returned; assigning over it
    // would terminate the program.
    if (!m_appsrc || m_thread.joinable())
        return;
    m_thread = std::thread([this] { Run(); });
}

void DemoCameraSource::Stop()
{
    {
        // Without the lock, the flag could change between the loop's check and its sleep, and the
        // notification would be lost.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DemoCameraSource::Run()
{
    pthread_setname_np(pthread_self(), "suvane-democam");
    GstElement* src = m_appsrc.get();

    if (m_options.failAtConnect) {
        GST_ELEMENT_ERROR(src, RESOURCE, BUSY, ("The demo camera is in use by another program."),
                          ("test hook: busy at connection"));
        return;
    }

    GstVideoInfo info;
    // BGR, the format the capture pipeline asks for, so its conversion passes the frames through.
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, m_options.width, m_options.height);
    const DemoSceneRenderer scene(m_options.width, m_options.height, DemoChannels::Bgr);
    const size_t stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kDemoFramesPerSecond);
    auto due = Clock::now();
    // n sets the timestamps, sceneFrame the picture, so a changed step alters the motion but not
    // the frame rate.
    uint64_t sceneFrame = 0;     // advanced by the live speed setting
    for (uint64_t n = 0;; ++n, sceneFrame += static_cast<uint64_t>(DemoSceneStep())) {
        if (m_options.failAfterFrames >= 0 && n == static_cast<uint64_t>(m_options.failAfterFrames)) {
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The demo camera stopped delivering pictures."),
                              ("test hook: failure after %d frames", m_options.failAfterFrames));
            return;
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        if (!buffer)
            return;
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            scene.Render(sceneFrame, map.data, stride);
            gst_buffer_unmap(buffer, &map);
        }
        // Scaled from n rather than summed, so rounding does not build up: frame 1 is at 66666666
        // ns, frame 15 at exactly 1 s.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n, GST_SECOND, kDemoFramesPerSecond);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, kDemoFramesPerSecond);
        GST_BUFFER_OFFSET(buffer) = n;
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(src), buffer);   // takes the buffer
        if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING)
            return;

        // Counting from the last deadline keeps rendering time from slowing the rate.
        due += interval;
        const auto now = Clock::now();
        if (now - due > std::chrono::seconds(1))
            due = now;      // far behind (a stalled machine): carry on from now, no burst
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
            return;
    }
}
