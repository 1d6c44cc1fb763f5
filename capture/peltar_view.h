// CPeltarView: the program's single view and central object. It owns the capture window, the
// two named locks, the worker thread with its off-screen surface, and the ring of ten frames;
// through its CObjectAnalyzer base it is also the cell analyser of the detection pass.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app_record.h"
#include "arm_schedule.h"
#include "auto_capture.h"
#include "capture_window.h"
#include "condition_notices.h"
#include "covered_watch.h"
#include "detection_record.h"
#include "display_loop.h"
#include "display_worker.h"
#include "event_gates.h"
#include "event_hub.h"
#include "live_events.h"
#include "live_source.h"
#include "timeline_window.h"
#include "frame_ring.h"
#include "kernel_time.h"
#include "lock_names.h"
#include "memory_surface.h"
#include "named_mutex.h"
#include "object_analyzer.h"
#include "profile_file.h"
#include "still_capture_dlg.h"
#include "system_clocks.h"
#include "video_capture_dlg.h"
#include "vfw_types.h"

class CameraHealth;
class LiveTamper;
class CEventListDlg;
class CPeltarView;

// Told once at the start when the profile (%1) holds a password and other users may read it.
inline constexpr const char* kExposedProfileCondition = "profile readable by others";
inline constexpr const char* kExposedProfileText =
    "設定ファイル %1 にはパスワードなどの認証情報が含まれていますが、ほかのユーザーも読める状態です。\n"
    "次に設定を保存するとき、所有者だけが読み書きできる状態(0600)にします。";

class CPeltarView : public QWidget, public CObjectAnalyzer, private FrontBuffer, private AlarmStarter,
                    private AutoCaptureStarter {
    Q_OBJECT
public:
    // Reads "Diff" and "Back" and opens the two locks of these names (the application names
    // them after its profile, LockNameForProfile; tests after their process).
    CPeltarView(AppRecord& app, ProfileFile profile, QWidget* parent, std::string frameMutexName,
                std::string drawMutexName);
    ~CPeltarView() override;

    // Loads the settings, connects the camera, restores the detection area and starts the worker.
    void OnInitialUpdate();
    // Stops the worker (serving the user-interface thread meanwhile) and disconnects the camera.
    // Idempotent; runs when the view's window goes away.
    void Teardown();
    // The process is ending through exit() on the user-interface thread: tells the worker to
    // stop and finishes a recording in progress (its file gets its index), without running
    // the event loop, which may be what called exit().
    void FinishAtProcessExit();

    // The display toggles of the menu.
    void OnAlwaysOnTop();
    void OnShowDifference();
    void OnShowBackground();

    // The settings dialog and the detection-area dialog; true when confirmed.
    bool OnDetectionSettings();
    bool OnDetectionArea();
    // The privacy-mask dialog (peltar_view_privacy.cpp); true when confirmed.
    bool OnPrivacyMask();

    // The event list window (modeless, over the log of the automatic-recording folder) and the
    // event settings dialog.
    void OnEventList();
    bool OnEventSettings();
    CEventListDlg* EventList() const;
    // The timeline of every camera's events (menu 表示 → タイムライン, or the event list's button),
    // this copy's folder among them; on the day of dayOfMs (ms since the epoch) when given.
    void OnTimeline(std::optional<int64_t> dayOfMs = std::nullopt);
    TimelineWindow* Timeline() const { return m_wndTimeline; }
    // Where the events of the automatic recording are published; the program subscribes the
    // sinks that are told of them (the log writer, the notifier, the commands, the list).
    EventHub& Events() { return m_eventHub; }
    // The gates of the hub: another reason to hold records back is one more gate added here.
    // Arms (true) or disarms the copy now, keeps the state in the profile and shows it in the
    // picture from then on. User-interface thread.
    void SetArmed(bool armed);
    bool IsArmed() const { return m_app.m_bArmed.load() != 0; }
    // The state changed (by hand, by the schedule or in the event settings); the tray and whoever
    // shows the state follow this instead of asking.
    Q_SIGNAL void ArmedChanged(bool armed);
    // Whether an event (a recording, or motion while disarmed) runs now.
    bool EventRunning() const;
    // The objects that count in the last detection pass.
    int32_t CurrentObjects() const { return m_events ? m_events->CurrentObjects() : 0; }

    /* ---- The schedule of the armed state (peltar_view_schedule.cpp) ---- */
    // 設定 → 警戒のスケジュール: the dialog; on OK the profile's [Schedule] and the rule take it.
    bool OnSchedule();
    // Arms or disarms as the schedule says now, unless the state was set by hand since its last
    // edge; nothing without a schedule. Run every second, and at once after a change.
    void FollowSchedule();
    const ArmingRule& Arming() const { return m_arming; }
    // The clock the schedule is read with (the system's local time); tests give their own.
    void SetScheduleClock(LocalClock* clock) { m_scheduleClock = clock ? clock : &m_localClock; }

    // Stills and video: the two modeless dialogs and the still of the window picture.
    void OnCameraStill();
    void OnCameraVideo();
    void OnScreenStill();
    bool IsAlwaysOnTopChecked() const { return m_app.m_bFront.load() > 0; }
    bool IsShowDifferenceChecked() const { return m_bDiff.load() > 0; }
    bool IsShowBackgroundChecked() const { return m_bBack.load() > 0; }

    /* ---- The driver's dialogs and the format change (peltar_view_driver_dialogs.cpp) ---- */
    // Commands 32774, 32775, 32776 and 32788: the driver's video source, video format, video
    // display and video compression dialogs. A driver without the dialog gets the message
    // "カメラがサポートしていません"; a compression dialog that cannot be shown, "エラー".
    // After a confirmed format of another size every frame-sized buffer, the main window and
    // the detection area follow the new size (the frame lock is held across the dialog).
    void OnVideoSource();
    void OnVideoFormat();
    void OnVideoDisplay();
    void OnVideoCompression();
    // How many times the frame-sized buffers have been made (at connection and on every
    // format change of size), for tests.
    int FrameBufferSizings() const { return m_nFrameBufferSizings.load(); }
    /* ---- end of the driver's dialogs ---- */

    // The exit code of a fatal condition seen so far (format, driver error), or -1.
    int PendingExitCode() const { return m_nPendingExit; }
    // Called with the exit code when a fatal condition ends the program (default: quit the
    // event loop with that code).
    void SetExitHandler(std::function<void(int)> handler) { m_exitHandler = std::move(handler); }
    // Asked with the chosen camera's name before it is connected; when it answers false the
    // camera is not opened and the program ends with code 0 (another window watches it).
    void SetCameraGate(std::function<bool(const std::wstring&)> gate) { m_cameraGate = std::move(gate); }

    // The picture the window shows now (a copy), for tests and the screen still.
    QImage FrontImage() const;
    // Whether the worker thread runs.
    bool WorkerRunning() const { return m_worker && m_worker->Running(); }
    // Number of pictures published to the window so far.
    uint64_t PublishedPictures() const { return m_nPublished.load(); }
    // Whether the window shows the picture now (visible, not minimised, exposed): only then does
    // the worker compose it.
    bool PictureShown() const { return m_bShown.load() != 0; }
    // Conditions that repeat (recordings and stills that cannot be written, driver errors):
    // told once per cause, their lines drawn over the picture while they last.
    ConditionNotices& Notices() { return m_notices; }
    // The automatic recording the worker's trigger starts.
    AutoCapture& AutoRecorder() { return *m_autoCapture; }
    // The folder relative recording paths are resolved against: the profile's, fixed when the
    // view was made.
    const std::wstring& FilesFolder() const { return m_filesFolder; }

    // Command 32790: the network cameras and video files dialog; true when confirmed. The
    // profile's [Sources] and the three keys of watching are written then.
    bool OnSources();
    // The main window's title: the program's fixed title, then the camera watched ("… — 玄関").
    void ShowWatchedCameraInTitle();

    // The camera watched (or awaited), lost and found again: whether it is lost (the last
    // picture stays, dimmed, with a line saying so; detection and its triggers pause until it
    // is back), its name as the driver list names it, and the lines drawn about it.
    const LiveSource& Source() const { return m_source; }

    // The driver's callbacks. The frame callback answers 1 when the frame became the current
    // frame (m_imgFrame points at it), 0 when it did not: the previous one stays, and with it the
    // driver's buffer it points at.
    LRESULT FrameCallbackProc(CapHandle window, VIDEOHDR* header);
    // How long the frame callback waits for the frame lock before it leaves a frame out (3 s),
    // for tests.
    void SetFrameLockWaitForTest(uint32_t ms) { m_frameLockWaitMs = ms; }
    LRESULT ErrorCallbackProc(CapHandle window, int32_t number, const std::wstring& text);

    // Fields of the view.
    std::atomic<int32_t> m_bStopThread{0};
    std::atomic<int32_t> m_bDiff{0};
    std::atomic<int32_t> m_bBack{0};
    BITMAPINFOHEADER m_bmihFormat{};
    int32_t m_cbFormat = 0;
    std::atomic<int32_t> m_bAutoRecording{0};
    FrameRing m_ring;
    CapHandle m_hWndCap;
    CAPTUREPARMS m_captureParms{};
    std::atomic<int32_t> m_nFrameWidth{0};
    std::atomic<int32_t> m_nFrameHeight{0};
    // The two locks, shared with a second running copy of the program. The frame lock guards
    // the four images, the ring, the cell grid, the cell edge and the object table; the draw
    // lock guards the off-screen surface m_dcMem. The rule for every thread, so that no two
    // ever wait for each other: the frame lock before the draw lock, and never wait for the
    // frame lock while holding the draw lock. Both are recursive for their owner.
    std::unique_ptr<NamedMutex> m_hFrameMutex;
    std::unique_ptr<NamedMutex> m_hDrawMutex;
    MemorySurface m_dcMem;   // the off-screen surface, guarded by the draw lock
    CStillCaptureDlg m_dlgStill;
    CVideoCaptureDlg m_dlgVideo;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectCamera(const ProfileSnapshot& profile);
    // Preview on at 66 ms with the connection's sequence set-up, after a connection.
    void StartPreview();
    // Connects the camera at this index of the driver list again once the live source found it
    // answering (-1: not listed), everything made for its size; false when it does not deliver.
    bool ReconnectCamera(int index);
    // The recording codec kept in the profile ([Config] VideoCodec, VideoQuality, JpegQuality).
    void LoadRecordingCodec();
    void SizeFrameBuffers();
    void GrowWindowToFrame();
    void PlaceMainWindow();
    void StartWorker();
    void StopWorker();
    // Ends the program with code after the message (none: silently) and beforeExit, once.
    void FatalExit(int code, const QString& message = {}, const QString& caption = {},
                   const std::function<void()>& beforeExit = {});

    // FrontBuffer
    DrawSurface* OffscreenSurface() override;
    void Publish(const DrawSurface& surface) override;
    // AlarmStarter
    void StartAlarm() override;
    void TellEventsTheirFolder();
    // AutoCaptureStarter
    void StartAutoCapture() override;
    void ExtendAutoCapture(uint32_t remainingMs) override;

    /* ---- The format change (peltar_view_driver_dialogs.cpp) ---- */
    // With the frame lock held, after the format dialog: re-sizes everything for the size the
    // driver reports now, when it differs from the current frame's.
    void AdaptToVideoFormat();
    void AttachCaptureCallbacks();
    std::atomic<int> m_nFrameBufferSizings{0};   // written under the frame lock
    /* ---- end of the format change ---- */

    /* ---- The privacy masks (peltar_view_privacy.cpp) ---- */
    // Adds the mask's stage to the capture window, before any camera is connected.
    void InstallPrivacyStage();
    // Takes the profile's masks for the pictures (at their saved size: the stage scales them to
    // whatever size comes) before the first picture.
    void LoadPrivacyMasks(const ProfileSnapshot& profile);
    // With the frame lock held (or before the worker runs): the record's masks at the frame's
    // size, for detection and the dialog; the caller rebuilds the detection mask.
    void FitPrivacyMasksToFrame();
    std::shared_ptr<PrivacyFilter> m_privacy = std::make_shared<PrivacyFilter>();   // shared with the camera's thread
    /* ---- end of the privacy masks ---- */

    // The schedule's part (peltar_view_schedule.cpp).
    void LoadSchedule(const ProfileSnapshot& profile);
    // The state was set by hand (the command line, the event settings): held until the next edge.
    void ArmedByHand(bool armed);
    int64_t ScheduleNow();

    // Both display flags, as the two toggles write them.
    void WriteDisplayFlags();
    // Whether the window shows anything of the picture, from its visibility, its state and its
    // exposure; one that shows again gets its picture composed at once. User-interface thread.
    void FollowExposure();
    void WatchExposure();

    AppRecord& m_app;            // the record, with the settings the engine does not read
    ProfileFile m_profile;
    ProfileSnapshot m_areaProfile;     // to read the detection area once an awaited camera comes
    FrameFeed m_frameFeed;             // the frames stored, for the worker's passes
    uint32_t m_frameLockWaitMs = 3000;   // the frame callback's wait for the frame lock
    LiveSource m_source;               // the camera watched, lost and found again
    ProfileSnapshot m_startupProfile;   // the profile as read at construction, until the initial update
    std::wstring m_filesFolder;
    ConditionNotices m_notices;
    std::function<void(int)> m_exitHandler;
    std::function<bool(const std::wstring&)> m_cameraGate;
    int m_nPendingExit = -1;
    bool m_bTornDown = false;

    // Worker.
    SystemTickSource m_clock;
    SystemSleeper m_sleeper;
    SystemLocalClock m_localClock;
    LocalClock* m_scheduleClock = &m_localClock;
    ArmingRule m_arming;
    QTimer m_scheduleTimer;
    std::unique_ptr<DisplayLoop> m_loop;
    std::unique_ptr<DisplayWorker> m_worker;   // runs m_loop on the worker thread

    // Alarm threads, each playing on its own; teardown waits for those still playing.
    AlarmThreads m_alarms;
    std::unique_ptr<AutoCapture> m_autoCapture;

    // Events: begun by the automatic recording, fed by the worker's passes, published to the
    // hub (which outlives them), whose sinks the view does not know.
    ConfirmationGate m_confirmationGate;   // before the hub, which asks it
    DisarmedGate m_disarmedGate;          // likewise
    EventHub m_eventHub;
    std::unique_ptr<LiveEvents> m_events;
    std::unique_ptr<CameraHealth> m_health;   // the camera lost and back, as events
    std::unique_ptr<LiveTamper> m_tamper;     // the camera covered or turned, as events (worker thread)
    QPointer<CEventListDlg> m_dlgEvents;
    QPointer<TimelineWindow> m_wndTimeline;

    // The picture of the window: written by the worker, painted by the user-interface thread.
    mutable std::mutex m_frontMutex;
    QImage m_front;
    std::atomic<uint64_t> m_nPublished{0};
    std::atomic<int32_t> m_bShown{0};
    QObject* m_watchedWindow = nullptr;   // the window handle whose exposure is followed
    CoveredWatch m_covered{[this] { FollowExposure(); }};   // Qt counts a covered window as exposed
    // The front image dimmed for a lost camera, and the picture it was made of (its number).
    QImage m_dimmed;
    uint64_t m_nDimmedOf = 0;
};
