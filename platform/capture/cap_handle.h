// CapHandle: the face through which the program works a capture window (capture_window.h),
// as it would a window handle. IsWindow() tells whether the window still exists, and every
// operation on a window that no longer exists is skipped and gives 0. The operations keep the
// shape of the capture-window messages:
//   DriverConnect(index)                connect driver `index` of capGetDriverDescription
//   DriverDisconnect()
//   DriverGetCaps(caps, size)           CAPDRIVERCAPS, 44 bytes
//   GetVideoFormat(nullptr, 0)          the format's length (40);
//   GetVideoFormat(header, size)        the format: 24-bit BI_RGB, the negotiated size
//   SetVideoFormat(header, size)        another frame size (for the format dialog)
//   SetPreview(on), SetPreviewRate(ms)  frames to the callback, at most one per interval
//   SetOverlay(on)                      0: no driver here has a hardware overlay
//   GetStatus(status, size)             CAPSTATUS, 76 bytes
//   GetSequenceSetup / SetSequenceSetup CAPTUREPARMS
//   SetCallbackFrame(fn), SetCallbackError(fn)   an empty function detaches
//   FileSetCaptureFile(path)            the AVI file of the next recording
//   Sequence()                          streaming capture into that file (sequence_capture.h)
//   Stop()                              ends a recording; the file is finished with its index
//   DlgVideoSource(), DlgVideoFormat(), DlgVideoDisplay(), DlgVideoCompression()
//                                       the driver's own dialogs (driver_dialogs.h)
//
// Threads. The window belongs to the user-interface thread (the application's main thread,
// the only one capCreateCaptureWindow makes it on). An operation called on any other thread is
// carried out on the user-interface thread while the caller waits (so that thread must not be
// waiting for the caller).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QPointer>

#include "vfw_types.h"

class CaptureWindow;
class QWidget;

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
    // Runs op on the window on the user-interface thread; 0 when the window is gone.
    template <typename F>
    LRESULT OnWindowThread(F&& op) const;

    QPointer<CaptureWindow> m_window;
};

inline bool IsWindow(const CapHandle& window) { return window.IsWindow(); }

// Frame callback: the capture window and the frame's header. Nonzero: the callback kept the
// frame (the program may read lpData until it keeps a newer one); 0: it did not, the buffer
// goes back to the pool and the frame kept before stays untouched (capture_window.h).
using CapFrameCallback = std::function<LRESULT(CapHandle, VIDEOHDR*)>;
// Error callback: the capture window, the error number and the driver's text.
using CapErrorCallback = std::function<LRESULT(CapHandle, int32_t, const std::wstring&)>;

// Makes a capture window at (x, y) of size width x height; a child of `parent` (with WS_CHILD)
// or a window of its own, shown with WS_VISIBLE. Must run on the user-interface thread with a
// QApplication; an empty handle otherwise. The parent owns the window; deleting the parent or
// the window destroys it, and its connection with it.
CapHandle capCreateCaptureWindow(const std::wstring& name, uint32_t style, int x, int y, int width, int height,
                                 QWidget* parent, int id);
