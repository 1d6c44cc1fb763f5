#include "capture_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <QApplication>
#include <QDateTime>
#include <QString>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "camera_controls.h"
#include "capture_devices.h"
#include "demo_camera.h"
#include "demo_scene.h"
#include "frame_format.h"
#include "gst_ref.h"

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);

std::wstring Wide(const std::string& utf8)
{
    return QString::fromStdString(utf8).toStdWString();
}

CAPTUREPARMS DefaultCaptureParms()
{
    CAPTUREPARMS p;
    p.dwRequestMicroSecPerFrame = 66667;
    p.wPercentDropForError = 10;
    p.wNumVideoRequested = 5;
    p.wNumAudioRequested = 4;
    p.vKeyAbort = 27;  // Esc
    p.fAbortLeftMouse = 1;
    p.fAbortRightMouse = 1;
    p.wStepCaptureAverageFrames = 3;
    return p;
}

uint32_t MonotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// One connection: the pipeline and what its streaming threads share with the window.
struct CaptureWindow::Session {
    CaptureWindow* owner = nullptr;             // outlives the session
    uint64_t generation = 0;
    FrameHandoff* handoff = nullptr;            // the window's pool
    GstObjectPtr<GstElement> pipeline;
    GstObjectPtr<GstBus> bus;
    std::unique_ptr<DemoCameraSource> demo;
    std::shared_ptr<const std::vector<CaptureDevice>> devices;  // the driver list the index refers to
    SequenceRecorder* recorder = nullptr;       // the window's, offered every frame (thread-safe)

    /* shared with the streaming threads */
    std::atomic<bool> preview{false};
    std::atomic<int32_t> previewRateMs{66};
    std::atomic<bool> pickupPending{false};     // a queued frame pick-up is on its way
    std::atomic<bool> closing{false};           // teardown started: post nothing more
    std::atomic<uint32_t> startMs{0};           // fallback clock origin for frames without a time stamp

    std::mutex mutex;                           // guards the four fields below
    std::condition_variable changed;            // the connection waits here for a format or an error
    int width = 0;                              // negotiated frame size, 0 before the first frame
    int height = 0;
    bool failed = false;
    std::string error;

    /* user-interface thread */
    bool lost = false;                          // the stream failed after connecting

    /* the appsink's streaming thread */
    PreviewPacer pacer;
};

// The entry points GStreamer calls on its own threads.
struct SessionCallbacks {
    static GstFlowReturn NewSample(GstAppSink* sink, gpointer user)
    {
        auto* s = static_cast<CaptureWindow::Session*>(user);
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
            std::lock_guard lock(s->mutex);
            if (s->width != width || s->height != height) {
                s->width = width;
                s->height = height;
                s->changed.notify_all();
            }
        }
        if (s->closing.load())
            return GST_FLOW_OK;
        s->recorder->OfferFrame(buffer, info);   // a recording takes its own copy
        if (!s->preview.load())
            return GST_FLOW_OK;

        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const int64_t timeMs = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int64_t>(pts / GST_MSECOND)
                                                            : static_cast<int64_t>(MonotonicMs() - s->startMs.load());
        if (!s->pacer.Admit(timeMs, s->previewRateMs.load()))
            return GST_FLOW_OK;

        const size_t bytes = 3u * static_cast<size_t>(width) * static_cast<size_t>(height);
        HandoffFrame slot = s->handoff->BeginWrite(bytes);
        if (!slot.data)
            return GST_FLOW_OK;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            s->handoff->CancelWrite();
            return GST_FLOW_OK;
        }
        // The stride comes from the frame (its video meta, or the padded layout of the caps).
        RepackToDib(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)), width, height, slot.data);
        gst_video_frame_unmap(&frame);
        s->handoff->EndWrite(width, height, static_cast<uint32_t>(timeMs));

        if (!s->pickupPending.exchange(true)) {
            CaptureWindow* owner = s->owner;
            const uint64_t generation = s->generation;
            QMetaObject::invokeMethod(
                owner, [owner, generation] { owner->DeliverFrame(generation); }, Qt::QueuedConnection);
        }
        return GST_FLOW_OK;
    }

    // Runs on whichever thread posts a message: records a failure for a connection still
    // waiting and routes it to the user-interface thread. Nothing is left on the bus.
    static GstBusSyncReply BusMessage(GstBus*, GstMessage* message, gpointer user)
    {
        auto* s = static_cast<CaptureWindow::Session*>(user);
        std::string text;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* raw = nullptr;
            gchar* rawDebug = nullptr;
            gst_message_parse_error(message, &raw, &rawDebug);
            GErrorPtr err(raw);
            GCharPtr debug(rawDebug);
            text = err && err->message ? err->message : "The video device reported an error.";
            break;
        }
        case GST_MESSAGE_EOS:
            text = "The video stream ended.";
            break;
        default:
            return GST_BUS_DROP;
        }
        {
            std::lock_guard lock(s->mutex);
            if (s->failed)
                return GST_BUS_DROP;    // the first failure is the one reported
            s->failed = true;
            s->error = text;
            s->changed.notify_all();
        }
        if (!s->closing.load()) {
            CaptureWindow* owner = s->owner;
            const uint64_t generation = s->generation;
            QMetaObject::invokeMethod(
                owner, [owner, generation, text] { owner->HandleStreamFailure(generation, text); },
                Qt::QueuedConnection);
        }
        return GST_BUS_DROP;
    }
};

// ---------------------------------------------------------------------------------------------

CapHandle::CapHandle(CaptureWindow* window) : m_window(window) {}

bool CapHandle::IsWindow() const
{
    return OnWindowThread([](CaptureWindow&) -> LRESULT { return 1; }) != 0;
}

LRESULT CapHandle::DriverConnect(int index) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.DriverConnect(index); });
}
LRESULT CapHandle::DriverDisconnect() const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.DriverDisconnect(); });
}
LRESULT CapHandle::DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.DriverGetCaps(caps, size); });
}
LRESULT CapHandle::GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.GetVideoFormat(format, size); });
}
LRESULT CapHandle::SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetVideoFormat(format, size); });
}
LRESULT CapHandle::SetPreview(bool on) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetPreview(on); });
}
LRESULT CapHandle::SetOverlay(bool on) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetOverlay(on); });
}
LRESULT CapHandle::SetPreviewRate(int32_t intervalMs) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetPreviewRate(intervalMs); });
}
LRESULT CapHandle::GetStatus(CAPSTATUS* status, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.GetStatus(status, size); });
}
LRESULT CapHandle::GetSequenceSetup(CAPTUREPARMS* parms, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.GetSequenceSetup(parms, size); });
}
LRESULT CapHandle::SetSequenceSetup(const CAPTUREPARMS* parms, uint32_t size) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetSequenceSetup(parms, size); });
}
LRESULT CapHandle::SetCallbackFrame(CapFrameCallback callback) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetCallbackFrame(std::move(callback)); });
}
LRESULT CapHandle::SetCallbackError(CapErrorCallback callback) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.SetCallbackError(std::move(callback)); });
}
LRESULT CapHandle::FileSetCaptureFile(const std::wstring& path) const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.FileSetCaptureFile(path); });
}
LRESULT CapHandle::Sequence() const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.Sequence(); });
}
LRESULT CapHandle::Stop() const
{
    return OnWindowThread([&](CaptureWindow& w) { return w.Stop(); });
}

CapHandle capCreateCaptureWindow(const std::wstring& name, uint32_t style, int x, int y, int width, int height,
                                 QWidget* parent, int id)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread())
        return {};
    if (parent && parent->thread() != QThread::currentThread())
        return {};
    auto* window = new CaptureWindow((style & WS_CHILD) ? parent : nullptr, id);
    window->setObjectName(QString::fromStdWString(name));
    window->setWindowTitle(QString::fromStdWString(name));
    window->setGeometry(x, y, std::max(1, width), std::max(1, height));
    if (style & WS_VISIBLE)
        window->show();
    return window->Handle();
}

// ---------------------------------------------------------------------------------------------

CaptureWindow::CaptureWindow(QWidget* parent, int id)
    : QWidget(parent), m_id(id), m_parms(DefaultCaptureParms()), m_recorder(std::make_unique<SequenceRecorder>())
{
    setAttribute(Qt::WA_NoSystemBackground);
    m_codec = CurrentRecordingCodec().codec;   // the compression dialog's choice holds for the run
}

CaptureWindow::~CaptureWindow()
{
    // Joins every streaming thread before the window and its buffers go.
    DriverDisconnect();
    Stop();
}

bool CaptureWindow::IsConnected() const
{
    return m_session != nullptr;
}

void CaptureWindow::Teardown(Session& s)
{
    s.closing.store(true);
    if (s.demo)
        s.demo->Stop();
    if (s.pipeline)
        gst_element_set_state(s.pipeline.get(), GST_STATE_NULL);   // joins the streaming threads
    if (s.bus)
        gst_bus_set_sync_handler(s.bus.get(), nullptr, nullptr, nullptr);
}

void CaptureWindow::ReportError(int32_t number, const std::string& text)
{
    if (m_quietErrors)
        return;
    CapErrorCallback callback = m_errorCallback;
    if (callback) {
        callback(Handle(), number, Wide(text));
    } else if (m_inDriverDialog) {
        // Nobody listens while the format dialog runs: the error waits for the next listener.
        m_heldErrorPending = true;
        m_heldErrorNumber = number;
        m_heldErrorText = text;
    }
}

LRESULT CaptureWindow::DriverConnect(int index)
{
    return Connect(index, LastCaptureDeviceList());
}

LRESULT CaptureWindow::Connect(int index, std::shared_ptr<const std::vector<CaptureDevice>> devices)
{
    if (m_session)
        DriverDisconnect();

    if (!devices || index < 0 || static_cast<size_t>(index) >= devices->size())
        return 0;
    const CaptureDevice& device = (*devices)[index];
    if (index != m_requestIndex) {
        // A size asked for belongs to the driver it was asked of.
        m_requestIndex = index;
        m_requestedWidth = 0;
        m_requestedHeight = 0;
        m_requestedRateN = 0;
        m_requestedRateD = 1;
    }
    if (!EnsureGStreamer()) {
        ReportError(IDS_CAP_DRIVER_ERROR, "GStreamer cannot be started.");
        return 0;
    }

    auto s = std::make_unique<Session>();
    s->owner = this;
    s->generation = ++m_generation;
    s->handoff = &m_handoff;
    s->preview.store(m_preview);
    s->previewRateMs.store(m_previewRateMs);
    s->startMs.store(MonotonicMs());
    s->devices = devices;
    s->recorder = m_recorder.get();

    std::string buildError;
    GstElement* source = nullptr;
    GstObjectPtr<GstElement> deviceSource;
    GstMiniPtr<GstCaps> cameraCaps;     // what the camera is asked to deliver
    bool jpeg = false;                  // a camera that offers only JPEG pictures
    if (device.demo) {
        DemoCameraOptions options = GetDemoCameraOptions();
        if (m_requestedWidth > 0) {
            options.width = m_requestedWidth;
            options.height = m_requestedHeight;
        }
        s->demo = std::make_unique<DemoCameraSource>(options);
        source = s->demo->Element();
    } else {
        deviceSource = AdoptSink(gst_device_create_element(device.device.get(), "camera"));
        source = deviceSource.get();
        // Raw pictures (any format videoconvert reads), else JPEG pictures decoded here. The
        // size asked for; else 640 x 480 when the camera offers it; else the camera's default.
        GstMiniPtr<GstCaps> offered(gst_device_get_caps(device.device.get()));
        auto offers = [&](const char* caps) {
            GstMiniPtr<GstCaps> c(gst_caps_from_string(caps));
            return offered && gst_caps_can_intersect(offered.get(), c.get());
        };
        jpeg = offered && !offers("video/x-raw") && offers("image/jpeg");
        const char* media = jpeg ? "image/jpeg" : "video/x-raw";
        if (m_requestedWidth > 0)
            cameraCaps.reset(gst_caps_new_simple(media, "width", G_TYPE_INT, m_requestedWidth, "height", G_TYPE_INT,
                                                 m_requestedHeight, nullptr));
        else if (offers(jpeg ? "image/jpeg,width=640,height=480" : "video/x-raw,width=640,height=480"))
            cameraCaps.reset(gst_caps_new_simple(media, "width", G_TYPE_INT, 640, "height", G_TYPE_INT, 480, nullptr));
        else
            cameraCaps.reset(gst_caps_new_empty_simple(media));
        if (m_requestedRateN > 0 && m_requestedWidth > 0)
            gst_caps_set_simple(cameraCaps.get(), "framerate", GST_TYPE_FRACTION, m_requestedRateN, m_requestedRateD,
                                nullptr);
    }

    // source ! [capsfilter] ! [jpegdec] ! videoconvert ! capsfilter BGR ! appsink
    s->pipeline = AdoptSink(gst_pipeline_new("suvane-capture"));
    GstElement* cameraFilter = cameraCaps ? gst_element_factory_make("capsfilter", "camera-format") : nullptr;
    GstElement* decoder = jpeg ? gst_element_factory_make("jpegdec", "decode") : nullptr;
    GstElement* convert = gst_element_factory_make("videoconvert", "to-bgr");
    GstElement* bgrFilter = gst_element_factory_make("capsfilter", "bgr");
    GstElement* sink = gst_element_factory_make("appsink", "frames");
    bool built = s->pipeline && source && convert && bgrFilter && sink && (!cameraCaps || cameraFilter) &&
                 (!jpeg || decoder);
    if (built) {
        if (cameraFilter)
            g_object_set(cameraFilter, "caps", cameraCaps.get(), nullptr);
        GstMiniPtr<GstCaps> bgr(gst_caps_from_string("video/x-raw,format=BGR"));
        g_object_set(bgrFilter, "caps", bgr.get(), nullptr);
        g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "emit-signals", FALSE,
                     "enable-last-sample", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &SessionCallbacks::NewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, s.get(), nullptr);

        std::vector<GstElement*> chain{source};
        for (GstElement* e : {cameraFilter, decoder, convert, bgrFilter, sink})
            if (e)
                chain.push_back(e);
        GstBin* bin = GST_BIN(s->pipeline.get());
        for (GstElement* e : chain)
            gst_bin_add(bin, e);
        for (size_t i = 0; built && i + 1 < chain.size(); ++i)
            built = gst_element_link(chain[i], chain[i + 1]);
        if (!built)
            buildError = "The video device offers no format that can be shown.";
    } else {
        // Elements that never joined the bin are still floating: drop them here.
        for (GstElement* e : {cameraFilter, decoder, convert, bgrFilter, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        buildError = "The capture pipeline cannot be built (a GStreamer plug-in is missing).";
    }

    bool ok = built;
    if (ok) {
        s->bus.reset(gst_pipeline_get_bus(GST_PIPELINE(s->pipeline.get())));
        gst_bus_set_sync_handler(s->bus.get(), &SessionCallbacks::BusMessage, s.get(), nullptr);
        if (gst_element_set_state(s->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::unique_lock lock(s->mutex);
            // The element that failed has normally posted its reason; give it a moment.
            s->changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return s->failed; });
            ok = false;
        } else {
            if (s->demo)
                s->demo->Start();
            std::unique_lock lock(s->mutex);
            s->changed.wait_for(lock, kConnectTimeout, [&] { return s->width > 0 || s->failed; });
            ok = s->width > 0;
            if (!ok && !s->failed)
                buildError = "The video device gives no picture.";
        }
    }

    if (!ok) {
        Teardown(*s);
        std::string text;
        {
            std::lock_guard lock(s->mutex);
            text = s->failed ? s->error : buildError;
        }
        if (text.empty())
            text = "The video device cannot be opened.";
        s.reset();
        ReportError(IDS_CAP_DRIVER_ERROR, "The video device cannot be opened: " + text);
        return 0;
    }

    {
        std::lock_guard lock(s->mutex);
        m_format = BITMAPINFOHEADER{};
        m_format.biSize = sizeof(BITMAPINFOHEADER);
        m_format.biWidth = s->width;
        m_format.biHeight = s->height;
        m_format.biPlanes = 1;
        m_format.biBitCount = 24;
        m_format.biCompression = BI_RGB;
        m_format.biSizeImage = 3u * static_cast<uint32_t>(s->width) * static_cast<uint32_t>(s->height);
    }
    m_driverIndex = index;
    m_framesDelivered = 0;
    m_connectedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_session = std::move(s);
    return 1;
}

LRESULT CaptureWindow::DriverDisconnect()
{
    if (!m_session)
        return 0;
    Stop();   // the recording's file is finished while its frames still stand
    std::unique_ptr<Session> s = std::move(m_session);
    Teardown(*s);
    s.reset();
    m_driverIndex = -1;
    m_format = BITMAPINFOHEADER{};
    return 1;
}

LRESULT CaptureWindow::CopyOut(const void* from, size_t fromSize, void* to, uint32_t size)
{
    if (!to || size == 0)
        return 0;
    const size_t n = std::min<size_t>(fromSize, size);
    std::memcpy(to, from, n);
    return static_cast<LRESULT>(n);
}

LRESULT CaptureWindow::DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size)
{
    if (!m_session)
        return 0;
    CAPDRIVERCAPS c;
    c.wDeviceIndex = static_cast<uint32_t>(m_driverIndex);
    c.fCaptureInitialized = 1;
    FillDialogCaps(c);
    return CopyOut(&c, sizeof c, caps, size) ? 1 : 0;
}

LRESULT CaptureWindow::GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size)
{
    if (!m_session)
        return 0;
    if (!format || size == 0)
        return sizeof(BITMAPINFOHEADER);
    return CopyOut(&m_format, sizeof m_format, format, size);
}

LRESULT CaptureWindow::SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size)
{
    if (!m_session || !format || size < sizeof(BITMAPINFOHEADER))
        return 0;
    if (format->biBitCount != 24 || format->biCompression != BI_RGB || format->biWidth <= 0 || format->biHeight <= 0)
        return 0;
    const int index = m_driverIndex;
    const int oldWidth = m_format.biWidth, oldHeight = m_format.biHeight;
    const int oldRequestedWidth = m_requestedWidth, oldRequestedHeight = m_requestedHeight;
    const auto devices = m_session->devices;
    const CaptureDevice* device = ConnectedDevice();
    if (device && device->demo &&
        (format->biWidth < kDemoMinSize || format->biWidth > kDemoMaxSize || format->biHeight < kDemoMinSize ||
         format->biHeight > kDemoMaxSize))
        return 0;
    if (format->biWidth == oldWidth && format->biHeight == oldHeight)
        return 1;

    m_requestedWidth = format->biWidth;
    m_requestedHeight = format->biHeight;
    m_quietErrors = true;
    const bool ok = Connect(index, devices) && m_format.biWidth == format->biWidth && m_format.biHeight == format->biHeight;
    m_quietErrors = false;
    if (ok)
        return 1;
    // Back to the size that worked; a failure now is the device's own and is reported.
    m_requestedWidth = oldRequestedWidth;
    m_requestedHeight = oldRequestedHeight;
    Connect(index, devices);
    return 0;
}

std::vector<std::pair<int, int>> CaptureWindow::OfferedSizes() const
{
    std::vector<std::pair<int, int>> sizes;
    const CaptureDevice* connected = ConnectedDevice();
    if (!connected)
        return sizes;
    const CaptureDevice& device = *connected;
    static constexpr std::pair<int, int> kCommon[] = {{160, 120}, {174, 130}, {176, 144}, {320, 240},  {352, 288},
                                                      {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    if (device.demo) {
        for (auto s : kCommon)
            sizes.push_back(s);
    } else if (device.device) {
        GstMiniPtr<GstCaps> offered(gst_device_get_caps(device.device.get()));
        for (guint i = 0; offered && i < gst_caps_get_size(offered.get()); ++i) {
            GstStructure* st = gst_caps_get_structure(offered.get(), i);
            if (!gst_structure_has_name(st, "video/x-raw"))
                continue;
            int w = 0, h = 0;
            if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h)) {
                sizes.emplace_back(w, h);
                continue;
            }
            // Ranges: the common sizes that fall inside.
            GstMiniPtr<GstCaps> one(gst_caps_new_full(gst_structure_copy(st), nullptr));
            for (auto [cw, ch] : kCommon) {
                GstMiniPtr<GstCaps> want(
                    gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, cw, "height", G_TYPE_INT, ch, nullptr));
                if (gst_caps_can_intersect(one.get(), want.get()))
                    sizes.emplace_back(cw, ch);
            }
        }
    }
    std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) {
        return int64_t{a.first} * a.second != int64_t{b.first} * b.second ? int64_t{a.first} * a.second < int64_t{b.first} * b.second
                                                                          : a < b;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

LRESULT CaptureWindow::SetPreview(bool on)
{
    m_preview = on;
    if (m_session)
        m_session->preview.store(on);
    return 1;
}

LRESULT CaptureWindow::SetOverlay(bool)
{
    return 0;   // no driver here has a hardware overlay; preview is unaffected
}

LRESULT CaptureWindow::SetPreviewRate(int32_t intervalMs)
{
    m_previewRateMs = std::max<int32_t>(0, intervalMs);
    if (m_session)
        m_session->previewRateMs.store(m_previewRateMs);
    return 1;
}

LRESULT CaptureWindow::GetStatus(CAPSTATUS* status, uint32_t size)
{
    CAPSTATUS st;
    const int32_t width = m_format.biWidth, height = m_format.biHeight;   // by value: a packed record
    st.uiImageWidth = static_cast<uint32_t>(std::max(0, width));
    st.uiImageHeight = static_cast<uint32_t>(std::max(0, height));
    st.fLiveWindow = m_session && m_preview ? 1 : 0;
    st.dwCurrentVideoFrame = m_framesDelivered;
    st.dwCurrentVideoFramesDropped = static_cast<uint32_t>(m_handoff.Dropped());
    st.dwCurrentTimeElapsedMS =
        m_session ? static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() - m_connectedAtMs) : 0;
    st.wNumVideoAllocated = FrameHandoff::kSlots;
    st.fCapturingNow = IsCapturing() ? 1 : 0;
    st.dwReturn = m_session && m_session->lost ? static_cast<uint32_t>(CAP_ERROR_STREAM_LOST) : 0;
    return CopyOut(&st, sizeof st, status, size) ? 1 : 0;
}

LRESULT CaptureWindow::GetSequenceSetup(CAPTUREPARMS* parms, uint32_t size)
{
    return CopyOut(&m_parms, sizeof m_parms, parms, size) ? 1 : 0;
}

LRESULT CaptureWindow::SetSequenceSetup(const CAPTUREPARMS* parms, uint32_t size)
{
    if (!parms || size == 0)
        return 0;
    CAPTUREPARMS p = m_parms;
    std::memcpy(&p, parms, std::min<size_t>(size, sizeof p));
    m_parms = p;
    return 1;
}

LRESULT CaptureWindow::SetCallbackFrame(CapFrameCallback callback)
{
    m_frameCallback = std::move(callback);
    return 1;
}

LRESULT CaptureWindow::SetCallbackError(CapErrorCallback callback)
{
    m_errorCallback = std::move(callback);
    if (m_errorCallback && m_heldErrorPending)
        DeliverHeldError();
    return 1;
}

const CaptureDevice* CaptureWindow::ConnectedDevice() const
{
    if (!m_session || !m_session->devices || m_driverIndex < 0 ||
        static_cast<size_t>(m_driverIndex) >= m_session->devices->size())
        return nullptr;
    return &(*m_session->devices)[static_cast<size_t>(m_driverIndex)];
}

std::shared_ptr<const std::vector<CaptureDevice>> CaptureWindow::ConnectedDevices() const
{
    return m_session ? m_session->devices : nullptr;
}

bool CaptureWindow::StreamLost() const
{
    return m_session && m_session->lost;
}

void CaptureWindow::DeliverHeldError()
{
    // Later, from the event loop: the one attaching the callback may not expect it at once.
    m_heldErrorPending = false;
    const int32_t number = m_heldErrorNumber;
    const std::string text = m_heldErrorText;
    QPointer<CaptureWindow> self(this);
    QMetaObject::invokeMethod(
        this, [self, number, text] { if (self) self->ReportError(number, text); }, Qt::QueuedConnection);
}

bool CaptureWindow::PostStreamErrorForTest(const std::string& text)
{
    if (!m_session || !m_session->pipeline)
        return false;
    GError* err = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text.c_str());
    GstMessage* msg = gst_message_new_error(GST_OBJECT(m_session->pipeline.get()), err, "test hook");
    g_error_free(err);
    return gst_element_post_message(m_session->pipeline.get(), msg);   // takes the message
}

void CaptureWindow::DeliverFrame(uint64_t generation)
{
    if (!m_session || m_session->generation != generation)
        return;     // a pick-up queued before a disconnection
    m_session->pickupPending.store(false);
    if (m_inFrameCallback || !m_frameCallback || !m_preview)
        return;     // the frame waits; a newer one replaces it
    const HandoffFrame frame = m_handoff.Acquire();
    if (!frame.data)
        return;
    if (frame.width != m_format.biWidth || frame.height != m_format.biHeight) {
        // The device changed its size on its own: the format follows the frames.
        m_format.biWidth = frame.width;
        m_format.biHeight = frame.height;
        m_format.biSizeImage = static_cast<uint32_t>(frame.bytes);
    }
    VIDEOHDR header;
    header.lpData = frame.data;
    header.dwBufferLength = static_cast<uint32_t>(frame.bytes);
    header.dwBytesUsed = static_cast<uint32_t>(frame.bytes);
    header.dwTimeCaptured = frame.timeMs;
    header.dwFlags = VHDR_DONE | VHDR_KEYFRAME;

    CapFrameCallback callback = m_frameCallback;    // the callback may detach itself
    QPointer<CaptureWindow> self(this);
    m_inFrameCallback = true;
    callback(Handle(), &header);
    if (!self)
        return;
    m_inFrameCallback = false;
    m_handoff.Complete();
    ++m_framesDelivered;
}

void CaptureWindow::HandleStreamFailure(uint64_t generation, const std::string& text)
{
    if (!m_session || m_session->generation != generation || m_session->lost)
        return;
    m_session->lost = true;
    Teardown(*m_session);
    ReportError(CAP_ERROR_STREAM_LOST, "The video device was lost: " + text);
}
