/*
 * Runs capture-window operations on the thread of the application object, whichever thread calls
 * them. An operation wraps one CaptureWindow call in a lambda and hands it to OnWindowThread,
 * which looks the window up there and passes the result back. The handle holds only a weak
 * QPointer, so copies of it do not keep a window alive. capCreateCaptureWindow does not hand its
 * work over but refuses other threads.
 */
#include "cap_handle.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "capture_window.h"

template <typename F>
LRESULT CapHandle::OnWindowThread(F&& op) const
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no thread to hand the work to, so the answer is the same
    // 0 as for a vanished window.
    if (!app)
        return 0;
    // Already on the right thread, op runs directly: a blocking queued call to one's own thread
    // would wait for itself forever.
    if (QThread::currentThread() == app->thread()) {
        CaptureWindow* w = m_window.data();
        return w ? op(*w) : 0;
    }
    LRESULT result = 0;
    QMetaObject::invokeMethod(
        app,
        [&] {
            // Looked up when the queued call runs, not when it is posted, because the window may
            // be deleted in between. The captures by reference stay valid since the caller is
            // blocked until this has finished.
            CaptureWindow* w = m_window.data();
            result = w ? op(*w) : 0;
        },
        Qt::BlockingQueuedConnection);
    return result;
}

CapHandle::CapHandle(CaptureWindow* window) : m_window(window) {}

bool CapHandle::IsWindow() const
{
    // The lambda ignores the window and gives 1, so 0 means that no window or no application was
    // found.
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
    // The parameter is this call's own copy and the lambda runs at most once, so the callback can
    // be moved out of it.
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

LRESULT CapHandle::DlgVideoSource() const
{
    return OnWindowThread([](CaptureWindow& w) { return w.DlgVideoSource(); });
}
LRESULT CapHandle::DlgVideoFormat() const
{
    return OnWindowThread([](CaptureWindow& w) { return w.DlgVideoFormat(); });
}
LRESULT CapHandle::DlgVideoDisplay() const
{
    return OnWindowThread([](CaptureWindow& w) { return w.DlgVideoDisplay(); });
}
LRESULT CapHandle::DlgVideoCompression() const
{
    return OnWindowThread([](CaptureWindow& w) { return w.DlgVideoCompression(); });
}

CapHandle capCreateCaptureWindow(const std::wstring& name, uint32_t style, int x, int y, int width, int height,
                                 QWidget* parent, int id)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets need a QApplication, so a plain QCoreApplication is refused too.
    if (!app || !qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread())
        return {};
    if (parent && parent->thread() != QThread::currentThread())
        return {};
    // Without WS_CHILD the given parent is ignored and the window has no owner in Qt's object
    // tree.
    auto* window = new CaptureWindow((style & WS_CHILD) ? parent : nullptr, id);
    window->setObjectName(QString::fromStdWString(name));
    window->setWindowTitle(QString::fromStdWString(name));
    // Sizes below 1 are raised to 1, so 0 x 240 becomes 1 x 240.
    window->setGeometry(x, y, std::max(1, width), std::max(1, height));
    if (style & WS_VISIBLE)
        window->show();
    return window->Handle();
}
