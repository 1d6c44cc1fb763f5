// CPeltarApp: the application object. It holds the detection record and the profile, and
// starts the program: the main frame with its view, the settings, the camera and the worker.
#pragma once

#include <QApplication>
#include <memory>

#include "app_record.h"
#include "lock_names.h"
#include "profile_file.h"

class CameraClaim;
class CMainFrame;
class ControlServer;
class TerminationSignals;
class TrayIcon;

class CPeltarApp : public QApplication, public AppRecord {
    Q_OBJECT
public:
    CPeltarApp(int& argc, char** argv);
    ~CPeltarApp() override;

    // Start-up: profile path, main frame and view, initial update, the window shown.
    // False when the program must end; ExitCode() then tells with which code.
    bool InitInstance();
    int ExitCode() const { return m_nExitCode; }

    const ProfileFile& Profile() const { return m_profile; }
    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

    // The about box (commands 57664 and 32784).
    void OnAppAbout();

    // SIGTERM, SIGINT or SIGHUP: the main window is closed as by its close box (position saved,
    // recording finished, worker joined), and every event loop ends, also those of dialogs and
    // message boxes still open, so that the process ends with status 0.
    void OnTerminationSignal();
    bool TerminationRequested() const { return m_bTerminationRequested; }

    // The profile (from --profile, or a test's), set before InitInstance; without one,
    // InitInstance chooses it (see program_places.h). Tests also set the lock names, so that a
    // running copy of the program is never disturbed; without them they follow the profile.
    void SetProfilePath(const std::string& path) { m_profile = ProfileFile(path); }
    void SetLockNames(std::string frameMutex, std::string drawMutex)
    {
        m_strFrameMutex = std::move(frameMutex);
        m_strDrawMutex = std::move(drawMutex);
    }

private:
    // Claims the camera for this copy and its profile; false, after telling the user, when
    // another copy watches it.
    bool ClaimCamera(const std::wstring& camera);
    // Takes the profile's control socket for the command line's requests.
    void ListenForControl();

    // Run by exit() while the program still runs (Qt's X11 layer ends the process so when the
    // X server goes away): the recording in progress is finished and the position saved.
    static void OnProcessExit();

    ProfileFile m_profile{""};
    std::string m_strFrameMutex;
    std::string m_strDrawMutex;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<CameraClaim> m_pCameraClaim;   // this copy's profile and camera
    // The command line's requests (--arm, --disarm, --status) to this copy; asks the view, so
    // it goes before the main frame.
    std::unique_ptr<ControlServer> m_pControl;
    // The icon in the desktop's tray; it asks the frame and the view, so it goes before them.
    std::unique_ptr<TrayIcon> m_pTray;
    int m_nExitCode = 0;
    std::unique_ptr<TerminationSignals> m_pTerminationSignals;
    bool m_bTerminationRequested = false;
};

CPeltarApp* SuvaneApp();
