// The capture window: a 1 x 1 child widget that owns one connection to a capture driver (a
// camera found by the GStreamer device monitor, or the demo camera) and delivers its preview
// frames and errors to two callbacks on the user-interface thread.
//
// Callers hold a CapHandle, which stands for the window as a window handle does: IsWindow()
// tells whether the window still exists, and every operation on a window that no longer exists
// is skipped and gives 0. The operations keep the shape of the capture-window messages:
//   DriverConnect(index)                connect driver `index` of capGetDriverDescription
//   DriverDisconnect()
//   DriverGetCaps(caps, size)           CAPDRIVERCAPS, 44 bytes
//   GetVideoFormat(nullptr, 0)          the format's length (40);
//   GetVideoFormat(header, size)        the format: 24-bit BI_RGB, the negotiated size
//   SetVideoFormat(header, size)        another frame size (for the format dialog)
//   SetPreview(on), SetPreviewRate(ms)  frames to the callback, at most one per interval
//   SetOverlay(on)                      0: no driver here has a hardware overlay
//   GetStatus(status, size)             CAPSTATUS, 76 bytes
//   GetSequenceSetup / SetSequenceSetup CAPTUREPARMS, 96 bytes
//   SetCallbackFrame(fn), SetCallbackError(fn)   an empty function detaches
//   FileSetCaptureFile(path)            the AVI file of the next recording
//   Sequence()                          streaming capture into that file (sequence_capture.cpp)
//   Stop()                              ends a recording; the file is finished with its index
//   DlgVideoSource(), DlgVideoFormat(), DlgVideoDisplay(), DlgVideoCompression()
//                                       the driver's own dialogs (driver_dialogs.h)
//
// Threads. The window belongs to the user-interface thread (the application's main thread, the
// only one capCreateCaptureWindow makes it on); both callbacks run there from its event loop. An operation called on any other thread is carried
// out on the user-interface thread while the caller waits (so that thread must not be waiting
// for the caller). Frames arrive on GStreamer's streaming thread, are repacked there into a
// pool of three buffers owned by the window and handed over with a queued call; bus messages
// take the same queued route.
//
// Frames. lpData of the VIDEOHDR holds bottom-up BGR rows of exactly 3 x width bytes, for any
// width. The buffer stays untouched until a newer frame has been handed to the frame callback,
// and it lives as long as the window, also after a disconnection, so a picture that points at
// it never dangles.
//
// Sources. The demo camera (see capture_devices.h), or the element the device monitor makes for
// a camera (v4l2src with its device path for a V4L2 camera): asked for raw pictures, at
// 640 x 480 when offered, else at the camera's default size; a camera offering only JPEG is
// decoded. Either way: videoconvert to BGR, appsink, repacking, hand-off.
//
// Errors to the error callback: IDS_CAP_DRIVER_ERROR (418) when the device cannot be opened, is
// busy or gives no picture while connecting (called before DriverConnect returns 0);
// CAP_ERROR_STREAM_LOST when the device fails or ends while streaming (frames then stop, the
// driver stays connected with its last format until DriverDisconnect or a new DriverConnect).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "frame_handoff.h"
#include "sequence_recorder.h"
#include "vfw_types.h"
#include "win_types.h"

class CaptureWindow;
struct CaptureDevice;

class CapHandle {
public:
    CapHandle() = default;
    explicit CapHandle(CaptureWindow* window);

    // Whether the window still exists.
    bool IsWindow() const;
    // The window, or nullptr once it is gone. User-interface thread.
    CaptureWindow* Window() const { return m_window.data(); }
    explicit operator bool() const { return IsWindow(); }
    friend bool operator==(const CapHandle& a, const CapHandle& b) { return a.m_window == b.m_window; }

    LRESULT DriverConnect(int index) const;
    LRESULT DriverDisconnect() const;
    LRESULT DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size) const;
    LRESULT GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size) const;
    LRESULT SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size) const;
    LRESULT SetPreview(bool on) const;
    LRESULT SetOverlay(bool on) const;
    LRESULT SetPreviewRate(int32_t intervalMs) const;
    LRESULT GetStatus(CAPSTATUS* status, uint32_t size) const;
    LRESULT GetSequenceSetup(CAPTUREPARMS* parms, uint32_t size) const;
    LRESULT SetSequenceSetup(const CAPTUREPARMS* parms, uint32_t size) const;
    LRESULT SetCallbackFrame(std::function<LRESULT(CapHandle, VIDEOHDR*)> callback) const;
    LRESULT SetCallbackError(std::function<LRESULT(CapHandle, int32_t, const std::wstring&)> callback) const;
    LRESULT FileSetCaptureFile(const std::wstring& path) const;
    LRESULT Sequence() const;
    LRESULT Stop() const;
    LRESULT DlgVideoSource() const;
    LRESULT DlgVideoFormat() const;
    LRESULT DlgVideoDisplay() const;
    LRESULT DlgVideoCompression() const;

private:
    template <typename F>
    LRESULT OnWindowThread(F&& op) const;

    QPointer<CaptureWindow> m_window;
};

inline bool IsWindow(const CapHandle& window) { return window.IsWindow(); }

// Frame callback: the capture window and the frame's header; the result is not looked at.
using CapFrameCallback = std::function<LRESULT(CapHandle, VIDEOHDR*)>;
// Error callback: the capture window, the error number and the driver's text.
using CapErrorCallback = std::function<LRESULT(CapHandle, int32_t, const std::wstring&)>;

// Makes a capture window at (x, y) of size width x height; a child of `parent` (with WS_CHILD)
// or a window of its own, shown with WS_VISIBLE. Must run on the user-interface thread with a
// QApplication; an empty handle otherwise. The parent owns the window; deleting the parent or
// the window destroys it, and its connection with it.
CapHandle capCreateCaptureWindow(const std::wstring& name, uint32_t style, int x, int y, int width, int height,
                                 QWidget* parent, int id);

class CaptureWindow : public QWidget {
public:
    CaptureWindow(QWidget* parent, int id);
    ~CaptureWindow() override;

    LRESULT DriverConnect(int index);
    LRESULT DriverDisconnect();
    LRESULT DriverGetCaps(CAPDRIVERCAPS* caps, uint32_t size);
    LRESULT GetVideoFormat(BITMAPINFOHEADER* format, uint32_t size);
    // Asks the connected driver for frames of biWidth x biHeight; only 24-bit BI_RGB bottom-up
    // (biHeight > 0) is accepted. The driver reconnects at that size; nonzero when it now
    // delivers it. When the device refuses, the previous size is restored and 0 returned,
    // without a call to the error callback. Callbacks, preview and rate stay as they were.
    LRESULT SetVideoFormat(const BITMAPINFOHEADER* format, uint32_t size);
    // Frame sizes the connected driver offers, smallest first; empty when not connected.
    std::vector<std::pair<int, int>> OfferedSizes() const;
    LRESULT SetPreview(bool on);
    LRESULT SetOverlay(bool on);
    LRESULT SetPreviewRate(int32_t intervalMs);
    LRESULT GetStatus(CAPSTATUS* status, uint32_t size);
    LRESULT GetSequenceSetup(CAPTUREPARMS* parms, uint32_t size);
    LRESULT SetSequenceSetup(const CAPTUREPARMS* parms, uint32_t size);
    LRESULT SetCallbackFrame(CapFrameCallback callback);
    LRESULT SetCallbackError(CapErrorCallback callback);

    // Streaming capture (sequence_capture.cpp). The sequence set-up in force when Sequence is
    // called applies: frames every dwRequestMicroSecPerFrame, the time limit wTimeLimit seconds
    // when fLimitEnabled, the key vKeyAbort (a virtual-key code: 27 is Esc) and, when
    // fAbortLeftMouse / fAbortRightMouse are set, that mouse button pressed in any window of
    // the program ends it early. With fYield set Sequence returns once the recording runs;
    // without it, it returns when the recording has ended, serving events meanwhile. No
    // confirmation is asked (fMakeUserHitOKToCapture is not looked at), no sound is recorded.
    // Sequence gives 0 when not connected, when a recording runs already, or when the file
    // cannot be created (the error callback then gets CAP_ERROR_FILE_CREATE). A write that
    // fails later (a full disk) ends the recording, leaves what was written readable and
    // reaches the error callback as CAP_ERROR_FILE_WRITE. Preview and its frame callback go on
    // during a recording. Disconnecting (also a new video format) ends the recording.
    LRESULT FileSetCaptureFile(const std::wstring& path);
    const std::wstring& CaptureFile() const { return m_captureFile; }
    LRESULT Sequence();
    LRESULT Stop();
    bool IsCapturing() const { return m_recorder && m_recorder->Running(); }
    // Frames written by the current or last recording.
    uint32_t CapturedFrames() const { return m_recorder ? m_recorder->FramesWritten() : 0; }
    // The codec of later recordings (Motion JPEG unless the compression dialog says otherwise).
    void SetCaptureCodec(CaptureCodec codec) { m_codec = codec; }
    CaptureCodec GetCaptureCodec() const { return m_codec; }

    /* the driver's own dialogs (driver_dialogs.cpp); modal, over the window's top-level window */
    // The camera's picture controls; 0 when the driver has none (fHasDlgVideoSource 0).
    LRESULT DlgVideoSource();
    // Sizes and frame rates; nonzero when confirmed. A mode the camera refuses is reported in a
    // message and the previous one kept. Errors raised while it runs with no error callback
    // attached are kept and reach the next error callback that is attached.
    LRESULT DlgVideoFormat();
    // 0: no driver here has a display dialog (fHasDlgVideoDisplay 0).
    LRESULT DlgVideoDisplay();
    // The codec of the following recordings (CurrentRecordingCodec); nonzero when it ran.
    LRESULT DlgVideoCompression();
    // Reconnects at width x height and the frame rate (0: the source's choice); nonzero when
    // the camera now delivers that size. When it refuses, the previous mode is restored.
    LRESULT ApplyVideoMode(int width, int height, int rateNumerator, int rateDenominator);

    CapHandle Handle() { return CapHandle(this); }
    int Id() const { return m_id; }
    bool IsConnected() const;

    // Test hook: posts an error message on the bus of the running pipeline, as an element that
    // fails would. False when no pipeline runs.
    bool PostStreamErrorForTest(const std::string& text);

private:
    struct Session;

    LRESULT Connect(int index, std::shared_ptr<const std::vector<CaptureDevice>> devices);
    void Teardown(Session& session);
    void ReportError(int32_t number, const std::string& text);
    void DeliverFrame(uint64_t generation);
    void HandleStreamFailure(uint64_t generation, const std::string& text);
    static LRESULT CopyOut(const void* from, size_t fromSize, void* to, uint32_t size);

    void RecordingEnded(uint64_t recording);

    // Dialog support (driver_dialogs.cpp; accessors in capture_window.cpp).
    void FillDialogCaps(CAPDRIVERCAPS& caps);
    const CaptureDevice* ConnectedDevice() const;
    std::shared_ptr<const std::vector<CaptureDevice>> ConnectedDevices() const;
    bool StreamLost() const;
    void DeliverHeldError();
    void ReportErrorLater(int32_t number, const std::string& text);
    void RemoveAbortFilter();

    friend struct SessionCallbacks;
    friend class CaptureAbortFilter;

    int m_id = 0;
    std::unique_ptr<Session> m_session;     // the current connection; user-interface thread
    uint64_t m_generation = 0;              // numbers the connections, so stale queued calls are ignored
    FrameHandoff m_handoff;                 // frame buffers, shared with the streaming thread
    int m_driverIndex = -1;
    int m_requestedWidth = 0;               // frame size asked for with SetVideoFormat, 0: the driver's choice
    int m_requestedHeight = 0;
    int m_requestIndex = -1;                // the driver that size applies to
    int m_requestedRateN = 0;               // frame rate asked for by the format dialog, 0: the driver's choice
    int m_requestedRateD = 1;
    bool m_inDriverDialog = false;          // the format dialog runs: errors without a callback are kept
    bool m_heldErrorPending = false;        // an error kept for the next error callback
    int32_t m_heldErrorNumber = 0;
    std::string m_heldErrorText;
    bool m_quietErrors = false;             // connection errors not reported (a size being tried)
    alignas(4) BITMAPINFOHEADER m_format{}; // the format of the current connection (aligned: its fields are read by reference)
    CAPTUREPARMS m_parms{};
    bool m_preview = false;
    int32_t m_previewRateMs = 66;
    CapFrameCallback m_frameCallback;
    CapErrorCallback m_errorCallback;
    bool m_inFrameCallback = false;
    uint32_t m_framesDelivered = 0;
    qint64 m_connectedAtMs = 0;

    /* streaming capture; user-interface thread */
    std::unique_ptr<SequenceRecorder> m_recorder;   // lives as long as the window; offered every frame
    std::wstring m_captureFile = L"capture.avi";
    CaptureCodec m_codec = CaptureCodec::MotionJpeg;
    uint64_t m_recording = 0;                       // numbers the recordings, so stale queued calls are ignored
    QObject* m_abortFilter = nullptr;               // the application's event filter while recording
};

template <typename F>
LRESULT CapHandle::OnWindowThread(F&& op) const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return 0;
    if (QThread::currentThread() == app->thread()) {
        CaptureWindow* w = m_window.data();
        return w ? op(*w) : 0;
    }
    LRESULT result = 0;
    QMetaObject::invokeMethod(
        app,
        [&] {
            CaptureWindow* w = m_window.data();
            result = w ? op(*w) : 0;
        },
        Qt::BlockingQueuedConnection);
    return result;
}
