/*
 * Carries out the calls made on a capture window: it opens a CameraSession on a device of the
 * driver list, passes its frames to the frame callback and reports its errors. DriverConnect and
 * Reconnect both go through Connect, which replaces the running session, while DriverDisconnect
 * ends the recording and lets the session go. Format changes run through Reconnect, which returns
 * to the former mode on failure. What a session tells of frames, failures and the end of a file is
 * queued to the user-interface thread and checked there against m_generation, so news from an
 * earlier connection is dropped. Frames for a recording take a separate, direct way into
 * m_sequence.
 */
#include "capture_window.h"

#include "source_uri.h"
#include "source_failure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QPointer>
#include <QString>

#include "capture_devices.h"
#include "demo_scene.h"
#include "driver_dialogs.h"
#include "gst_ref.h"

namespace {

// The set-up in force until SetSequenceSetup changes it. 66667 microseconds a frame is about 15
// pictures a second (1000000 / 66667).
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

// Describes rows without padding: biSizeImage is exactly 3 x width x height. At 174 x 130 that is
// 67860 bytes, 522 a row, where the usual DIB rule of rows rounded up to 4 bytes would give 524 a
// row. Code that reads these frames must not assume rounded rows.
BITMAPINFOHEADER Bgr24Format(int width, int height)
{
    BITMAPINFOHEADER f{};
    f.biSize = sizeof(BITMAPINFOHEADER);
    f.biWidth = width;
    f.biHeight = height;
    f.biPlanes = 1;
    f.biBitCount = 24;
    f.biCompression = BI_RGB;
    f.biSizeImage = 3u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    return f;
}

bool FitsDemoCamera(int width, int height)
{
    return width >= kDemoMinSize && width <= kDemoMaxSize && height >= kDemoMinSize && height <= kDemoMaxSize;
}

// Copies as much of a record as the caller has room for and answers the number of bytes copied, so
// a caller with a shorter record gets its leading fields. A null target or a size of 0 gives 0,
// which callers here turn into their own failure answer.
LRESULT CopyOut(const void* from, size_t fromSize, void* to, uint32_t size)
{
    if (!to || size == 0)
        return 0;
    const size_t n = std::min<size_t>(fromSize, size);
    std::memcpy(to, from, n);
    return static_cast<LRESULT>(n);
}

}  // namespace

// m_sequence hands its errors to m_errors, which is declared before it in the class and so is
// built first and destroyed last. Keep that order of the members.
CaptureWindow::CaptureWindow(QWidget* parent, int id)
    : QWidget(parent),
      m_id(id),
      m_sequence(this, [this](int32_t number, const std::string& text) { m_errors.ReportLater(number, text); }),
      m_parms(DefaultCaptureParms())
{
    setAttribute(Qt::WA_NoSystemBackground);
}

CaptureWindow::~CaptureWindow()
{
    // Joins every streaming thread before the window and its buffers go.
    DriverDisconnect();
    // DriverDisconnect returns before its own Stop when there is no session, so the recording is
    // stopped here in that case too.
    Stop();
}

// The index counts in the list of the last enumeration. Connect keeps a share of that very list,
// so a later enumeration cannot change which device the connection refers to.
LRESULT CaptureWindow::DriverConnect(int index)
{
    return Connect(index, LastCaptureDeviceList());
}

// The three tap functions call m_sequence directly on the thread that invokes them, without
// passing through the event loop. The other events touch the window's state and are therefore
// posted. Each posted call carries its generation by value, to be compared when it finally runs.
CameraSession::Events CaptureWindow::SessionEvents(uint64_t generation)
{
    // Queued to the user-interface thread; the generation tells a call for an older connection.
    CameraSession::Events events;
    events.tap = [this](GstBuffer* buffer, const GstVideoInfo& info, GstBuffer* cameraJpeg) {
        m_sequence.Offer(buffer, info, cameraJpeg);
    };
    events.tapWanted = [this] { return m_sequence.WantsFrames(); };
    events.tapWantsBgr = [this] { return m_sequence.WantsBgr(); };
    events.frameReady = [this, generation] {
        // With the window as context object, Qt discards calls still queued when the window is
        // destroyed, so the lambda does not run on a dead object.
        QMetaObject::invokeMethod(this, [this, generation] { DeliverFrame(generation); }, Qt::QueuedConnection);
    };
    events.failed = [this, generation](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, generation, text] { HandleStreamFailure(generation, text); }, Qt::QueuedConnection);
    };
    events.ended = [this, generation] {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (!m_session || m_generation != generation)
                    return;
                // At the end of a file the session stays open either way: it is rewound, or the
                // flag is set so that SetLoopFiles can take up playing later.
                if (m_loopFiles)
                    m_session->Rewind();
                else
                    m_sourceEnded = true;
            },
            Qt::QueuedConnection);
    };
    return events;
}

// Turning looping off leaves the playback alone until the next end. Turning it on at the end
// rewinds at once, and m_sourceEnded is cleared only if the rewind succeeds. A lost stream is left
// out, as HandleStreamFailure has closed its session.
void CaptureWindow::SetLoopFiles(bool on)
{
    m_loopFiles = on;
    if (on && m_sourceEnded && m_session && !m_streamLost && m_session->Rewind())
        m_sourceEnded = false;
}

// The list is taken by value because DriverDisconnect drops m_devices, which may be the same list.
// The members that describe a connection are filled in after Open has succeeded, so a failure
// leaves the window disconnected.
LRESULT CaptureWindow::Connect(int index, std::shared_ptr<const std::vector<CaptureDevice>> devices)
{
    // The old connection goes first, even if the index then proves invalid. Two sessions would
    // otherwise share m_handoff at the same time.
    if (m_session)
        DriverDisconnect();

    if (!devices || index < 0 || static_cast<size_t>(index) >= devices->size())
        return 0;
    // m_request outlives a disconnection, so connecting the same index again asks for the same
    // mode, while another index starts from zeros.
    if (index != m_requestIndex) {
        // A mode asked for belongs to the driver it was asked of.
        m_requestIndex = index;
        m_request = VideoRequest{};
    }
    if (!EnsureGStreamer()) {
        m_errors.Report(IDS_CAP_DRIVER_ERROR, "GStreamer cannot be started.");
        return 0;
    }

    // A FIFO, a device or a folder named as a video file is refused before anything opens it.
    const CaptureDevice& device = (*devices)[static_cast<size_t>(index)];
    // Kind::Unknown is the answer for a source with nothing to refuse; any other kind ends the
    // attempt here.
    if (const SourceFailure refused = CheckFileSource(device.uri); refused.kind != SourceFailure::Kind::Unknown) {
        m_errors.Report(IDS_CAP_DRIVER_ERROR, RedactCredentials("The video device cannot be opened: " + refused.details, device.uri));
        return 0;
    }
    // Counted up before the session exists and also when opening fails, so calls queued by a
    // failed attempt are as stale as those of an earlier connection.
    const uint64_t generation = ++m_generation;
    auto session = std::make_unique<CameraSession>(MakeCaptureSource((*devices)[static_cast<size_t>(index)], m_request),
                                                   m_handoff, SessionEvents(generation), m_frameStages);
    std::string error;
    if (!session->Open(m_preview, m_previewRateMs, &error)) {
        // The failed session is gone before the error is reported, so the error callback runs with
        // no half-open pipeline behind it.
        session.reset();
        m_errors.Report(IDS_CAP_DRIVER_ERROR,
                        RedactCredentials("The video device cannot be opened: " + error, (*devices)[index].uri));
        return 0;
    }
    // The size comes from what was negotiated, not from m_request; Reconnect relies on this to see
    // whether the device really gave the size asked for.
    m_format = Bgr24Format(session->Width(), session->Height());
    // The parameter is empty after this move, so the code below reads the list through m_devices.
    m_devices = std::move(devices);
    m_driverIndex = index;
    m_streamLost = false;
    m_sourceEnded = false;
    m_framesDelivered = 0;
    m_connectedAtMs = QDateTime::currentMSecsSinceEpoch();
    // Whether a stream is decoded in hardware (a VA-API decoder) or in software is told once a
    // connection plays.
    m_decoder = session->VideoDecoder();
    if (!m_decoder.empty()) {
        const CaptureDevice& connected = m_devices->at(static_cast<size_t>(index));
        const std::string name = RedactCredentials(QString::fromStdWString(connected.name).toStdString(), connected.uri);
        std::fprintf(stderr, "suvane: %s plays at %dx%d, decoded by %s\n", name.c_str(), session->Width(),
                     session->Height(), m_decoder.c_str());
    }
    // Set last: until here the window counts as not connected.
    m_session = std::move(session);
    return 1;
}

// Index and list are copied first, since Connect disconnects and thereby resets both members. The
// index stays equal to m_requestIndex, so Connect does not clear the new request. The answer is
// false even when the return to the former mode works, and if that fails as well the window ends
// up disconnected.
bool CaptureWindow::Reconnect(const VideoRequest& request)
{
    const int index = m_driverIndex;
    const auto devices = m_devices;
    const VideoRequest before = m_request;
    m_request = request;
    m_errors.SetQuiet(true);
    // Connecting is not enough, the size must match too: if 800 x 600 is asked for and the source
    // settles on 640 x 480, this is false and the former mode is restored. The frame rate is not
    // compared.
    const bool ok = Connect(index, devices) && m_format.biWidth == request.width && m_format.biHeight == request.height;
    m_errors.SetQuiet(false);
    if (ok)
        return true;
    // Back to the mode that worked; a failure now is the device's own and is reported.
    m_request = before;
    Connect(index, devices);
    return false;
}

LRESULT CaptureWindow::DriverDisconnect()
{
    if (!m_session)
        return 0;
    Stop();   // the recording's file is finished while its frames still stand
    // Moved out first, so m_session is already null while the session is being closed and the
    // window counts as not connected during that time.
    std::unique_ptr<CameraSession> session = std::move(m_session);
    session.reset();   // closes it
    m_devices.reset();
    m_driverIndex = -1;
    m_format = BITMAPINFOHEADER{};
    return 1;
}

LRESULT CaptureWindow::DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size)
{
    if (!m_session)
        return 0;
    CAPDRIVERCAPS c;
    c.wDeviceIndex = static_cast<uint32_t>(m_driverIndex);
    c.fCaptureInitialized = 1;
    if (const CaptureDevice* device = ConnectedDevice())
        FillDriverDialogCaps(*device, c);
    return CopyOut(&c, sizeof c, caps, size) ? 1 : 0;
}

LRESULT CaptureWindow::GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size)
{
    if (!m_session)
        return 0;
    // Without a buffer the call is a size query and answers how many bytes the format needs.
    if (!format || size == 0)
        return sizeof(BITMAPINFOHEADER);
    return CopyOut(&m_format, sizeof m_format, format, size);
}

LRESULT CaptureWindow::SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size)
{
    if (!m_session || !format || size < sizeof(BITMAPINFOHEADER))
        return 0;
    // A negative height would mean top-down rows, which are refused along with other depths and
    // compressions.
    if (format->biBitCount != 24 || format->biCompression != BI_RGB || format->biWidth <= 0 || format->biHeight <= 0)
        return 0;
    const CaptureDevice* device = ConnectedDevice();
    if (device && device->demo && !FitsDemoCamera(format->biWidth, format->biHeight))
        return 0;
    // Nothing to change, so no reconnection, which would also end a running recording.
    if (format->biWidth == m_format.biWidth && format->biHeight == m_format.biHeight)
        return 1;
    VideoRequest request = m_request;   // the frame rate asked for stays
    request.width = format->biWidth;
    request.height = format->biHeight;
    return Reconnect(request) ? 1 : 0;
}

LRESULT CaptureWindow::ApplyVideoMode(int width, int height, int rateNumerator, int rateDenominator)
{
    if (!m_session || width <= 0 || height <= 0)
        return 0;
    const CaptureDevice* device = ConnectedDevice();
    if (!device)
        return 0;
    if (device->demo && !FitsDemoCamera(width, height))
        return 0;
    // An incomplete rate such as 30/0 becomes 0/1, the same pair a fresh VideoRequest holds, so
    // the comparison below treats both as no rate asked for.
    if (device->demo || rateNumerator <= 0 || rateDenominator <= 0) {
        rateNumerator = 0;      // the demo camera has one rate; 0 leaves it to the source
        rateDenominator = 1;
    }
    // Compares the pairs as written and against the rate requested, not the one delivered: 30/1
    // and 60/2 count as different and lead to a reconnection.
    const bool sameRate = rateNumerator == m_request.rateNumerator && rateDenominator == m_request.rateDenominator;
    // A lost stream is reconnected even in an unchanged mode, so applying the same mode again can
    // bring it back.
    if (width == m_format.biWidth && height == m_format.biHeight && sameRate && !m_streamLost)
        return 1;
    return Reconnect(VideoRequest{width, height, rateNumerator, rateDenominator}) ? 1 : 0;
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
    // The demo camera lists all the common sizes, a camera those its raw formats allow. A source
    // that is neither, such as a URI, gets an empty list.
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
            // Reading an int succeeds for a fixed value only; a range or a list of values falls
            // through to the test against the common sizes.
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
    // Orders by area, then by width: 160 x 120 (19200) comes before 174 x 130 (22620), and 300 x
    // 400 before 400 x 300. The 64-bit product cannot overflow. Equal sizes end up side by side,
    // which the removal of duplicates below needs, as one size may be offered in several raw
    // formats.
    std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) {
        return int64_t{a.first} * a.second != int64_t{b.first} * b.second ? int64_t{a.first} * a.second < int64_t{b.first} * b.second
                                                                          : a < b;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

LRESULT CaptureWindow::SetPreview(bool on)
{
    // Kept in the window as well, so that it can be set before connecting and is passed to Open of
    // each later session.
    m_preview = on;
    if (m_session)
        m_session->SetPreview(on);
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
        m_session->SetPreviewRate(m_previewRateMs);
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
    // Wall-clock time since the connection, cut to 32 bits: it starts again from 0 after about
    // 49.7 days and moves with changes of the system clock.
    st.dwCurrentTimeElapsedMS =
        m_session ? static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() - m_connectedAtMs) : 0;
    st.wNumVideoAllocated = FrameHandoff::kSlots;
    st.fCapturingNow = IsCapturing() ? 1 : 0;
    st.dwReturn = m_session && m_streamLost ? static_cast<uint32_t>(CAP_ERROR_STREAM_LOST) : 0;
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
    // Starts from the set-up in force, so a shorter record replaces its leading fields and leaves
    // the rest; a longer one is cut at the known size.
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
    m_errors.SetCallback(std::move(callback));
    return 1;
}

LRESULT CaptureWindow::FileSetCaptureFile(const std::wstring& path)
{
    try {
        return m_sequence.SetFile(std::filesystem::path(path)) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;   // a name that has no UTF-8 form
    }
}

LRESULT CaptureWindow::Sequence()
{
    if (!m_session)
        return 0;
    // The file is opened at the current format. Its pictures come through the tap of
    // SessionEvents, not through DeliverFrame.
    return m_sequence.Start(m_format.biWidth, m_format.biHeight, m_parms) ? 1 : 0;
}

LRESULT CaptureWindow::Stop()
{
    return m_sequence.Stop() ? 1 : 0;
}

LRESULT CaptureWindow::DlgVideoSource()
{
    const CaptureDevice* device = ConnectedDevice();
    return device ? RunVideoSourceDialog(*device, window()) : 0;
}

LRESULT CaptureWindow::DlgVideoFormat()
{
    return RunVideoFormatDialog(*this);
}

LRESULT CaptureWindow::DlgVideoDisplay()
{
    return 0;   // no driver here has a display dialog
}

LRESULT CaptureWindow::DlgVideoCompression()
{
    return RunVideoCompressionDialog(*this);
}

// The pointer leads into the list held by m_devices and must not be kept past a disconnection. It
// is still given after the stream is lost, since the session is then closed but not released.
const CaptureDevice* CaptureWindow::ConnectedDevice() const
{
    if (!m_session || !m_devices || m_driverIndex < 0 || static_cast<size_t>(m_driverIndex) >= m_devices->size())
        return nullptr;
    return &(*m_devices)[static_cast<size_t>(m_driverIndex)];
}

bool CaptureWindow::PostStreamErrorForTest(const std::string& text)
{
    return m_session && m_session->PostErrorForTest(text);
}

void CaptureWindow::DeliverFrame(uint64_t generation)
{
    if (!m_session || m_generation != generation || m_streamLost)
        return;     // a pick-up queued before a disconnection, or before the failure was handled
    // Acknowledged before the checks below, so the session learns of the pick-up even when the
    // frame is left waiting.
    m_session->PickedUp();
    // A callback that runs an event loop of its own, for instance a dialog, can bring a queued
    // delivery in here again; the flag keeps it from being nested.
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
    // Points straight into the window's buffer without a copy. The header itself lives on this
    // stack, so a callback may hold on to lpData but not to the header.
    header.lpData = frame.data;
    header.dwBufferLength = static_cast<uint32_t>(frame.bytes);
    header.dwBytesUsed = static_cast<uint32_t>(frame.bytes);
    header.dwTimeCaptured = frame.timeMs;

    CapFrameCallback callback = m_frameCallback;    // the callback may detach itself
    // The callback may delete the window. The pointer then turns null, and no member may be
    // touched after that.
    QPointer<CaptureWindow> self(this);
    m_inFrameCallback = true;
    const bool kept = callback(Handle(), &header) != 0;
    if (!self)
        return;
    m_inFrameCallback = false;
    // A frame the callback did not keep must not release the one it still points at.
    if (kept)
        m_handoff.Complete();
    else
        m_handoff.Abandon();
    // Counts frames handed to the callback, whether it kept them or not.
    ++m_framesDelivered;
}

// Closes the session but does not release it, so format and device can still be asked for.
// m_streamLost is set first and makes further queued frames and failures of this connection return
// early, so one loss is reported once. The report comes last, after which no member is used, since
// the error callback may itself change the connection.
void CaptureWindow::HandleStreamFailure(uint64_t generation, const std::string& text)
{
    if (!m_session || m_generation != generation || m_streamLost)
        return;
    m_streamLost = true;
    m_session->Close();
    const CaptureDevice* device = ConnectedDevice();
    m_errors.Report(CAP_ERROR_STREAM_LOST,
                    RedactCredentials("The video device was lost: " + text, device ? device->uri : std::string()));
}
