#include "auto_capture.h"

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "message_box.h"
#include "sequence_start.h"
#include "snapshot_files.h"
#include "tone.h"

AutoCapture::AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                         QWidget* messageOwner)
    : m_app(app), m_window(window), m_bAutoRecording(autoRecording), m_messageOwner(messageOwner)
{
}

void AutoCapture::StartAutoCapture()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        Serve();
    else
        QMetaObject::invokeMethod(app, [this] { Serve(); }, Qt::BlockingQueuedConnection);
}

void AutoCapture::Serve()
{
    m_bAutoRecording = 1;
    const std::wstring folder = m_app.m_strAutoCaptDir;
    const std::wstring path = JoinFolderAndName(folder, MakeTimestampName(L".avi"));
    if (path.size() > kMaxAutoCapturePath) {
        if (folder != m_refusedFolder) {
            m_refusedFolder = folder;
            QPointer<QWidget> owner = m_messageOwner;
            // After the call: the worker waits for this one and must not wait for the box.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner] { ShowMessage(owner.data(), QString::fromUtf8(kAutoCapturePathTooLongText)); },
                Qt::QueuedConnection);
        }
        return;
    }
    m_lastPath = path;

    const int32_t seconds = m_app.m_nCaptureTime.load();
    StartSequenceRecording(m_window, path, AutoSequence(seconds));
}

// ---------------------------------------------------------------------------------------------

uint32_t BeepThreadProc(void*)
{
    PlayAlarm();
    return 0;
}

struct AlarmThreads::State {
    std::mutex mutex;
    std::condition_variable idle;
    int playing = 0;
};

AlarmThreads::AlarmThreads(std::function<void()> play)
    : m_state(std::make_shared<State>()), m_play(play ? std::move(play) : [] { BeepThreadProc(nullptr); })
{
}

AlarmThreads::~AlarmThreads()
{
    WaitIdle(2000);
}

void AlarmThreads::StartAlarm()
{
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        ++state->playing;
    }
    ++m_started;
    try {
        std::thread([state, play = m_play] {
            pthread_setname_np(pthread_self(), "suvane-alarm");
            play();
            std::lock_guard lock(state->mutex);
            if (--state->playing == 0)
                state->idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this alarm: it is not sounded, and the pass goes on.
        std::lock_guard lock(state->mutex);
        if (--state->playing == 0)
            state->idle.notify_all();
    }
}

bool AlarmThreads::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state->playing == 0; });
}
