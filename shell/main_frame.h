// CMainFrame: the main window with the menu and the single view. Fixed size, caption, system
// menu and minimise box; it saves its position when it closes.
#pragma once

#include <QMainWindow>
#include <QMap>

#include <functional>
#include <memory>
#include <string>

#include "lock_names.h"
#include "profile_file.h"

class CPeltarView;
class CommandRunner;
class CommandSink;
class MqttBridge;
class QAction;
struct AppRecord;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    CMainFrame(AppRecord& app, const ProfileFile& profile, std::string frameMutexName, std::string drawMutexName);
    ~CMainFrame() override;

    CPeltarView* View() const { return m_pView; }
    // The menu item of a command id, or null when the menu has none (or does not show it).
    QAction* CommandAction(int id) const { return m_actions.value(id, nullptr); }
    // Carries out a command as the menu or an accelerator would.
    void OnCommand(int id);
    // Sets the check marks of the display menu from the current flags.
    void UpdateCheckMarks();
    // Where the help page is opened (false when the desktop has nothing to show it); tests
    // replace it.
    void SetUrlOpener(std::function<bool(const QString&)> opener) { m_urlOpener = std::move(opener); }
    void OnHelpContents();
    // Shows the help page at page, or says in a box why it cannot.
    void OpenHelpPage(const QString& page);
    // The process ends through exit() while the window is up: the position is saved and a
    // recording in progress finished, without running the event loop.
    void FinishAtProcessExit();
    // The runner of the event commands (the commands running, their bound), for tests.
    CommandRunner& EventCommands();
    // MQTT (main_frame_mqtt.cpp): connects as the profile's [MQTT] says, once the camera is
    // chosen; nothing without a host.
    void StartMqtt();
    MqttBridge* Mqtt() const { return m_pMqtt.get(); }

    // Ends the program as ﾌｧｲﾙ → ｱﾌﾟﾘｹｰｼｮﾝの終了 does: the window closes for good (position
    // saved, recording finished, worker joined), whatever the close box would do.
    void Quit();
    bool Quitting() const { return m_bQuitting; }
    // Asked when the close box (or the desktop) closes the window: true when it has hidden the
    // window instead (the tray keeps the program at hand). Without it the window closes.
    void SetCloseInstead(std::function<bool()> hide) { m_closeInstead = std::move(hide); }
    // Whether an event that alerts runs now (an armed event started and not yet ended).
    bool AlertRunning() const { return m_bAlertRunning; }

signals:
    // An alerting event began (true), or the last one running ended (false).
    void AlertRunningChanged(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    // The sinks told of the view's events.
    void SubscribeEventSinks();
    // Writes the restored position, also when the window is minimised.
    void SavePosition();
    // Makes the MQTT bridge and subscribes its sink.
    void SubscribeMqtt();

    AppRecord& m_app;
    ProfileFile m_profile;
    CPeltarView* m_pView = nullptr;
    CommandSink* m_pCommands = nullptr;   // owned by the view's event hub
    std::unique_ptr<MqttBridge> m_pMqtt;
    QMap<int, QAction*> m_actions;
    std::function<bool(const QString&)> m_urlOpener;
    bool m_bClosing = false;
    bool m_bQuitting = false;
    bool m_bAlertRunning = false;
    std::function<bool()> m_closeInstead;
};
