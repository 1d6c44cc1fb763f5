#include "auto_capture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "clip_repair.h"
#include "message_box.h"
#include "sequence_start.h"
#include "snapshot_files.h"
#include "tone.h"

AutoCapture::AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                         QWidget* messageOwner, FreeSpaceProbe probe)
    : m_app(app), m_window(window), m_bAutoRecording(autoRecording), m_messageOwner(messageOwner),
      m_floor(std::move(probe))
{
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

uint64_t Megabytes(int32_t mb) { return mb > 0 ? uint64_t(mb) * kMiB : 0; }

std::string FolderPath(const std::wstring& folder)
{
    return folder.empty() ? std::string(".") : QString::fromStdWString(folder).toStdString();
}

}  // namespace

void AutoCapture::ApplySettings()
{
    if (CaptureWindow* w = m_window.Window()) {
        const int32_t seconds = std::clamp(m_app.m_nPreCaptureTime.load(), 0, kMaxPreCaptureSeconds);
        w->SetPreCapture(m_app.m_bAutoCapt.load() == 1 ? static_cast<uint32_t>(seconds) : 0);
    }
}

void AutoCapture::ExtendAutoCapture(uint32_t remainingMs)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto extend = [this, remainingMs] {
        if (CaptureWindow* w = m_window.Window())
            w->ExtendSequence(remainingMs);
    };
    if (QThread::currentThread() == app->thread())
        extend();
    else
        QMetaObject::invokeMethod(app, extend, Qt::BlockingQueuedConnection);
}

void AutoCapture::ShowLater(const char* text)
{
    QPointer<QWidget> owner = m_messageOwner;
    // After the call: the worker waits for this one and must not wait for the box.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [owner, text] { ShowMessage(owner.data(), QString::fromUtf8(text)); },
        Qt::QueuedConnection);
}

bool AutoCapture::MakeRoom(const std::wstring& folder)
{
    const std::string dir = FolderPath(folder);
    const FreeSpaceFloor::Verdict floor = m_floor.Check(dir, Megabytes(m_app.m_nMinFreeMB.load()));
    m_lowSpace = !floor.allowed;
    if (floor.change == FreeSpaceFloor::Change::WentLow)
        ShowLater(kAutoCaptureLowSpaceText);
    if (!floor.allowed)
        return false;
    if (const uint64_t limit = Megabytes(m_app.m_nMaxStorageMB.load()); limit > 0) {
        // The next clip is taken to be as large as the newest one.
        const std::vector<StoredClip> clips = ListAutomaticClips(dir);
        DeleteOldestClipsOverLimit(dir, limit, clips.empty() ? 0 : clips.back().bytes);
    }
    return true;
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
    m_startedPath.clear();
    const std::wstring folder = m_app.m_strAutoCaptDir;
    CaptureWindow* window = m_window.Window();
    const CaptureCodec codec = window ? window->GetCaptureCodec() : CaptureCodec::MotionJpeg;
    const std::wstring extension = QString::fromLatin1(ClipExtension(codec)).toStdWString();
    const std::wstring path = JoinFolderAndName(folder, MakeTimestampName(extension));
    if (path.size() > kMaxAutoCapturePath) {
        if (folder != m_refusedFolder) {
            m_refusedFolder = folder;
            ShowLater(kAutoCapturePathTooLongText);
        }
        return;
    }
    if (!MakeRoom(folder))
        return;
    m_lastPath = path;

    const int32_t seconds = m_app.m_nCaptureTime.load();
    if (window) {
        const bool extend = m_app.m_bExtendWhileMoving.load() == 1;
        window->SetNextSequenceExtras(m_app.m_nPreCaptureTime.load() > 0,
                                      extend ? static_cast<uint32_t>(std::max(0, m_app.m_nMaxClipTime.load())) : 0);
    }
    if (StartSequenceRecording(m_window, path, AutoSequence(seconds)))
        m_startedPath = path;
}

void RepairUnfinishedRecordings(const AppRecord& app)
{
    const std::string folder = FolderPath(app.m_strAutoCaptDir);
    RepairUnfinishedClips(folder);
    std::error_code ec;
    if (!std::filesystem::equivalent(folder, ".", ec))
        RepairUnfinishedClips(".");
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
