// The streaming capture: file name, start, stop, and the key or mouse button that ends a
// recording from any window of the program.
#include "sequence_capture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <utility>

#include "camera_controls.h"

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
    CaptureAbortFilter(SequenceCapture& capture, int key, bool left, bool right)
        : QObject(&capture), m_capture(&capture), m_key(key), m_left(left), m_right(right)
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
        if (abort && m_capture) {
            // Stopped from the event loop, not from inside another object's event. A key may
            // reach both a window and its focus widget: stopping twice is harmless.
            QPointer<SequenceCapture> capture = m_capture;
            QMetaObject::invokeMethod(
                capture.data(), [capture] { if (capture) capture->Stop(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<SequenceCapture> m_capture;
    int m_key;
    bool m_left;
    bool m_right;
};

SequenceCapture::SequenceCapture(QObject* parent, ReportFn reportLater)
    : QObject(parent), m_reportLater(std::move(reportLater))
{
    m_codec = CurrentRecordingCodec().codec;   // the compression dialog's choice holds for the run
    // A clip named late, once its folder took the name, is told as another end.
    m_recorder.SetNamedLaterFn([this](const RecordingOutcome& outcome) {
        std::lock_guard lock(m_hookMutex);
        if (m_endedHook)
            m_endedHook(outcome);
    });
}

SequenceCapture::~SequenceCapture()
{
    Stop();
    m_recorder.SetNamedLaterFn({});   // no late call reaches this object once it goes
}

bool SequenceCapture::SetFile(const std::filesystem::path& path)
{
    if (path.empty())
        return false;
    m_file = path;
    return true;
}

bool SequenceCapture::Start(int width, int height, const CAPTUREPARMS& parms)
{
    if (Running())
        return false;
    SequenceSettings settings;
    settings.path = m_file.string();
    settings.width = width;
    settings.height = height;
    settings.microSecPerFrame = parms.dwRequestMicroSecPerFrame;
    settings.limitEnabled = parms.fLimitEnabled != 0;
    settings.limitSeconds = parms.wTimeLimit;
    settings.codec = m_codec;
    const RecordingCodec chosen = CurrentRecordingCodec();
    settings.jpegQuality = chosen.quality;
    settings.h264Quality = chosen.h264Quality;
    settings.usePreCapture = std::exchange(m_nextPreCapture, false);
    settings.maxSeconds = std::exchange(m_nextMaxSeconds, 0u);

    const uint64_t recording = ++m_recording;
    QPointer<SequenceCapture> self(this);
    // The recorder is joined in the destructor, so the report function outlives its calls.
    auto onError = [report = m_reportLater](int32_t number, const std::string& text) { report(number, text); };
    auto onFinished = [this, self, recording] {
        // On the recorder's thread, which this object outlives (it joins it when it goes).
        {
            std::lock_guard lock(m_hookMutex);
            if (m_endedHook)
                m_endedHook(m_recorder.LastOutcome());
        }
        QMetaObject::invokeMethod(
            self.data(), [self, recording] { if (self) self->Ended(recording); }, Qt::QueuedConnection);
    };
    std::string error;
    if (!m_recorder.Start(settings, onError, onFinished, &error)) {
        m_reportLater(CAP_ERROR_FILE_CREATE, error);
        return false;
    }

    RemoveAbortFilter();
    auto* filter = new CaptureAbortFilter(*this, QtKeyOfVirtualKey(parms.vKeyAbort), parms.fAbortLeftMouse != 0,
                                          parms.fAbortRightMouse != 0);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(filter);
    m_abortFilter = filter;

    if (!parms.fYield) {
        // Without yield the caller waits for the end, as the whole recording were one call.
        while (self && self->Running())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (self)
            self->RemoveAbortFilter();
    }
    return true;
}

std::filesystem::path SequenceCapture::FinalFile() const
{
    return std::filesystem::path(m_recorder.FinalPath());
}

void SequenceCapture::SetEndedHook(EndedHook hook)
{
    std::lock_guard lock(m_hookMutex);
    m_endedHook = std::move(hook);
}

void SequenceCapture::SetNextExtras(bool usePreCapture, uint32_t maxSeconds)
{
    m_nextPreCapture = usePreCapture;
    m_nextMaxSeconds = maxSeconds;
}

bool SequenceCapture::Stop()
{
    const bool was = m_recorder.Running();
    m_recorder.Stop();
    RemoveAbortFilter();
    return was;
}

void SequenceCapture::Ended(uint64_t recording)
{
    if (recording != m_recording || Running())
        return;
    RemoveAbortFilter();
}

void SequenceCapture::RemoveAbortFilter()
{
    if (!m_abortFilter)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(m_abortFilter);
    delete m_abortFilter;
    m_abortFilter = nullptr;
}
