#include "peltar_app.h"

#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "app_icon.h"
#include "app_strings.h"
#include "camera_claim.h"
#include "control_socket.h"
#include "main_frame.h"
#include "memory_surface.h"
#include "message_box.h"
#include "peltar_view.h"
#include "program_places.h"
#include "qt_translations.h"
#include "resource_ids.h"
#include "termination_signals.h"
#include "tray_icon.h"
#include "unusable_profile.h"

namespace {
// The application object whose main window is up, for the exit hook; null before and after.
CPeltarApp* g_runningApp = nullptr;
}  // namespace

CPeltarApp* SuvaneApp() { return static_cast<CPeltarApp*>(QCoreApplication::instance()); }

CPeltarApp::CPeltarApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(strings::kAppTitle));
    setApplicationVersion(QStringLiteral(SUVANE_VERSION));
    // Every window and box carries the icon; the desktop finds the program's entry by name.
    setWindowIcon(AppIcon());
    setDesktopFileName(QStringLiteral(SUVANE_DESKTOP_ID));
    setQuitOnLastWindowClosed(true);
    InstallQtJapaneseTranslations(*this);
    m_pTerminationSignals = std::make_unique<TerminationSignals>();
    connect(m_pTerminationSignals.get(), &TerminationSignals::Requested, this, [this] { OnTerminationSignal(); });
    static const bool hooked = std::atexit(&CPeltarApp::OnProcessExit) == 0;
    (void)hooked;
}

CPeltarApp::~CPeltarApp()
{
    if (g_runningApp == this)
        g_runningApp = nullptr;
    m_pControl.reset();
    m_pTray.reset();
    m_pMainFrame.reset();
    m_pCameraClaim.reset();
}

bool CPeltarApp::ClaimCamera(const std::wstring& camera)
{
    m_pCameraClaim = std::make_unique<CameraClaim>(m_profile.Path(), camera);
    CMainFrame* frame = m_pMainFrame.get();
    const CameraClaim::Result result = m_pCameraClaim->Take([frame] {
        frame->showNormal();
        frame->raise();
        frame->activateWindow();
    });
    if (result == CameraClaim::Result::Taken)
        return true;
    m_pCameraClaim.reset();
    ShowMessage(nullptr, result == CameraClaim::Result::HeldAndRaised
                             ? QStringLiteral("このカメラは別のウィンドウで監視中です。\nそのウィンドウを前面に表示しました。")
                             : QStringLiteral("このカメラは別のウィンドウで監視中です。"));
    return false;
}

bool CPeltarApp::InitInstance()
{
    InstallFontSubstitutes();
    const PlaceFacts places = ThisProgramsPlaceFacts();
    if (m_profile.Path().empty()) {
        // The per-user folder of an installed program may not exist yet: the first write
        // makes it.
        m_profile = ProfileFile(ChooseProfilePath(places, ""), RunsFromOwnFolder(places)
                                                                   ? ProfileFile::MissingFolder::Fail
                                                                   : ProfileFile::MissingFolder::Create);
        if (m_profile.Path().empty())
            // Without a place for the profile the program runs on the defaults, saving nothing.
            ShowMessage(nullptr, QStringLiteral("メモリ不足エラーです。"));
    }
    const ProfileAccess access = CheckProfileAccess(m_profile.Path());
    if (access.state == ProfileAccess::State::NotAFile &&
        !ReportUnusableProfile(m_profile.Path(), access, UserCanSeeWindows())) {
        m_nExitCode = 2;
        return false;
    }
    if (m_strFrameMutex.empty())
        m_strFrameMutex = LockNameForProfile(kFrameMutexName, m_profile.Path());
    if (m_strDrawMutex.empty())
        m_strDrawMutex = LockNameForProfile(kDrawMutexName, m_profile.Path());
    m_pMainFrame = std::make_unique<CMainFrame>(*this, m_profile, m_strFrameMutex, m_strDrawMutex);
    CPeltarView* view = m_pMainFrame->View();
    view->SetCameraGate([this](const std::wstring& camera) { return ClaimCamera(camera); });
    view->SetExitHandler([this](int code) {
        m_nExitCode = code;
        QCoreApplication::exit(code);
    });
    view->OnInitialUpdate();
    if (view->PendingExitCode() >= 0) {
        m_nExitCode = view->PendingExitCode();
        return false;
    }
    if (m_bTerminationRequested) {
        // A signal came while a dialog of the start-up was open: the window was never shown,
        // so its position is not saved; the frame's teardown stops the rest.
        m_nExitCode = 0;
        return false;
    }
    m_pMainFrame->show();
    m_pMainFrame->UpdateCheckMarks();
    m_pTray = std::make_unique<TrayIcon>(*m_pMainFrame, *this);
    m_pTray->Show();
    ListenForControl();
    m_pMainFrame->StartMqtt();
    g_runningApp = this;
    return true;
}

void CPeltarApp::ListenForControl()
{
    if (m_profile.Path().empty())
        return;
    CPeltarView* view = m_pMainFrame->View();
    ControlServer::Handlers handlers;
    handlers.state = [view] {
        ControlState state;
        state.armed = view->IsArmed();
        state.camera = QString::fromStdWString(view->Source().Name()).toStdString();
        state.event = view->EventRunning();
        state.decoder = view->Source().Decoder();
        return state;
    };
    handlers.setArmed = [view](bool armed) { view->SetArmed(armed); };
    m_pControl = std::make_unique<ControlServer>(m_profile.Path(), std::move(handlers));
    std::string problem;
    if (!m_pControl->Listen(&problem)) {
        // The program runs on; only the command line cannot reach this copy.
        std::fprintf(stderr, "suvane: %s; --arm, --disarm and --status do not reach this copy\n", problem.c_str());
        m_pControl.reset();
    }
}

void CPeltarApp::OnTerminationSignal()
{
    m_bTerminationRequested = true;
    if (g_runningApp == this && m_pMainFrame)
        m_pMainFrame->Quit();
    QCoreApplication::exit(0);
}

void CPeltarApp::OnProcessExit()
{
    CPeltarApp* app = g_runningApp;
    g_runningApp = nullptr;
    // The capture layer is served by the user-interface thread only; from any other thread
    // there is nothing safe left to do.
    if (!app || !app->m_pMainFrame || QThread::currentThread() != app->thread())
        return;
    app->m_pMainFrame->FinishAtProcessExit();
}

void CPeltarApp::OnAppAbout() { m_pMainFrame->OnCommand(ids::ID_APP_ABOUT); }
