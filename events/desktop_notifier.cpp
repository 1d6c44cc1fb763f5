/*
 * Shows an event as a desktop notification over the D-Bus session bus. Both event methods go
 * through Notify, whose asynchronous reply stores the id in m_lastId, and the end notice passes
 * that id back to replace the earlier one.
 */
#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
constexpr int kExpireMs = 10000;
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::EventStarted(const QString& startTime)
{
    // Replacing id 0 asks the server for a new notification.
    Notify(QString::fromUtf8(kNotifyStartText) + "\n" + startTime, {}, 0);
}

void DesktopNotifier::EventEnded(const QString& startTime, const QString& body, const QString& picturePath)
{
    Notify(QString::fromUtf8(kNotifyEndText) + "\n" + startTime + "\n" + body, picturePath, m_lastId);
}

void DesktopNotifier::Notify(const QString& body, const QString& picturePath, uint replaces)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the notice is dropped and m_lastId stays as it was.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    QString icon;
    if (!picturePath.isEmpty()) {
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(picturePath).toString());
        icon = QUrl::fromLocalFile(picturePath).toString();
    }
    // Order and types must match the Notify signature, susssasa{sv}i; replaces must stay unsigned.
    call << QStringLiteral("Suvane") << replaces << icon << QStringLiteral("Suvane") << body << QStringList() << hints
         << kExpireMs;
    // The call doesn't block; as a child of this object, the watcher can't outlive it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // An error reply keeps the previous id.
        if (reply.isValid())
            m_lastId = reply.value();
        w->deleteLater();
    });
}
