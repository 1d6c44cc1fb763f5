#include "peltar_view.h"
#include "snapshot_files.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QFont>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "app_strings.h"
#include "area_mask.h"
#include "auto_capture.h"
#include "camera_controls.h"
#include "camera_health.h"
#include "live_tamper.h"
#include "camera_select_dlg.h"
#include "capture_devices.h"
#include "clip_file.h"
#include "detect_area_dlg.h"
#include "event_list_dlg.h"
#include "event_settings_dlg.h"
#include "source_profile.h"
#include "snapshot_files.h"
#include "sources_dlg.h"
#include "frame_store.h"
#include "message_box.h"
#include "notice_lines.h"
#include "pixel_convert.h"
#include "setting_table.h"
#include "profile_load.h"
#include "resource_ids.h"
#include "screen_still.h"
#include "sequence_start.h"
#include "settings_dlg.h"
#include "tone.h"
#include "window_placement.h"

namespace {
constexpr int kPreviewRateMs = 66;
// Without a camera the window still shows a (black) picture of this size.
constexpr int kNoCameraWidth = 320;
constexpr int kNoCameraHeight = 240;
// The opacity of the black a picture is dimmed with while the camera is lost or a file has ended.
constexpr int kDimAlpha = 150;
// The profile's network cameras and files become the driver list's entries after the local cameras.
void ListSources(const std::vector<SourceEntry>& sources)
{
    std::vector<ConfiguredSource> listed;
    for (const SourceEntry& e : sources)
        listed.push_back({e.name, e.uri});
    SetConfiguredSources(std::move(listed));
}

// A profile with a password in it that other users may read is told about once a start; the
// next write of a setting makes it the owner's alone.
void TellExposedProfile(const ProfileFile& profile, ConditionNotices& notices)
{
    if (profile.Path().empty() || !CheckProfileSecrecy(profile.Path()).Exposed())
        return;
    notices.Report(kExposedProfileCondition, profile.Path(),
                   QString::fromUtf8(kExposedProfileText).arg(QString::fromStdString(profile.Path())), {},
                   ConditionNotices::Lasting::UntilAcknowledged);
}
}  // namespace

CPeltarView::CPeltarView(AppRecord& app, ProfileFile profile, QWidget* parent, std::string frameMutexName,
                         std::string drawMutexName)
    : QWidget(parent), CObjectAnalyzer(&app), m_dlgStill(app), m_app(app), m_profile(std::move(profile)),
      m_source(m_hWndCap, m_app.m_nSourceTimeout, m_frameFeed,
               {[this](int index) { return ReconnectCamera(index); },
                [this] { return m_nPendingExit >= 0 || m_bTornDown; }, [this] { update(); },
                [this] {
                    if (m_health) {
                        m_health->SetCamera(QString::fromStdWString(m_source.Name()).toStdString());
                        m_health->Lost();
                    }
                },
                [this] {
                    if (m_health)
                        m_health->Back();
                }}),
      m_filesFolder(QString::fromStdString(ProfileFolder(m_profile.Path())).toStdWString()), m_notices(this)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The profile is read once; the initial update takes the rest from the same snapshot.
    m_startupProfile = m_profile.Read();
    m_bDiff = ReadSetting(m_startupProfile, SettingOf("Diff"));
    m_bBack = ReadSetting(m_startupProfile, SettingOf("Back"));
    m_hFrameMutex = std::make_unique<NamedMutex>(frameMutexName);
    m_pApp->m_hFrameMutex = m_hFrameMutex.get();
    m_hDrawMutex = std::make_unique<NamedMutex>(drawMutexName);
    m_dlgStill.SetFrameLock(m_hFrameMutex.get());
    m_dlgStill.SetNotices(&m_notices);
    m_dlgStill.SetFilesFolder(m_filesFolder);
    m_dlgVideo.SetFilesFolder(m_filesFolder);
    m_autoCapture =
        std::make_unique<AutoCapture>(m_app, m_hWndCap, m_bAutoRecording, &m_notices, FreeBytesOnDisk, m_filesFolder);
    connect(&m_notices, &ConditionNotices::Changed, this, [this] { update(); });
    m_events = std::make_unique<LiveEvents>(
        m_app, *m_autoCapture, [this] { return QString::fromStdWString(m_autoCapture->StartedPath()).toStdString(); },
        m_clock, m_eventHub);
    // Confirmation by an object detector: the settings of each event, the detector's failure
    // told once (on this thread), the tone held for a confirmation played when it comes.
    m_events->SetConfirmation(
        [this] {
            const auto utf8 = [](const std::wstring& text) { return QString::fromStdWString(text).toStdString(); };
            return ConfirmSetup{m_app.m_nObjectFilter.load(), m_app.m_bObjectFilterKeep.load() == 1,
                                DetectorSettings{utf8(m_app.m_strObjectModel), utf8(m_app.m_strObjectClasses),
                                                 m_app.m_nObjectConfidence.load()}};
        },
        [this](const std::string& why) {
            QMetaObject::invokeMethod(this, [this, why] {
                m_notices.Report("object detector", why,
                                 QStringLiteral("物体の確認ができません (%1)。確認なしで記録を続けます。")
                                     .arg(QString::fromStdString(why)),
                                 QStringLiteral("Object detector failed: confirmation is off"));
            }, Qt::QueuedConnection);
        },
        [this] { m_alarms.StartAlarm(); });
    m_tamper = std::make_unique<LiveTamper>(m_app, m_eventHub);
    m_events->SetTamper(m_tamper.get());
    m_eventHub.AddGate(&m_confirmationGate);
    m_eventHub.AddGate(&m_disarmedGate);
    m_health = std::make_unique<CameraHealth>(
        m_eventHub,
        [this] {
            const std::wstring& dir = m_app.m_strAutoCaptDir;
            return QString::fromStdWString(dir.empty() ? m_filesFolder : ResolveAgainstFolder(m_filesFolder, dir))
                .toStdString();
        },
        [this] { return m_app.m_nLostNoticeTime.load() * 1000; });
    m_health->SetDisarmed([this] { return m_app.m_bArmed.load() == 0; });
    m_exitHandler = [](int code) { QCoreApplication::exit(code); };
}

CPeltarView::~CPeltarView()
{
    Teardown();
    if (m_bAutoRecording.load() == 1 && m_hWndCap.IsWindow())
        m_hWndCap.Stop();
    if (m_pApp->m_hFrameMutex == m_hFrameMutex.get())
        m_pApp->m_hFrameMutex = nullptr;
}

void CPeltarView::OnInitialUpdate()
{
    const ProfileSnapshot profile = std::exchange(m_startupProfile, ProfileSnapshot());
    LoadSettings(m_app, profile);
    if (m_app.m_bArmed.load() == 0)
        m_app.m_bArmShown = 1;   // started disarmed: say so
    LoadSchedule(profile);       // which may decide otherwise, before anything is recorded
    LoadRecordingCodec();
    LoadPrivacyMasks(profile);   // before the first picture is shown or recorded
    ConnectCamera(profile);
    if (m_nPendingExit >= 0)
        return;
    ShowWatchedCameraInTitle();
    LoadDetectionArea(*m_pApp, profile, m_pApp->m_imgFrame.Width(), m_pApp->m_imgFrame.Height());
    FitPrivacyMasksToFrame();
    RebuildAreaMask(*m_pApp);
    // Clips a crash left unfinished get their final names before anything new is recorded.
    RepairUnfinishedRecordings(m_app, m_filesFolder, &m_notices);
    TellExposedProfile(m_profile, m_notices);
    m_autoCapture->ApplySettings();
    TellEventsTheirFolder();
    if (m_source.Awaited())
        m_areaProfile = profile;   // the area follows the awaited camera's size
    StartWorker();
    m_source.Start();
}

void CPeltarView::FatalExit(int code, const QString& message, const QString& caption,
                            const std::function<void()>& beforeExit)
{
    // Frames and errors keep arriving while the message is shown: only the first one counts.
    if (m_nPendingExit >= 0)
        return;
    m_nPendingExit = code;
    if (!message.isEmpty())
        ShowMessage(this, message, caption);
    if (beforeExit)
        beforeExit();
    if (m_exitHandler)
        m_exitHandler(code);
}

void CPeltarView::ConnectCamera(const ProfileSnapshot& profile)
{
    ListSources(ReadSources(profile));
    m_hWndCap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, this, 0);
    if (m_hWndCap.IsWindow()) {
        AttachCaptureCallbacks();
        InstallPrivacyStage();
        if (CaptureWindow* w = m_hWndCap.Window()) {
            w->SetLoopFiles(m_app.m_bLoopFile.load() == 1);
            // Each clip's event ends when the clip does, with what became of it.
            w->SetRecordingEndedHook([events = m_events.get()](const RecordingOutcome& o) {
                events->ClipEnded(o.path, o.kept, o.endedMs, o.preCaptureMs, o.namePending);
            });
        }

        // The local cameras, then the network cameras and video files of the profile.
        const auto list = CaptureDeviceList();
        bool connected = false;
        // A camera of the machine is connected here; a network camera or a video file is left
        // to the first attempt after the window is up.
        const auto connectAt = [this, &list](int index) {
            if (!(*list)[static_cast<size_t>(index)].uri.empty()) {
                m_source.ConnectByFirstAttempt();
                return false;
            }
            return m_hWndCap.DriverConnect(index) != 0;
        };
        // Another copy may watch the chosen camera already: then this one leaves it alone.
        const auto mayConnect = [this](const std::wstring& name) {
            if (!m_cameraGate || m_cameraGate(name))
                return true;
            FatalExit(0);
            return false;
        };
        const int wanted = m_app.m_strCamera.empty() ? -1 : IndexOfSource(*list, m_app.m_strCamera);
        if (!m_app.m_strCamera.empty()) {
            // The camera of the profile, without asking; one that is not there is waited for.
            m_source.Choose(m_app.m_strCamera, true);
            if (!mayConnect(m_source.Name()))
                return;
            if (wanted >= 0)
                connected = connectAt(wanted);
        } else if (list->size() == 1) {
            m_source.Choose((*list)[0].name, !(*list)[0].uri.empty());
            if (!mayConnect(m_source.Name()))
                return;
            connected = connectAt(0);
        } else {
            CCameraSelectDlg dlg;
            dlg.SetCameraCount(static_cast<int>(list->size()));
            dlg.SetSourceCount(static_cast<int>(
                std::count_if(list->begin(), list->end(), [](const CaptureDevice& d) { return !d.uri.empty(); })));
            for (size_t k = 0; k < list->size(); ++k)
                dlg.SetCameraName(static_cast<int>(k), QString::fromStdWString((*list)[k].name));
            if (dlg.DoModal() != ids::IDOK) {
                FatalExit(0);   // the user's own choice
                return;
            }
            const int chosen = dlg.GetSelected();
            if (chosen >= 0 && chosen < static_cast<int>(list->size())) {
                const CaptureDevice& device = (*list)[static_cast<size_t>(chosen)];
                m_source.Choose(device.name, !device.uri.empty());
                if (dlg.RememberChoice()) {
                    m_app.m_strCamera = device.name;
                    WriteSetting(m_profile, SettingOf("Camera"), m_app);
                }
                if (!mayConnect(m_source.Name()))
                    return;
                connected = connectAt(chosen);
            }
        }
        if (m_nPendingExit >= 0)
            return;

        if (connected) {
            m_cbFormat = static_cast<int32_t>(m_hWndCap.GetVideoFormat(nullptr, 0));
            const uint32_t size = static_cast<uint32_t>(std::clamp<int32_t>(m_cbFormat, 0, sizeof(BITMAPINFOHEADER)));
            if (m_hWndCap.GetVideoFormat(&m_bmihFormat, size) == 0) {
                connected = false;   // a format we cannot read: go on without a camera
            } else if (m_bmihFormat.biCompression != BI_RGB || m_bmihFormat.biBitCount != 24) {
                // The message, then the driver's format dialog, then the end.
                FatalExit(1, QStringLiteral("24bit RGB しかキャプチャできません"), QStringLiteral("キャプチャエラー"),
                          [this] { m_hWndCap.DlgVideoFormat(); });
                return;
            }
        }
        if (connected && m_bmihFormat.biWidth > 0 && m_bmihFormat.biHeight > 0) {
            m_nFrameWidth = m_bmihFormat.biWidth;
            m_nFrameHeight = m_bmihFormat.biHeight;
            m_source.Connected();
        } else {
            m_nFrameWidth = 0;
            m_nFrameHeight = 0;
            if (m_source.KeepsTrying())
                m_source.OnSourceLost();   // the window opens and waits for it
        }
    }

    // The window is placed and sized with or without a camera; without one it stays black.
    if (m_hFrameMutex->Wait(INFINITE)) {
        SizeFrameBuffers();
        PlaceMainWindow();
        GrowWindowToFrame();
        m_hFrameMutex->Release();
    }
    if (!m_hWndCap.IsWindow() || m_nFrameWidth.load() == 0)
        return;
    StartPreview();
}

void CPeltarView::StartPreview()
{
    m_hWndCap.GetSequenceSetup(&m_captureParms, sizeof(CAPTUREPARMS));
    FillSequenceSetup(m_captureParms, kConnectionSequence);
    m_hWndCap.SetPreviewRate(kPreviewRateMs);
    m_hWndCap.SetPreview(true);
    m_hWndCap.SetOverlay(true);
    m_hWndCap.SetSequenceSetup(&m_captureParms, sizeof(CAPTUREPARMS));
}

bool CPeltarView::ReconnectCamera(int index)
{
    bool ok = false;
    if (index >= 0 && m_hFrameMutex->Wait(INFINITE)) {
        ok = m_hWndCap.DriverConnect(index) != 0;
        CAPSTATUS status{};
        if (ok && m_hWndCap.GetStatus(&status, sizeof status) != 0 && status.uiImageWidth > 0) {
            if (m_nFrameWidth.load() == 0) {
                // The camera awaited since the start: everything is made for its size now.
                m_nFrameWidth = static_cast<int32_t>(status.uiImageWidth);
                m_nFrameHeight = static_cast<int32_t>(status.uiImageHeight);
                SizeFrameBuffers();
                GrowWindowToFrame();
                LoadDetectionArea(*m_pApp, std::exchange(m_areaProfile, ProfileSnapshot()), m_nFrameWidth.load(),
                                  m_nFrameHeight.load());
                FitPrivacyMasksToFrame();
                RebuildAreaMask(*m_pApp);
            } else {
                AdaptToVideoFormat();   // a camera back at another size
            }
        } else {
            ok = false;
        }
        m_hFrameMutex->Release();
    }
    if (ok)
        StartPreview();
    return ok;
}

void CPeltarView::ShowWatchedCameraInTitle()
{
    if (m_source.Name().empty())
        return;
    QString name = QString::fromStdWString(m_source.Name());
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    window()->setWindowTitle(QString::fromUtf8(strings::kMainTitle) + QStringLiteral(" — ") + name);
}

bool CPeltarView::OnSources()
{
    SourcesSettings current{ReadSources(m_profile), m_app.m_bLoopFile.load() == 1, m_app.m_nSourceTimeout.load(),
                            m_app.m_strCamera};
    std::vector<std::wstring> locals;
    for (const CaptureDevice& d : *CaptureDeviceList())
        if (d.uri.empty())
            locals.push_back(d.name);
    CSourcesDlg dlg(current, locals, this);
    if (dlg.DoModal() != ids::IDOK)
        return false;
    const SourcesSettings& chosen = dlg.Result();
    WriteSources(m_profile, chosen.sources);
    m_app.m_bLoopFile = chosen.loopFiles ? 1 : 0;
    m_app.m_nSourceTimeout = chosen.timeoutSeconds;
    m_app.m_strCamera = chosen.startupCamera;
    WriteSetting(m_profile, SettingOf("LoopFile"), m_app);
    WriteSetting(m_profile, SettingOf("SourceTimeout"), m_app);
    WriteSetting(m_profile, SettingOf("Camera"), m_app);
    ListSources(chosen.sources);
    m_source.SetLoopFiles(chosen.loopFiles);
    update();

    // The camera watched stays until the program starts again: say what waits for that.
    const bool newSources = std::any_of(chosen.sources.begin(), chosen.sources.end(), [&](const SourceEntry& e) {
        return std::find(current.sources.begin(), current.sources.end(), e) == current.sources.end();
    });
    const bool newStartup = chosen.startupCamera != current.startupCamera && chosen.startupCamera != m_source.Name();
    QStringList later;
    if (newSources)
        later << QStringLiteral("追加・変更したカメラは、次回の起動から選べます。");
    if (newStartup)
        later << QStringLiteral("起動時に使うカメラは、次回の起動から使われます。");
    if (!later.isEmpty())
        ShowMessage(this, later.join(QLatin1Char('\n')), {}, MessageIcon::None);
    return true;
}

void CPeltarView::SizeFrameBuffers()
{
    const int W = m_nFrameWidth.load();
    const int H = m_nFrameHeight.load();
    if (!m_hDrawMutex->Wait(INFINITE))
        return;
    ++m_nFrameBufferSizings;
    m_dcMem.Resize(W, H);
    CreateFrameBuffers(*m_pApp, m_ring, W, H);
    m_hDrawMutex->Release();
}

void CPeltarView::PlaceMainWindow()
{
    QWidget* frame = window();
    SetStaysOnTop(*frame, m_app.m_bFront.load() == 1);
    const int W = m_nFrameWidth.load() > 0 ? m_nFrameWidth.load() : kNoCameraWidth;
    const int H = m_nFrameHeight.load() > 0 ? m_nFrameHeight.load() : kNoCameraHeight;
    // A position left by a removed monitor or an edited profile is brought back onto a screen.
    frame->move(PlaceTitleBarOnScreen(m_app.m_nWindowX.load(), m_app.m_nWindowY.load(), QSize(W, H)));
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    frame->resize(W, H);
}

void CPeltarView::GrowWindowToFrame()
{
    QWidget* frame = window();
    const int W = m_nFrameWidth.load() > 0 ? m_nFrameWidth.load() : kNoCameraWidth;
    const int H = m_nFrameHeight.load() > 0 ? m_nFrameHeight.load() : kNoCameraHeight;
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // What the frame adds around the view (the menu bar) is known once its layout has run, so
    // the first step sizes the view to the frame exactly; the steps of 2 pixels that follow
    // only serve a window manager that gives less than asked.
    if (frame->layout())
        frame->layout()->activate();
    int cx = W + std::max(0, frame->width() - width());
    int cy = H + std::max(0, frame->height() - height());
    frame->resize(cx, cy);
    // A window that will not grow (the screen or the window manager refuses) ends the growth
    // instead of looping for ever.
    for (int step = 0; step < 100000; ++step) {
        if (frame->layout())
            frame->layout()->activate();
        if (width() >= W && height() >= H)
            break;
        if (width() < W)
            cx += 2;
        if (height() < H)
            cy += 2;
        const QSize before = frame->size();
        const QSize viewBefore = size();
        frame->resize(cx, cy);
        if (frame->layout())
            frame->layout()->activate();
        // Nor does a view that stays as it is while the window grows (it cannot become larger).
        if (frame->size() == before || size() == viewBefore)
            break;
    }
    frame->setFixedSize(frame->size());
}

LRESULT CPeltarView::FrameCallbackProc(CapHandle window, VIDEOHDR* header)
{
    if (!window.IsWindow() || !header)
        return 0;
    if (m_nPendingExit >= 0)
        return 0;   // the program is ending
    BITMAPINFOHEADER format{};
    const LRESULT length = window.GetVideoFormat(nullptr, 0);
    const uint32_t size = static_cast<uint32_t>(std::clamp<LRESULT>(length, 0, sizeof(BITMAPINFOHEADER)));
    if (window.GetVideoFormat(&format, size) == 0)
        return 0;
    if (format.biCompression != BI_RGB || format.biBitCount != 24) {
        FatalExit(1, QStringLiteral("24bit RGB しかキャプチャできません"), {}, [window] { window.DlgVideoFormat(); });
        return 0;
    }
    m_source.FrameArrived();
    // A stream that changes its size on its own is followed as a format change would be.
    if (format.biWidth > 0 && format.biHeight > 0 && m_nFrameWidth.load() > 0 &&
        (format.biWidth != m_nFrameWidth.load() || format.biHeight != m_nFrameHeight.load()) &&
        m_hFrameMutex->Wait(m_frameLockWaitMs)) {
        AdaptToVideoFormat();
        m_hFrameMutex->Release();
    }
    // A frame not stored (the lock not had in time, another size) is given back to the driver:
    // the picture still points at the previous one, which must stay as it is.
    return StoreFrame(*m_pApp, format, *header, m_frameLockWaitMs, &m_frameFeed) == FrameStore::Stored ? 1 : 0;
}

LRESULT CPeltarView::ErrorCallbackProc(CapHandle, int32_t number, const std::wstring& text)
{
    if (number == 0 || m_nPendingExit >= 0)
        return 1;
    if (number == IDS_CAP_DRIVER_ERROR && m_source.KeepsTrying())
        return 1;   // a camera that is waited for: tried again later
    if (number == IDS_CAP_DRIVER_ERROR) {
        FatalExit(1, QStringLiteral("初期化エラー\nカメラが使える状態ではありません"));
        return 1;
    }
    if (number == CAP_ERROR_STREAM_LOST) {
        m_source.OnSourceLost();   // shown in the picture, not in a box
        return 1;
    }
    const QString message = QStringLiteral("%1(%2)").arg(QString::fromStdWString(text)).arg(number).left(255);
    // A clip of the automatic recording that cannot be written comes again at every trigger:
    // the recorder tells it once per cause.
    const CaptureWindow* capture = m_hWndCap.Window();
    if ((number == CAP_ERROR_FILE_CREATE || number == CAP_ERROR_FILE_WRITE) && capture &&
        m_autoCapture->OwnsRecordingFile(capture->CaptureFile())) {
        m_autoCapture->RecordingFailed(number, message);
        return 1;
    }
    // Any other error: one box while it is open, however often the driver repeats it.
    m_notices.Report("driver error " + std::to_string(number), QString::fromStdWString(text).toStdString(), message,
                     {}, ConditionNotices::Lasting::UntilAcknowledged);
    return 1;
}

void CPeltarView::StartWorker()
{
    if (m_worker && m_worker->Running())
        return;
    const DisplayView view{*this, m_ring, m_nFrameWidth, m_nFrameHeight, m_bDiff, m_bBack, m_bStopThread,
                           m_hFrameMutex.get(), m_hDrawMutex.get(), *this, m_source.LostFlag(), &m_frameFeed,
                           &m_bShown};
    WatchExposure();
    const DisplayPorts ports{m_clock, m_sleeper, m_localClock, *this, *m_events, m_events.get()};
    m_loop = std::make_unique<DisplayLoop>(view, ports);
    // The worker's end wakes the user-interface thread should it be waiting in StopWorker.
    m_worker = std::make_unique<DisplayWorker>(*m_loop, [this] {
        QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
    });
    m_worker->Start();
}

void CPeltarView::StopWorker()
{
    if (!m_worker)
        return;
    // The worker may be waiting for this thread (the automatic recording): keep serving it.
    m_worker->Stop([] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    });
    m_worker.reset();
    m_loop.reset();
}

void CPeltarView::Teardown()
{
    if (m_bTornDown)
        return;
    m_bTornDown = true;
    StopWorker();
    // A clip still running ends with the program, and its event with it.
    if (CaptureWindow* w = m_hWndCap.Window(); w && w->IsCapturing())
        m_hWndCap.Stop();
    m_events->Finish();
    m_tamper->Finish(WallClockMs());
    if (CaptureWindow* w = m_hWndCap.Window())
        w->SetRecordingEndedHook({});
    // Every sink takes what happened up to now (the last event's line, picture, notification
    // and end command) before it stops; commands still running then get a second to end, then
    // SIGTERM, then SIGKILL.
    m_eventHub.Finish();
    if (m_hWndCap.IsWindow()) {
        m_hWndCap.SetCallbackFrame({});
        m_hWndCap.SetCallbackError({});
        m_hWndCap.DriverDisconnect();
    }
    // Alarm threads touch no view field, but they must be gone before the program ends.
    m_alarms.WaitIdle(1000);
    // Boxes about conditions are of no use once the program ends.
    m_notices.ClearAll();
}

void CPeltarView::FinishAtProcessExit()
{
    m_bStopThread = 1;
    if (m_hWndCap.IsWindow())
        m_hWndCap.Stop();   // its event is published as the clip ends
    // The sinks' threads outlive the event loop, and those of this thread are served here: the
    // line and picture are written, the end told and its command run, before the sinks stop.
    m_eventHub.Finish();
}

DrawSurface* CPeltarView::OffscreenSurface() { return m_dcMem.Width() > 0 ? &m_dcMem : nullptr; }

void CPeltarView::Publish(const DrawSurface& surface)
{
    {
        std::lock_guard<std::mutex> lock(m_frontMutex);
        static_cast<const MemorySurface&>(surface).CopyTo(m_front);
        ++m_nPublished;   // with the picture, so that a paint never takes one for the other
    }
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CPeltarView::WatchExposure()
{
    QWidget* top = window();
    top->installEventFilter(this);
    if (QWindow* handle = top->windowHandle(); handle && handle != m_watchedWindow) {
        handle->installEventFilter(this);
        m_watchedWindow = handle;
        m_covered.Follow(handle);
    }
    FollowExposure();
}

void CPeltarView::FollowExposure()
{
    const QWidget* top = window();
    const QWindow* handle = top->windowHandle();
    const bool shown = isVisible() && !top->isMinimized() && handle && handle->isExposed() && !m_covered.Covered();
    if (shown && m_bShown.load() == 0) {
        if (m_loop)
            m_loop->RequestRedraw();
        update();
    }
    m_bShown = shown ? 1 : 0;
}

bool CPeltarView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::PlatformSurface:
    case QEvent::WinIdChange:
        if (watched == window() && window()->windowHandle() != m_watchedWindow) {
            if (QWindow* handle = window()->windowHandle()) {
                handle->installEventFilter(this);
                m_watchedWindow = handle;
                m_covered.Follow(handle);
            }
        }
        FollowExposure();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QImage CPeltarView::FrontImage() const
{
    std::lock_guard<std::mutex> lock(m_frontMutex);
    return m_front.copy();
}

void CPeltarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QString lost = m_source.LostSourceText();
    const QString state = lost.isEmpty() ? m_source.EndedSourceText() : lost;
    {
        std::lock_guard<std::mutex> lock(m_frontMutex);
        // The picture is in the backing store's own format, so drawing it is a copy; only what
        // it leaves uncovered, right of it and below it, is filled black. With the state of the
        // camera over it, the picture is dimmed once for every picture published, not at every
        // paint (the countdown's, the expose's).
        const QImage* shown = &m_front;
        if (!state.isEmpty() && !m_front.isNull()) {
            if (m_dimmed.isNull() || m_nDimmedOf != m_nPublished.load() || m_dimmed.size() != m_front.size()) {
                // As a painter's fill with translucent black would, on this thread (the painter
                // spreads a large fill over Qt's pool of threads).
                m_dimmed = m_front.convertToFormat(QImage::Format_RGB32);
                DimXrgb(m_dimmed.bits(), static_cast<size_t>(m_dimmed.bytesPerLine()), m_dimmed.width(),
                        m_dimmed.height(), kDimAlpha);
                m_nDimmedOf = m_nPublished.load();
            }
            shown = &m_dimmed;
        } else if (!m_dimmed.isNull()) {
            m_dimmed = QImage();
        }
        const int w = shown->isNull() ? 0 : shown->width(), h = shown->isNull() ? 0 : shown->height();
        if (w > 0)
            painter.drawImage(0, 0, *shown);
        if (width() > w)
            painter.fillRect(w, 0, width() - w, height(), Qt::black);
        if (height() > h)
            painter.fillRect(0, h, std::min(w, width()), height() - h, Qt::black);
    }
    if (!state.isEmpty()) {
        // The last picture stays, dimmed (black dimmed stays black), with the state of the
        // camera over it (and what GStreamer said, smaller, at the bottom).
        QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
        const int pixels = std::clamp(width() / 28, 11, 22);
        font.setPixelSize(pixels);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, state);
        const QString details = lost.isEmpty() ? QString() : m_source.LostSourceDetails();
        if (!details.isEmpty()) {
            font.setPixelSize(std::max(10, pixels * 3 / 4));
            painter.setFont(font);
            painter.setPen(QColor(220, 220, 220));
            painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                             details);
        }
    }
    QStringList lines = m_notices.PictureLines();
    // The state is drawn only once it may differ from armed, so a copy never disarmed shows the
    // picture it always did.
    if (m_app.m_bArmShown.load() != 0)
        lines.prepend(m_app.m_bArmed.load() != 0 ? QStringLiteral("ARMED") : QStringLiteral("DISARMED"));
    DrawNoticeLines(painter, lines);
}

void CPeltarView::StartAlarm()
{
    // A disarmed copy never sounds; with confirmation required the tone waits for it.
    if (m_app.m_bArmed.load(std::memory_order_relaxed) != 0 && !m_events->HoldsAlarm())
        m_alarms.StartAlarm();
}

void CPeltarView::SetArmed(bool armed)
{
    ArmedByHand(armed);
    const bool changed = IsArmed() != armed;
    m_app.m_bArmed = armed ? 1 : 0;
    m_app.m_bArmShown = 1;
    WriteSetting(m_profile, SettingOf("Armed"), armed ? 1 : 0);
    update();
    if (changed)
        emit ArmedChanged(armed);
}

bool CPeltarView::EventRunning() const { return m_events->Running(); }

void CPeltarView::TellEventsTheirFolder()
{
    const std::wstring folder =
        m_app.m_strAutoCaptDir.empty() ? m_filesFolder : ResolveAgainstFolder(m_filesFolder, m_app.m_strAutoCaptDir);
    m_events->SetDisarmedFolder(QString::fromStdWString(folder).toStdString());
    m_tamper->SetPlace(QString::fromStdWString(folder).toStdString(), QString::fromStdWString(m_source.Name()).toStdString());
}

void CPeltarView::StartAutoCapture() { m_autoCapture->StartAutoCapture(); }
void CPeltarView::ExtendAutoCapture(uint32_t remainingMs) { m_autoCapture->ExtendAutoCapture(remainingMs); }

CEventListDlg* CPeltarView::EventList() const { return m_dlgEvents; }

void CPeltarView::OnEventList()
{
    if (!m_dlgEvents) {
        m_dlgEvents = new CEventListDlg(window());
        m_dlgEvents->SetTimelineOpener([this](std::optional<int64_t> dayOfMs) { OnTimeline(dayOfMs); });
    }
    m_dlgEvents->SetFolder(QString::fromStdWString(m_app.m_strAutoCaptDir).toStdString());
    m_dlgEvents->show();
    m_dlgEvents->raise();
    m_dlgEvents->activateWindow();
}

void CPeltarView::OnTimeline(std::optional<int64_t> dayOfMs)
{
    if (!m_wndTimeline)
        m_wndTimeline = new TimelineWindow(&m_profile, QString::fromStdWString(m_app.m_strAutoCaptDir).toStdString(), window());
    if (dayOfMs)
        m_wndTimeline->DateEdit()->setDate(QDateTime::fromMSecsSinceEpoch(*dayOfMs).date());
    m_wndTimeline->show();
    m_wndTimeline->raise();
    m_wndTimeline->activateWindow();
}

bool CPeltarView::OnEventSettings()
{
    const int32_t armed = m_app.m_bArmed.load();
    if (!::OnEventSettings(this, m_app, m_profile))
        return false;
    if (m_app.m_bArmed.load() != armed) {
        ArmedByHand(IsArmed());
        emit ArmedChanged(IsArmed());
    }
    return true;
}

void CPeltarView::OnCameraStill() { m_dlgStill.OnCameraStill(this); }

void CPeltarView::OnCameraVideo() { m_dlgVideo.OnCameraVideo(this, m_hWndCap); }

void CPeltarView::OnScreenStill() { ::OnScreenStill(this, *m_hDrawMutex, m_dcMem, &m_notices); }

void CPeltarView::OnAlwaysOnTop()
{
    m_app.m_bFront = m_app.m_bFront.load() == 0 ? 1 : 0;
    SetStaysOnTop(*window(), m_app.m_bFront.load() == 1);
    WriteSetting(m_profile, SettingOf("Front"), m_app);
}

void CPeltarView::WriteDisplayFlags()
{
    WriteSetting(m_profile, SettingOf("Diff"), m_bDiff.load());
    WriteSetting(m_profile, SettingOf("Back"), m_bBack.load());
}

void CPeltarView::OnShowDifference()
{
    if (m_bDiff.load() == 0) {
        m_bDiff = 1;
        m_bBack = 0;
    } else {
        m_bDiff = 0;
    }
    WriteDisplayFlags();
}

void CPeltarView::OnShowBackground()
{
    if (m_bBack.load() == 0) {
        m_bBack = 1;
        m_bDiff = 0;
    } else {
        m_bBack = 0;
    }
    WriteDisplayFlags();
}

bool CPeltarView::OnDetectionSettings()
{
    const bool confirmed =
        ::OnDetectionSettings(this, m_app, m_profile, *m_hFrameMutex, m_nFrameWidth.load(), m_nFrameHeight.load());
    m_autoCapture->ApplySettings();
    TellEventsTheirFolder();
    return confirmed;
}

void CPeltarView::LoadRecordingCodec()
{
    RecordingCodec codec = CurrentRecordingCodec();
    const std::string keyword = QString::fromStdWString(m_app.m_strVideoCodec).toStdString();
    codec.codec = CodecFromKeyword(keyword).value_or(CaptureCodec::MotionJpeg);
    codec.h264Quality = H264QualityFromNumber(m_app.m_nVideoQuality.load());
    codec.quality = m_app.m_nJpegQuality.load();   // clamped to 1..100
    SetRecordingCodec(codec);
}

bool CPeltarView::OnDetectionArea() { return ::OnDetectionArea(this, *m_pApp, m_profile, *m_hFrameMutex); }
