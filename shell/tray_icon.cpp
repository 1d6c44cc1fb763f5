/*
 * Keeps a tray icon in step with the main window and lets that window hide there instead of
 * closing. Signals from the frame and the view lead to Refresh, which reads the state from them
 * anew, while the menu's commands go back to the view or the frame. Hiding and showing are a pair:
 * one turns off Qt's quit on the last window closed and starts the tray check, the other undoes
 * both. The frame must have its view before the icon is made and must outlive it, since the
 * destructor still calls the frame.
 */
#include "tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "app_icon.h"
#include "app_record.h"
#include "app_strings.h"
#include "main_frame.h"
#include "menu.h"
#include "peltar_view.h"
#include "resource_ids.h"

namespace {

// The sizes trays ask for; the icon picks the nearest.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

// BuildMenu takes whatever passes here and has no branch of its own as the quit command, so an id
// added here needs a branch there too.
bool ServedByTray(int id)
{
    return id == ids::ID_TRAY_SHOW || id == ids::ID_TRAY_ARM || id == ids::ID_TRAY_DISARM ||
           id == ids::ID_EVENT_LIST || id == ids::ID_APP_EXIT;
}

}  // namespace

QIcon TrayStateIcon(bool armed, bool eventRunning)
{
    const QIcon app = AppIcon();
    QIcon icon;
    for (const int size : kTraySizes) {
        // QIcon may return a smaller picture than asked for, hence the scaling below.
        // Format_ARGB32 stores one QRgb per pixel, which the cast of the scan line relies on.
        QImage image = app.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.size() != QSize(size, size))
            image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!armed) {
            // Grey, and a little lighter, as a thing switched off.
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // Brightness 0 to 255 is squeezed into 64 to 255: black gives 64, 128 gives 64
                    // + 96 = 160, and white stays 255. The alpha is kept, so the outline does not
                    // change.
                    const int grey = 64 + qGray(row[x]) * 3 / 4;
                    row[x] = qRgba(grey, grey, grey, qAlpha(row[x]));
                }
            }
        }
        QPixmap picture = QPixmap::fromImage(image);
        if (eventRunning) {
            // Painted after the greying, so the dot is red in either state. The painter ends with
            // this block, before the icon takes the picture.
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            const qreal d = size * 0.5;
            const QRectF dot(size - d - size * 0.02, size * 0.02, d, d);
            painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
            painter.setBrush(QColor(229, 28, 35));
            painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        icon.addPixmap(picture);
    }
    return icon;
}

TrayIcon::TrayIcon(CMainFrame& frame, AppRecord& app, std::function<bool()> available)
    : m_frame(frame), m_app(app), m_available(std::move(available))
{
    m_messenger = [this](const QString& title, const QString& text) {
        m_icon.showMessage(title, text, QSystemTrayIcon::Information);
    };
    // Before Refresh below, which sets the check marks on the items made here.
    BuildMenu();
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::OnShowWindow);
    m_trayCheck.setInterval(kTrayCheckMs);
    connect(&m_trayCheck, &QTimer::timeout, this, [this] {
        if (!m_available())
            OnShowWindow();
    });
    connect(m_frame.View(), &CPeltarView::ArmedChanged, this, [this] { Refresh(); });
    connect(&m_frame, &CMainFrame::AlertRunningChanged, this, [this] { Refresh(); });
    // The camera watched is in the window's title; the tooltip names it too.
    connect(&m_frame, &QWidget::windowTitleChanged, this, [this] { Refresh(); });
    m_frame.SetCloseInstead([this] { return HideInsteadOfClosing(); });
    Refresh();
}

TrayIcon::~TrayIcon()
{
    // The callback holds this object's address, so the frame must drop it before the object goes.
    m_frame.SetCloseInstead(nullptr);
    m_icon.hide();
    QApplication::setQuitOnLastWindowClosed(true);
}

void TrayIcon::BuildMenu()
{
    for (const MenuItem& item : TrayMenu().items) {
        if (item.id == 0) {
            m_menu.addSeparator();
            continue;
        }
        if (!ServedByTray(item.id))
            continue;
        QAction* action = m_menu.addAction(QString::fromUtf8(item.text.c_str()));
        // The id in decimal is the key by which Action finds the item again.
        action->setObjectName(QString::number(item.id));
        const int id = item.id;
        if (id == ids::ID_TRAY_ARM || id == ids::ID_TRAY_DISARM) {
            action->setCheckable(true);
            connect(action, &QAction::triggered, this, [this, id] { OnArm(id == ids::ID_TRAY_ARM); });
        } else if (id == ids::ID_TRAY_SHOW) {
            connect(action, &QAction::triggered, this, &TrayIcon::OnShowWindow);
        } else if (id == ids::ID_EVENT_LIST) {
            connect(action, &QAction::triggered, this, &TrayIcon::OnEventList);
        } else {
            connect(action, &QAction::triggered, this, &TrayIcon::OnQuit);
        }
    }
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayIcon::OnMenuAboutToShow);
}

QAction* TrayIcon::Action(int id) const
{
    return m_menu.findChild<QAction*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void TrayIcon::Show() { m_icon.show(); }

void TrayIcon::Refresh()
{
    const bool armed = m_frame.View()->IsArmed();
    const bool event = m_frame.AlertRunning();
    // The picture is redrawn only on a change. m_bIconMade forces the first one: an armed copy
    // without an event equals the fields' initial values and would otherwise get no icon.
    if (!m_bIconMade || armed != m_bShownArmed || event != m_bShownEvent) {
        m_icon.setIcon(TrayStateIcon(armed, event));
        m_bIconMade = true;
        m_bShownArmed = armed;
        m_bShownEvent = event;
    }
    QString tip = QString::fromUtf8(strings::kAppTitle);
    const QString camera = QString::fromStdWString(m_frame.View()->Source().Name());
    if (!camera.isEmpty())
        tip += QStringLiteral(" - ") + camera;
    tip += QStringLiteral("\n") + (armed ? QStringLiteral("警戒中") : QStringLiteral("警戒を解除中"));
    if (event)
        tip += QStringLiteral("\n動きを検出中");
    m_icon.setToolTip(tip);
    // setChecked does not emit triggered, so setting the marks never comes back to OnArm.
    if (QAction* a = Action(ids::ID_TRAY_ARM))
        a->setChecked(armed);
    if (QAction* a = Action(ids::ID_TRAY_DISARM))
        a->setChecked(!armed);
}

void TrayIcon::OnMenuAboutToShow()
{
    Refresh();
    const bool modal = QApplication::activeModalWidget() != nullptr;
    for (QAction* action : m_menu.actions())
        if (!action->isSeparator())
            action->setEnabled(!modal || action == Action(ids::ID_TRAY_SHOW));
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        OnShowWindow();
}

void TrayIcon::OnShowWindow()
{
    m_trayCheck.stop();
    QApplication::setQuitOnLastWindowClosed(true);
    // A window already on screen is only raised, because showNormal would undo a maximized one.
    if (m_frame.isMinimized() || !m_frame.isVisible())
        m_frame.showNormal();
    m_frame.raise();
    m_frame.activateWindow();
    // A modal dialog stays in front of the window it belongs to.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

// A click flips a checkable item before triggered arrives: choosing arm while armed clears its
// mark, and if the state does not change no signal need follow to restore it.
void TrayIcon::OnArm(bool armed)
{
    // As --arm and --disarm: set by hand, held until the schedule's next edge.
    m_frame.View()->SetArmed(armed);
    Refresh();   // also the check mark of an item clicked while already checked
}

void TrayIcon::OnEventList() { m_frame.View()->OnEventList(); }

void TrayIcon::OnQuit()
{
    if (m_frame.Quitting())
        return;
    m_frame.OnCommand(ids::ID_APP_EXIT);
    // A hidden window's close does not end the event loop (the last window was closed when it
    // was hidden): the program ends here.
    if (!QApplication::quitOnLastWindowClosed())
        QCoreApplication::quit();
}

// Asks the setting and the tray at each close, so the answer can differ from one close to the
// next. After hiding, the timer looks for the tray every kTrayCheckMs and brings the window back
// once it is gone.
bool TrayIcon::HideInsteadOfClosing()
{
    if (m_app.m_bCloseToTray.load() == 0 || !m_available())
        return false;
    // While hidden, a dialog or window of the program closed is not the last window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    m_frame.hide();
    m_trayCheck.start();
    if (!m_bToldHidden) {
        m_bToldHidden = true;
        if (m_messenger)
            m_messenger(QString::fromUtf8(kHiddenTitle), QString::fromUtf8(kHiddenText));
    }
    return true;
}
