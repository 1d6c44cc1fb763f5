/*
 * Starts the clips that a trigger asks for, reports what keeps them from being recorded, and
 * sounds alarms on threads of their own. StartAutoCapture and ExtendAutoCapture may be called from
 * another thread: both move their work to the application's thread and wait for it. There Serve
 * chooses the folder and name, checks free space, hands old events to the pruner and starts the
 * sequence. The folder, started and failed values it leaves behind tell the next Serve whether an
 * earlier failure notice is over. RepairUnfinishedRecordings deals with clips that were cut short
 * and gives automatic ones their line in the event log.
 */
#include "auto_capture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <condition_variable>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "clip_file.h"
#include "event_files.h"
#include "event_log.h"
#include "event_storage.h"
#include "event_tracker.h"
#include "program_places.h"
#include "sequence_start.h"
#include "snapshot_files.h"
#include "tone.h"

AutoCapture::AutoCapture(AppRecord& app, const CapHandle& window, std::atomic<int32_t>& autoRecording,
                         ConditionNotices* notices, FreeSpaceProbe probe, std::wstring filesFolder)
    : m_app(app), m_window(window), m_bAutoRecording(autoRecording), m_notices(notices),
      m_filesFolder(std::move(filesFolder)), m_floor(std::move(probe))
{
}

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Zero or a negative setting gives 0, which Serve takes as no storage limit. Widened before
// multiplying: 5000 MB is 5242880000 bytes, more than 32 bits hold.
uint64_t Megabytes(int32_t mb) { return mb > 0 ? uint64_t(mb) * kMiB : 0; }

std::string FolderPath(const std::wstring& folder)
{
    // An empty text would name no directory to scan or measure, so it becomes ".";
    // LogRepairedClips turns it back for the log's path.
    return folder.empty() ? std::string(".") : QString::fromStdWString(folder).toStdString();
}

// The folder a clip of the folder text goes into: relative texts are taken from filesFolder.
std::wstring ClipFolder(const std::wstring& filesFolder, const std::wstring& folder)
{
    return folder.empty() ? filesFolder : ResolveAgainstFolder(filesFolder, folder);
}

}  // namespace

void AutoCapture::ApplySettings()
{
    if (CaptureWindow* w = m_window.Window()) {
        // Clamped while still signed: a stored -1 would become over four billion seconds in the
        // cast below. Unless m_bAutoCapt is 1, the window is given 0 seconds.
        const int32_t seconds = std::clamp(m_app.m_nPreCaptureTime.load(), 0, kMaxPreCaptureSeconds);
        w->SetPreCapture(m_app.m_bAutoCapt.load() == 1 ? static_cast<uint32_t>(seconds) : 0);
    }
}

void AutoCapture::ExtendAutoCapture(uint32_t remainingMs)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The window is looked up when this runs on the application's thread, and a window that is
    // gone by then is simply passed over.
    auto extend = [this, remainingMs] {
        if (CaptureWindow* w = m_window.Window())
            w->ExtendSequence(remainingMs);
    };
    // A blocking queued call to one's own thread would deadlock, hence the direct call. From
    // another thread the caller waits, so it must not hold a lock that the application's thread
    // may need.
    if (QThread::currentThread() == app->thread())
        extend();
    else
        QMetaObject::invokeMethod(app, extend, Qt::BlockingQueuedConnection);
}

void AutoCapture::WatchForSpace(const std::string& dir)
{
    // One timer at a time: further refused triggers while it runs add no second one.
    if (m_spaceWatch)
        return;
    // While it waits, the picture's line goes as soon as space is back, not at the next trigger.
    m_spaceWatch = std::make_unique<QTimer>();
    m_spaceWatch->setInterval(kSpaceWatchMs);
    QObject::connect(m_spaceWatch.get(), &QTimer::timeout, [this, dir] {
        // The limit is read again at each tick, so lowering the setting can end the wait as well
        // as freed space.
        if (!m_floor.Check(dir, Megabytes(m_app.m_nMinFreeMB.load())).allowed)
            return;
        m_lowSpace = false;
        Notices().Clear(kAutoRecordingLowSpaceCondition);
        m_spaceWatch->stop();
        // This code runs inside the timer's own signal, so deleting the timer at once would
        // destroy the running function with it. It is stopped first because deletion comes later,
        // and the emptied pointer lets the next shortage start a new watch.
        m_spaceWatch.release()->deleteLater();
    });
    m_spaceWatch->start();
}

bool AutoCapture::MakeRoom(const std::wstring& folder)
{
    const std::string dir = FolderPath(folder);
    const FreeSpaceFloor::Verdict floor = m_floor.Check(dir, Megabytes(m_app.m_nMinFreeMB.load()));
    m_lowSpace = !floor.allowed;
    // Reported on the change to low, not at each refused trigger.
    if (floor.change == FreeSpaceFloor::Change::WentLow)
        Notices().Report(kAutoRecordingLowSpaceCondition, "low", QString::fromUtf8(kAutoCaptureLowSpaceText),
                         QString::fromUtf8(kAutoCaptureLowSpacePictureText));
    if (!floor.allowed) {
        WatchForSpace(dir);
        return false;
    }
    Notices().Clear(kAutoRecordingLowSpaceCondition);
    return true;
}

void AutoCapture::StartAutoCapture()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Same hand-over as in ExtendAutoCapture: on return, Serve has either started the clip or
    // given up.
    if (QThread::currentThread() == app->thread())
        Serve();
    else
        QMetaObject::invokeMethod(app, [this] { Serve(); }, Qt::BlockingQueuedConnection);
}

void AutoCapture::Serve()
{
    m_bAutoRecording = 1;
    // Emptied first, so that after any early return below it does not name the clip of an earlier
    // trigger.
    m_startedPath.clear();
    // An installed program records into the user's videos folder when none is set.
    const std::string folderText = AutoRecordingFolder(QString::fromStdWString(m_app.m_strAutoCaptDir).toStdString());
    MakeDefaultFolder(folderText);
    const std::wstring folder = QString::fromStdString(folderText).toStdWString();
    // The failures told so far are over once the folder changed or the last clip was recorded.
    if (folder != m_lastFolder || (m_lastStarted && !m_lastFailed))
        Notices().Clear(kAutoRecordingCondition);
    // Overwritten only after the test above has read the previous run's values. A clip that
    // started but was then reported through RecordingFailed has m_lastFailed set, so its notice
    // stays up.
    m_lastFolder = folder;
    m_lastStarted = false;
    m_lastFailed = false;

    CaptureWindow* window = m_window.Window();
    // Without a window the name still needs an extension, so the default codec supplies it.
    const CaptureCodec codec = window ? window->GetCaptureCodec() : CaptureCodec::MotionJpeg;
    const std::wstring extension = QString::fromLatin1(ClipExtension(codec)).toStdWString();
    const std::wstring joined = JoinFolderAndName(folder, MakeTimestampName(extension));
    if (joined.size() > kMaxAutoCapturePath) {
        // Since m_lastStarted is still false, the next Serve leaves this notice standing unless
        // the folder has changed.
        m_lastFailed = true;
        Notices().Report(kAutoRecordingCondition, "path too long", QString::fromUtf8(kAutoCapturePathTooLongText),
                         QString::fromUtf8(kAutoRecordingPathTooLongLine));
        return;
    }
    // Too little space ends the run before m_lastPath changes and before anything is pruned.
    if (!MakeRoom(ClipFolder(m_filesFolder, folder)))
        return;
    m_lastPath = ResolveAgainstFolder(m_filesFolder, joined);
    if (const uint64_t limit = Megabytes(m_app.m_nMaxStorageMB.load()); limit > 0) {
        // The oldest events go, each one's clip, picture and log line together, on the pruner's
        // thread while the new clip starts (a large log takes seconds to rewrite).
        m_pruner.Prune(FolderPath(ClipFolder(m_filesFolder, folder)), limit,
                       QString::fromStdWString(m_lastPath).toStdString());
    }

    const int32_t seconds = m_app.m_nCaptureTime.load();
    if (window) {
        const bool extend = m_app.m_bExtendWhileMoving.load() == 1;
        // Set before the start below, because it applies to the next sequence. A maximum of 0 is
        // passed unless m_bExtendWhileMoving is 1, and a negative one is raised to 0 before the
        // unsigned cast.
        window->SetNextSequenceExtras(m_app.m_nPreCaptureTime.load() > 0,
                                      extend ? static_cast<uint32_t>(std::max(0, m_app.m_nMaxClipTime.load())) : 0);
    }
    m_lastStarted = StartSequenceRecording(m_window, m_lastPath, AutoSequence(seconds));
    if (m_lastStarted)
        m_startedPath = m_lastPath;
}

void AutoCapture::RecordingFailed(int32_t number, const QString& message)
{
    // Keeps the next Serve from taking this clip as recorded and clearing the notice. Failure 3
    // twice in one folder is one cause and shows one box; failure 4 after it is a new cause.
    m_lastFailed = true;
    // The cause: the kind of failure in this folder (the file names change with every clip).
    const std::string cause = std::to_string(number) + " " + Utf8Path(m_lastFolder);
    Notices().Report(kAutoRecordingCondition, cause, QString::fromUtf8(kAutoCaptureFailedText) + message,
                     QString::fromUtf8(kAutoRecordingFailedLine));
}

namespace {

// When each unfinished automatic clip of folder was last written: the end of its recording.
std::map<std::string, int64_t> LastWrites(const std::string& folder)
{
    std::map<std::string, int64_t> last;
    std::error_code ec;
    // Errors go into ec instead of being thrown: a folder that cannot be opened gives an empty
    // map, and a listing that breaks off gives the entries read so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string final = FinalClipPath(it->path().string());
        struct stat st {};
        // An empty final path marks a file that is no unfinished clip. lstat looks at the entry
        // itself and does not follow a symbolic link.
        if (final.empty() || !IsAutomaticClipName(std::filesystem::path(final).filename().string()) ||
            ::lstat(it->path().c_str(), &st) != 0)
            continue;
        // Keyed by the finished clip's path, which is how LogRepairedClips looks it up.
        // Milliseconds: 12 s and 345678901 ns give 12345.
        last[final] = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    return last;
}

// A repaired automatic clip is in the event list like every other: a crash took its line, so
// it gets one rebuilt from what the clip holds (once: a clip already named by a line keeps it).
void LogRepairedClips(const AppRecord& app, const std::string& folder, const std::vector<RepairedClip>& repaired,
                      const std::map<std::string, int64_t>& lastWrites)
{
    std::vector<EventRecord> rebuilt;
    const int32_t method = app.m_nAutoCaptMethod.load();
    for (const RepairedClip& clip : repaired) {
        const auto written = lastWrites.find(clip.path);
        // No line for a clip that was not finished, holds no frames, or has no known time of last
        // writing.
        if (!clip.finished || clip.frames == 0 || written == lastWrites.end())
            continue;
        // Trigger and threshold are taken from the settings in force now, at the time of the
        // repair.
        if (auto record = EventOfRepairedClip(std::filesystem::path(clip.path).filename().string(), written->second,
                                              TriggerOfMethod(method),
                                              ThresholdOfMethod(method, app.m_nThresholdObjectNumber.load(),
                                                                app.m_nThresholdRate.load())))
            rebuilt.push_back(std::move(*record));
    }
    if (rebuilt.empty())
        return;
    const std::string log = EventLogPath(folder == "." ? std::string() : folder);
    std::set<std::string> logged;
    for (const EventRecord& e : ReadEventLog(log))
        logged.insert(e.clip);
    // Appended oldest first, so the rebuilt lines follow one another in order of time.
    std::sort(rebuilt.begin(), rebuilt.end(), [](const EventRecord& a, const EventRecord& b) { return a.startMs < b.startMs; });
    for (const EventRecord& record : rebuilt) {
        std::string error;
        if (!logged.count(record.clip))
            AppendEvent(log, record, error);   // a log that cannot be written now loses only this line
    }
}

}  // namespace

std::vector<RepairedClip> RepairUnfinishedRecordings(const AppRecord& app, const std::wstring& filesFolder,
                                                     ConditionNotices* notices)
{
    const std::string folder = FolderPath(ClipFolder(filesFolder, app.m_strAutoCaptDir));
    // Must come before the repair, which works on the same files: the log needs the time the
    // recording last wrote, not that of the repair.
    const std::map<std::string, int64_t> lastWrites = LastWrites(folder);
    std::vector<RepairedClip> clips = RepairUnfinishedClips(folder);
    LogRepairedClips(app, folder, clips, lastWrites);
    const std::string manual = FolderPath(filesFolder);
    std::error_code ec;
    // Two different texts can name one folder, which is then repaired once. If the comparison
    // fails, for example because a folder does not exist, it yields false and the second folder is
    // tried too. Its clips get no log line.
    if (!std::filesystem::equivalent(folder, manual, ec)) {
        std::vector<RepairedClip> more = RepairUnfinishedClips(manual);
        clips.insert(clips.end(), more.begin(), more.end());
    }
    QStringList leftAlone;
    for (const RepairedClip& c : clips)
        if (c.leftAlone)
            leftAlone << QString::fromStdString(c.path) + QStringLiteral(" (") + QString::fromUtf8(c.why.c_str()) +
                             QStringLiteral(")");
    // With 13 clips left alone, the box lists ten and adds "ほか 3 件".
    constexpr qsizetype kNamesShown = 10;
    if (notices && !leftAlone.isEmpty()) {
        QString text = QString::fromUtf8(kClipsLeftAloneText) + leftAlone.mid(0, kNamesShown).join(QChar('\n'));
        if (leftAlone.size() > kNamesShown)
            text += QStringLiteral("\nほか %1 件").arg(leftAlone.size() - kNamesShown);
        // The cause is the full list, including names the box cuts off, so a different set counts
        // as new. Nothing here clears the condition, so it lasts until the user closes the box.
        notices->Report(kClipsLeftAloneCondition, leftAlone.join(QChar('\n')).toStdString(), text, {},
                        ConditionNotices::Lasting::UntilAcknowledged);
    }
    return clips;
}

// ---------------------------------------------------------------------------------------------

uint32_t BeepThreadProc(void*)
{
    PlayAlarm();
    return 0;
}

// Shared by the object and its detached threads, so an alarm that outlasts the object still has a
// valid mutex and counter. The mutex guards playing.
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
    // Waits two seconds at most; a longer alarm goes on with its own copies of the state and the
    // play function.
    WaitIdle(2000);
}

void AlarmThreads::StartAlarm()
{
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard lock(state->mutex);
        // Counted before the thread exists, so a WaitIdle right after this call already waits for
        // the alarm.
        ++state->playing;
    }
    ++m_started;
    try {
        std::thread([state, play = m_play] {
            // Linux takes at most 15 characters for a thread name and refuses longer ones.
            pthread_setname_np(pthread_self(), "suvane-alarm");
            play();
            // Locked only after the sound has ended, so alarms can overlap and StartAlarm is not
            // held up by one that is playing.
            std::lock_guard lock(state->mutex);
            if (--state->playing == 0)
                state->idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for this alarm: it is not sounded, and the pass goes on.
        std::lock_guard lock(state->mutex);
        // Takes back the count made above; otherwise WaitIdle would wait its full time for an
        // alarm that does not exist.
        if (--state->playing == 0)
            state->idle.notify_all();
    }
}

bool AlarmThreads::WaitIdle(uint32_t timeoutMs)
{
    std::unique_lock lock(m_state->mutex);
    // True once no alarm plays, at once if none does; false when the time runs out first. The
    // condition is tested again after each wake-up, so a spurious one does no harm.
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_state->playing == 0; });
}
