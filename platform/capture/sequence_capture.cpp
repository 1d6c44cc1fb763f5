// The capture window's streaming capture: file name, sequence, stop, and the key or mouse
// button that ends a recording from any window of the program.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QString>

#include "camera_controls.h"
#include "capture_window.h"

namespace {

// The Qt key of a virtual-key code; 0 when there is none.
int QtKeyOfVirtualKey(uint32_t vk)
{
    switch (vk) {
    case 0x1B: return Qt::Key_Escape;
    case 0x0D: return Qt::Key_Return;
    case 0x20: return Qt::Key_Space;
    case 0x08: return Qt::Key_Backspace;
    case 0x09: return Qt::Key_Tab;
    default: break;
    }
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return static_cast<int>(vk);   // Qt's codes of digits and letters are theirs
    if (vk >= 0x70 && vk <= 0x87)
        return Qt::Key_F1 + static_cast<int>(vk - 0x70);
    return 0;
}

}  // namespace

// Installed on the application while a recording runs: the abort key or button pressed in any
// window ends it. The event goes on to its window unchanged.
class CaptureAbortFilter : public QObject {
public:
    CaptureAbortFilter(CaptureWindow& window, int key, bool left, bool right)
        : QObject(&window), m_window(&window), m_key(key), m_left(left), m_right(right)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        bool abort = false;
        if (event->type() == QEvent::KeyPress && m_key != 0) {
            auto* key = static_cast<QKeyEvent*>(event);
            abort = key->key() == m_key && !key->isAutoRepeat();
        } else if (event->type() == QEvent::MouseButtonPress) {
            const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
            abort = (m_left && button == Qt::LeftButton) || (m_right && button == Qt::RightButton);
        }
        if (abort && m_window) {
            // Stopped from the event loop, not from inside another object's event. A key may
            // reach both a window and its focus widget: stopping twice is harmless.
            QPointer<CaptureWindow> window = m_window;
            QMetaObject::invokeMethod(
                window.data(), [window] { if (window) window->Stop(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<CaptureWindow> m_window;
    int m_key;
    bool m_left;
    bool m_right;
};

// Any thread: the error reaches the error callback from the event loop.
void CaptureWindow::ReportErrorLater(int32_t number, const std::string& text)
{
    QPointer<CaptureWindow> self(this);
    QMetaObject::invokeMethod(
        this, [self, number, text] { if (self) self->ReportError(number, text); }, Qt::QueuedConnection);
}

LRESULT CaptureWindow::FileSetCaptureFile(const std::wstring& path)
{
    if (path.empty())
        return 0;
    m_captureFile = path;
    return 1;
}

LRESULT CaptureWindow::Sequence()
{
    if (!m_session || IsCapturing())
        return 0;
    SequenceSettings settings;
    settings.path = QString::fromStdWString(m_captureFile).toStdString();
    settings.width = m_format.biWidth;
    settings.height = m_format.biHeight;
    settings.microSecPerFrame = m_parms.dwRequestMicroSecPerFrame;
    settings.limitEnabled = m_parms.fLimitEnabled != 0;
    settings.limitSeconds = m_parms.wTimeLimit;
    settings.codec = m_codec;
    settings.jpegQuality = CurrentRecordingCodec().quality;

    const uint64_t recording = ++m_recording;
    QPointer<CaptureWindow> self(this);
    CaptureWindow* window = this;   // outlives the recorder, which is joined in its destructor
    auto onError = [window](int32_t number, const std::string& text) { window->ReportErrorLater(number, text); };
    auto onFinished = [self, recording] {
        QMetaObject::invokeMethod(
            self.data(), [self, recording] { if (self) self->RecordingEnded(recording); }, Qt::QueuedConnection);
    };
    std::string error;
    if (!m_recorder->Start(settings, onError, onFinished, &error)) {
        // Reported after the call, as every recording error is: a caller that waits for the
        // sequence (the detection worker) never waits for the message shown about it.
        ReportErrorLater(CAP_ERROR_FILE_CREATE, error);
        return 0;
    }

    RemoveAbortFilter();
    auto* filter = new CaptureAbortFilter(*this, QtKeyOfVirtualKey(m_parms.vKeyAbort), m_parms.fAbortLeftMouse != 0,
                                          m_parms.fAbortRightMouse != 0);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(filter);
    m_abortFilter = filter;

    if (!m_parms.fYield) {
        // Without yield the caller waits for the end, as the whole recording were one call.
        while (self && self->IsCapturing())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (self)
            self->RemoveAbortFilter();
    }
    return 1;
}

LRESULT CaptureWindow::Stop()
{
    if (!m_recorder)
        return 0;
    const bool was = m_recorder->Running();
    m_recorder->Stop();
    RemoveAbortFilter();
    return was ? 1 : 0;
}

void CaptureWindow::RecordingEnded(uint64_t recording)
{
    if (recording != m_recording || IsCapturing())
        return;
    RemoveAbortFilter();
}

void CaptureWindow::RemoveAbortFilter()
{
    if (!m_abortFilter)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(m_abortFilter);
    delete m_abortFilter;
    m_abortFilter = nullptr;
}
