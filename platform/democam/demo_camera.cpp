#include "demo_camera.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <pthread.h>

#include "camera_controls.h"
#include "demo_scene.h"

namespace {

// The buffers the demo camera streams, kept to be drawn again: one that every element
// downstream has let go of still holds its frame, so the next frame is drawn over it where the
// objects move instead of copying the whole picture.
class KeptBuffers {
public:
    KeptBuffers() = default;
    KeptBuffers(const KeptBuffers&) = delete;
    KeptBuffers& operator=(const KeptBuffers&) = delete;
    ~KeptBuffers()
    {
        for (const Kept& k : m_kept)
            gst_buffer_unref(k.buffer);
    }

    // A buffer holding frame n, drawn by draw(data, held frame or nullptr for a new buffer);
    // the caller owns the reference returned.
    template <class Draw>
    GstBuffer* Next(uint64_t n, size_t size, Draw draw)
    {
        for (Kept& k : m_kept) {
            if (GST_MINI_OBJECT_REFCOUNT_VALUE(k.buffer) != 1)
                continue;
            GstMapInfo map;
            if (!gst_buffer_map(k.buffer, &map, GST_MAP_WRITE))   // a copy if its memory is shared
                continue;
            draw(map.data, &k.frame);
            gst_buffer_unmap(k.buffer, &map);
            k.frame = n;
            return gst_buffer_ref(k.buffer);
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
        if (!buffer)
            return nullptr;
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            draw(map.data, nullptr);
            gst_buffer_unmap(buffer, &map);
        }
        if (m_kept.size() < kMaxKept)
            m_kept.push_back({gst_buffer_ref(buffer), n});
        return buffer;
    }

private:
    static constexpr size_t kMaxKept = 6;   // the queue's 4 and what the pipeline holds
    struct Kept {
        GstBuffer* buffer;
        uint64_t frame;
    };
    std::vector<Kept> m_kept;
};

}  // namespace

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
    if (!m_appsrc || m_thread.joinable())
        return;
    m_thread = std::thread([this] { Run(); });
}

void DemoCameraSource::Stop()
{
    {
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

    KeptBuffers kept;
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kDemoFramesPerSecond);
    auto due = Clock::now();
    uint64_t sceneFrame = 0;     // advanced by the live speed setting
    for (uint64_t n = 0;; ++n, sceneFrame += static_cast<uint64_t>(DemoSceneStep())) {
        if (m_options.failAfterFrames >= 0 && n == static_cast<uint64_t>(m_options.failAfterFrames)) {
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The demo camera stopped delivering pictures."),
                              ("test hook: failure after %d frames", m_options.failAfterFrames));
            return;
        }
        GstBuffer* buffer = kept.Next(sceneFrame, GST_VIDEO_INFO_SIZE(&info), [&](uint8_t* data, const uint64_t* held) {
            if (held)
                scene.Update(sceneFrame, *held, data, stride);
            else
                scene.Render(sceneFrame, data, stride);
        });
        if (!buffer)
            return;
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n, GST_SECOND, kDemoFramesPerSecond);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, kDemoFramesPerSecond);
        GST_BUFFER_OFFSET(buffer) = n;
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(src), buffer);   // takes the buffer
        if (flow != GST_FLOW_OK && flow != GST_FLOW_FLUSHING)
            return;

        // A burst is sent at once; the time its frames stand for passes after it.
        const uint64_t burst = static_cast<uint64_t>(std::max(m_options.burstFrames, 1));
        if ((n + 1) % burst != 0)
            continue;
        due += interval * static_cast<int64_t>(burst);
        const auto now = Clock::now();
        if (now - due > std::chrono::seconds(1))
            due = now;      // far behind (a stalled machine): carry on from now, no burst
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
            return;
    }
}
