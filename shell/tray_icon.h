// The running copy's icon in the desktop's tray (the notification area): its picture and tooltip
// say whether the copy is armed and which camera it watches, and a red dot shows while an event
// runs. A click shows the window; its menu shows the window, arms, disarms, opens the event list
// and quits the program by the window's own quit.
//
// With CloseToTray set, the close box only hides the window and the watch goes on; the first
// time in a run a message in the tray says where the program went (a click on it shows the
// window). Where the desktop has no tray the setting does nothing and the close box quits, and
// a window hidden in a tray that then goes away (the panel ended) is shown again, so the
// program never runs on hidden out of everyone's reach.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

class CMainFrame;
class QAction;
struct AppRecord;

// The tray's picture: the program's icon, greyed while disarmed, with a red dot while an event runs.
QIcon TrayStateIcon(bool armed, bool eventRunning);

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // available: whether the desktop has a tray now (QSystemTrayIcon::isSystemTrayAvailable);
    // tests give their own, as the offscreen platform has none.
    TrayIcon(CMainFrame& frame, AppRecord& app,
             std::function<bool()> available = &QSystemTrayIcon::isSystemTrayAvailable);
    ~TrayIcon() override;

    // Puts the icon in the tray.
    void Show();

    // The menu's commands, as a click on them does.
    void OnShowWindow();
    void OnArm(bool armed);
    void OnEventList();
    void OnQuit();

    // The close box's question: hides the window and says true when the setting and the desktop
    // allow it; false when the window is to close.
    bool HideInsteadOfClosing();

    // What the icon shows now.
    bool ShowsArmed() const { return m_bShownArmed; }
    bool ShowsEvent() const { return m_bShownEvent; }
    QSystemTrayIcon& Icon() { return m_icon; }
    QMenu& Menu() { return m_menu; }
    // The menu item of a command (ids::ID_TRAY_SHOW, ID_TRAY_ARM, ID_TRAY_DISARM, ID_EVENT_LIST,
    // ID_APP_EXIT).
    QAction* Action(int id) const;

    // How a message in the tray is shown; tests record it instead.
    void SetMessenger(std::function<void(const QString& title, const QString& text)> messenger)
    {
        m_messenger = std::move(messenger);
    }

    // How often a hidden window's tray is looked for.
    static constexpr int kTrayCheckMs = 2000;

    static constexpr const char* kHiddenTitle = "Suvane は監視を続けています";
    static constexpr const char* kHiddenText =
        "ウィンドウを閉じても、通知領域で監視を続けます。アイコンをクリックするとウィンドウを表示し、"
        "メニューの「終了」で終了します。";

private:
    void BuildMenu();
    // The picture, the tooltip and the check marks from the state now.
    void Refresh();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    // Before the menu opens: while a modal dialog is up only the window can be shown (the dialog
    // may change the state itself, and the program must not end beneath it).
    void OnMenuAboutToShow();

    CMainFrame& m_frame;
    AppRecord& m_app;
    std::function<bool()> m_available;
    std::function<void(const QString&, const QString&)> m_messenger;
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    QTimer m_trayCheck;   // runs while the window is hidden
    bool m_bShownArmed = true;
    bool m_bShownEvent = false;
    bool m_bToldHidden = false;
    bool m_bIconMade = false;
};
