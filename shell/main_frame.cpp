/*
 * Puts up the main window around one view and turns menu items, accelerator keys and calls from
 * the application into calls on that view. A menu click and a key press both end in OnCommand,
 * which hands the work on and then refreshes the check marks. The view's event hub tells the sinks
 * subscribed here what happens. The closing flag is shared by the close, the exit hook and the
 * alert sink, so that the shutdown steps run once in a fixed order.
 */
#include "main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QShortcut>
#include <QUrl>

#include "about_dlg.h"
#include "app_icon.h"
#include "app_strings.h"
#include "desktop_opener.h"
#include "event_sinks.h"
#include "event_writer.h"
#include "menu.h"
#include "mqtt_bridge.h"
#include "message_box.h"
#include "program_places.h"
#include "peltar_view.h"
#include "running_event_sink.h"
#include "setting_table.h"
#include "resource_ids.h"


namespace {

// The commands the program serves; the menu shows only their items.
bool IsServed(int id)
{
    // An id left out here gets no menu item, though OnCommand may still carry it out: ID_APP_ABOUT
    // is such a case. A new menu command therefore needs an entry here as well as a case there.
    switch (id) {
    case ids::ID_APP_EXIT:
    case ids::ID_ALWAYS_ON_TOP:
    case ids::ID_SHOW_DIFFERENCE:
    case ids::ID_SHOW_BACKGROUND:
    case ids::ID_HELP_CONTENTS:
    case ids::ID_APP_ABOUT_MENU:
    case ids::ID_DETECTION_SETTINGS:
    case ids::ID_DETECTION_AREA:
    case ids::ID_PRIVACY_MASK:
    case ids::ID_SOURCES:
    case ids::ID_CAMERA_STILL:
    case ids::ID_CAMERA_VIDEO:
    case ids::ID_SCREEN_STILL:
    case ids::ID_VIDEO_SOURCE:
    case ids::ID_VIDEO_FORMAT:
    case ids::ID_VIDEO_DISPLAY:
    case ids::ID_VIDEO_COMPRESSION:
    case ids::ID_EVENT_SETTINGS:
    case ids::ID_SCHEDULE:
    case ids::ID_EVENT_LIST:
    case ids::ID_TIMELINE:
    case ids::ID_MQTT:
        return true;
    default:
        return false;
    }
}

bool IsToggle(int id)
{
    return id == ids::ID_ALWAYS_ON_TOP || id == ids::ID_SHOW_DIFFERENCE || id == ids::ID_SHOW_BACKGROUND;
}

}  // namespace

// Leaves out the maximise button: CustomizeWindowHint drops the default decorations, so just those
// named here remain. The order in the body matters, since the sinks need the view's hub, and
// BuildMenu ends by reading the view's flags for the check marks.
CMainFrame::CMainFrame(AppRecord& app, const ProfileFile& profile, std::string frameMutexName,
                       std::string drawMutexName)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_app(app), m_profile(profile)
{
    setWindowTitle(QString::fromUtf8(strings::kMainTitle));
    setWindowIcon(AppIcon());
    m_pView = new CPeltarView(app, profile, this, std::move(frameMutexName), std::move(drawMutexName));
    setCentralWidget(m_pView);
    SubscribeEventSinks();
    m_urlOpener = [](const QString& path) { return LaunchOnDesktop(QUrl::fromLocalFile(path)); };
    BuildMenu();
}

CMainFrame::~CMainFrame()
{
    // After a normal close this is the second Teardown of the same view, so Teardown must bear
    // being repeated. The view is a child widget and is still alive here; the base class deletes
    // it later.
    if (m_pView)
        m_pView->Teardown();
    m_pMqtt.reset();   // after the hub's last records: "offline" goes last
}

void CMainFrame::SubscribeEventSinks()
{
    // Who is told what happens: one line a sink. The log writer keeps the record on a thread of
    // its own; the others read settings or show windows, on this thread.
    EventHub& events = m_pView->Events();
    // The callbacks below read the settings each time they are called, so a changed command or
    // notification choice takes effect without subscribing again. They hold the view's pointer and
    // a reference to the application record, and both must outlive the subscriptions.
    CPeltarView* view = m_pView;
    AppRecord& app = m_app;
    events.Subscribe(std::make_unique<EventWriter>(events), SinkRole::Record, OwnThread("event writer"));
    events.Subscribe(std::make_unique<EventListSink>([view] { return view->EventList(); }), SinkRole::Record,
                     ThreadOf(this));
    events.Subscribe(std::make_unique<NotificationSink>([&app] { return app.m_bNotify.load() == 1; }),
                     SinkRole::Alert, ThreadOf(this));
    // The hub owns the sink; the pointer is kept for the camera and tamper commands set below and
    // for EventCommands.
    m_pCommands = &events.Subscribe(
        std::make_unique<CommandSink>([&app] { return QString::fromStdWString(app.m_strOnEventStart).toStdString(); },
                                      [&app] { return QString::fromStdWString(app.m_strOnEventEnd).toStdString(); },
                                      &view->Notices()),
        SinkRole::Alert, ThreadOf(this));
    // Once the window closes (also within exit(), the process's resources going) no one is told.
    events.Subscribe(std::make_unique<RunningEventSink>([this](bool running) {
                         // The flag follows the events even while closing, so AlertRunning stays
                         // right when the signal is held back.
                         m_bAlertRunning = running;
                         if (!m_bClosing)
                             emit AlertRunningChanged(running);
                     }),
                     SinkRole::Alert, ThreadOf(this));
    m_pCommands->SetCameraCommands([&app] { return QString::fromStdWString(app.m_strOnCameraLost).toStdString(); },
                                   [&app] { return QString::fromStdWString(app.m_strOnCameraFound).toStdString(); });
    m_pCommands->SetTamperCommand([&app] { return QString::fromStdWString(app.m_strOnTamper).toStdString(); });
    SubscribeMqtt();
}

void CMainFrame::BuildMenu()
{
    for (const MenuPopup& popup : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(popup.text.c_str()));
        bool anyShown = false;
        bool pendingSeparator = false;
        for (const MenuItem& item : popup.items) {
            if (item.id == 0) {
                // A separator is only remembered here and drawn before the next shown item, so
                // none leads, trails or doubles. With a shown item, a separator, an unserved item,
                // a separator and a shown item, the flag is set twice but one line is drawn.
                // Before the first shown item it stays false.
                pendingSeparator = anyShown;
                continue;
            }
            if (!IsServed(item.id))
                continue;
            if (pendingSeparator)
                menu->addSeparator();
            pendingSeparator = false;
            QAction* action = menu->addAction(QString::fromUtf8(item.text.c_str()));
            action->setObjectName(QString::number(item.id));
            action->setCheckable(IsToggle(item.id));
            // The id is copied because the handler outlives the loop, while item refers to an
            // element of it.
            const int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            // The map holds one action for an id: were an id in two popups, the later item alone
            // would get its check mark updated.
            m_actions.insert(id, action);
            anyShown = true;
        }
        if (!anyShown)
            menu->menuAction()->setVisible(false);
        // The flags can change without a menu command, so the marks are read afresh each time a
        // popup opens.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCheckMarks);
    }
    // Accelerators are made apart from the menu actions, so a key works even when its command has
    // no visible item.
    for (const Accelerator& acc : MainAccelerators()) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromUtf8(acc.keys.c_str())), this);
        const int id = acc.command;
        connect(shortcut, &QShortcut::activated, this, [this, id] { OnCommand(id); });
    }
    UpdateCheckMarks();
}

void CMainFrame::UpdateCheckMarks()
{
    // The lookup gives null for an item the menu does not show. Setting the mark emits toggled,
    // not triggered, so this does not run the command again.
    if (QAction* a = CommandAction(ids::ID_ALWAYS_ON_TOP))
        a->setChecked(m_pView->IsAlwaysOnTopChecked());
    if (QAction* a = CommandAction(ids::ID_SHOW_DIFFERENCE))
        a->setChecked(m_pView->IsShowDifferenceChecked());
    if (QAction* a = CommandAction(ids::ID_SHOW_BACKGROUND))
        a->setChecked(m_pView->IsShowBackgroundChecked());
}

void CMainFrame::OnCommand(int id)
{
    switch (id) {
    case ids::ID_APP_EXIT:
        Quit();
        break;
    case ids::ID_ALWAYS_ON_TOP:
        m_pView->OnAlwaysOnTop();
        break;
    case ids::ID_SHOW_DIFFERENCE:
        m_pView->OnShowDifference();
        break;
    case ids::ID_SHOW_BACKGROUND:
        m_pView->OnShowBackground();
        break;
    case ids::ID_HELP_CONTENTS:
        OnHelpContents();
        break;
    case ids::ID_DETECTION_SETTINGS:
        m_pView->OnDetectionSettings();
        break;
    case ids::ID_DETECTION_AREA:
        m_pView->OnDetectionArea();
        break;
    case ids::ID_PRIVACY_MASK:
        m_pView->OnPrivacyMask();
        break;
    case ids::ID_SOURCES:
        m_pView->OnSources();
        break;
    case ids::ID_CAMERA_STILL:
        m_pView->OnCameraStill();
        break;
    case ids::ID_CAMERA_VIDEO:
        m_pView->OnCameraVideo();
        break;
    case ids::ID_SCREEN_STILL:
        m_pView->OnScreenStill();
        break;
    case ids::ID_VIDEO_SOURCE:
        m_pView->OnVideoSource();
        break;
    case ids::ID_VIDEO_FORMAT:
        m_pView->OnVideoFormat();
        break;
    case ids::ID_VIDEO_DISPLAY:
        m_pView->OnVideoDisplay();
        break;
    case ids::ID_VIDEO_COMPRESSION:
        m_pView->OnVideoCompression();
        break;
    case ids::ID_EVENT_SETTINGS:
        m_pView->OnEventSettings();
        break;
    case ids::ID_SCHEDULE:
        m_pView->OnSchedule();
        break;
    case ids::ID_EVENT_LIST:
        m_pView->OnEventList();
        break;
    case ids::ID_TIMELINE:
        m_pView->OnTimeline();
        break;
    case ids::ID_MQTT:
        // The bridge exists from the constructor on, even when no host is set, so no null check is
        // needed.
        m_pMqtt->OnSettings(this);
        break;
    case ids::ID_APP_ABOUT:
    case ids::ID_APP_ABOUT_MENU: {
        CAboutDlg dlg(this);
        dlg.exec();
        break;
    }
    default:
        // A new or opened document would start the camera and the worker a second time while
        // the first run: those keys, like the editing keys, do nothing here.
        break;
    }
    // Qt flips a checkable item by itself on a click, but not on an accelerator key. Reading the
    // view's flags here corrects both cases, also when the command left the flag as it was.
    UpdateCheckMarks();
}

void CMainFrame::OnHelpContents()
{
    OpenHelpPage(QString::fromStdString(HelpPagePath()));
}

void CMainFrame::OpenHelpPage(const QString& page)
{
    // A folder of that name counts as missing too. The check comes first so that a missing page
    // and a missing browser get different messages.
    if (page.isEmpty() || !QFileInfo(page).isFile()) {
        ShowMessage(this, QString::fromUtf8(strings::kHelpPageMissing).arg(page));
        return;
    }
    if (m_urlOpener && !m_urlOpener(page))
        ShowMessage(this, QString::fromUtf8(strings::kNoHelpBrowser).arg(page));
}

void CMainFrame::SavePosition()
{
    // While minimised or maximised, pos() need not be the place the window returns to, so the
    // restored geometry is used.
    const QPoint position = isMinimized() || isMaximized() ? normalGeometry().topLeft() : pos();
    WriteSetting(m_profile, SettingOf("X"), position.x());
    WriteSetting(m_profile, SettingOf("Y"), position.y());
}

void CMainFrame::Quit()
{
    // Must be set before close(), which runs closeEvent at once: the flag makes it pass over the
    // hook that could hide the window instead.
    m_bQuitting = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The hook comes last in the test because calling it may hide the window; it must not run when
    // quitting or already closing.
    if (!m_bClosing && !m_bQuitting && m_closeInstead && m_closeInstead()) {
        event->ignore();
        return;
    }
    if (!m_bClosing) {
        // Set before the teardown, so that a nested close is merely accepted and alerts ending
        // meanwhile emit no signal. MQTT stops after the view, whose last events can then still
        // reach it.
        m_bClosing = true;
        SavePosition();
        m_pView->Teardown();
        m_pMqtt->Stop();
    }
    event->accept();
}

CommandRunner& CMainFrame::EventCommands() { return m_pCommands->Runner(); }

void CMainFrame::FinishAtProcessExit()
{
    if (m_bClosing)
        return;   // the close has done it, or is doing it further up this thread's stack
    // A close event arriving after this finds the flag set and repeats none of the steps.
    m_bClosing = true;
    SavePosition();
    m_pView->FinishAtProcessExit();
    m_pMqtt->Stop();   // "offline", and no thread of it left while the process ends
}
