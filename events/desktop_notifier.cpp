/*
 * Shows the start and end of events as desktop notifications through D-Bus calls that don't wait
 * for their answers. A started event stays in m_shown under its start time until its end or
 * withdrawal is handled, or newer events push it out. The answer to the start brings the
 * notification's id and the server that gave it, which a replacement or a close needs. An end or
 * withdrawal that comes before that answer is therefore kept in the entry, and the answer's
 * handler carries it out.
 */
#include "desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
constexpr int kExpireMs = 10000;
// Events whose end never came (the program ended meanwhile) are forgotten beyond this many.
constexpr size_t kMaxOpenEvents = 32;
}  // namespace

QString NotificationImageUri(const QString& path) { return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()); }

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

// Hands done the notification's id and the answering service's bus name, or 0 and an empty name on
// failure. Without a session bus done runs before this returns, so callers must have their state
// ready first.
template <class Done>
void DesktopNotifier::Notify(const QString& service, const QString& body, const QString& picturePath, uint replaces,
                             Done done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(0u, QString());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    QString icon;
    if (!picturePath.isEmpty()) {
        icon = NotificationImageUri(picturePath);
        hints.insert(QStringLiteral("image-path"), icon);
    }
    // The order and types of these arguments form the signature of the Notify method; replaces is
    // 0 for a new notification.
    call << QStringLiteral("Suvane") << replaces << icon << QStringLiteral("Suvane") << body << QStringList() << hints
         << kExpireMs;
    Watch(bus.asyncCall(call), [done](const QDBusPendingCallWatcher& w) {
        const QDBusPendingReply<uint> reply = w;
        if (reply.isValid())
            done(reply.value(), reply.reply().service());
        else
            done(0u, QString());
    });
}

// The watcher is a child of this object, which is how Flush finds the calls still open.
template <class Done>
void DesktopNotifier::Watch(const QDBusPendingCall& call, Done done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher* w) {
        w->setParent(nullptr);   // answered: no longer among the calls Flush waits for
        w->deleteLater();
        done(*w);
    });
}

void DesktopNotifier::Flush(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Listed anew each round, as a delivered answer may have sent another call that must be
        // waited for too.
        const auto calls = findChildren<QDBusPendingCallWatcher*>(Qt::FindDirectChildrenOnly);
        if (calls.isEmpty())
            return;
        bool answered = false;
        for (QDBusPendingCallWatcher* call : calls)
            if (call->isFinished()) {
                call->waitForFinished();   // delivers its answer now, which may send an end
                answered = true;
            }
        if (!answered)
            QThread::msleep(5);
    }
}

// An id means something only to the server that gave it, so the close goes to that one.
void DesktopNotifier::Close(const Shown& shown)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (shown.id == 0 || shown.server.isEmpty() || !bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(shown.server, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << shown.id;
    Watch(bus.asyncCall(call), [](const QDBusPendingCallWatcher&) {});
}

void DesktopNotifier::EventWithdrawn(int64_t startMs)
{
    auto found = m_shown.find(startMs);
    if (found == m_shown.end())
        return;
    if (!found->second.answered) {
        found->second.withdrawWaiting = true;
        return;
    }
    const Shown shown = found->second;
    m_shown.erase(found);
    Close(shown);
}

void DesktopNotifier::Tell(const QString& body, const QString& picturePath)
{
    Notify(kService, body, picturePath, 0, [](uint, QString) {});
}

void DesktopNotifier::EventStarted(int64_t startMs)
{
    while (m_shown.size() >= kMaxOpenEvents)
        m_shown.erase(m_shown.begin());
    // Entered before the call, since Notify may run the handler at once and it looks for this
    // entry.
    m_shown[startMs] = Shown{};
    const QString time = QDateTime::fromMSecsSinceEpoch(startMs).toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss"));
    Notify(kService, QString::fromUtf8(kNotifyStartText) + "\n" + time, {}, 0, [this, startMs](uint id, QString server) {
        // Looked up by key again: the entry may have been dropped before the answer came.
        auto found = m_shown.find(startMs);
        if (found == m_shown.end())
            return;
        Shown& shown = found->second;
        shown.answered = true;
        shown.id = id;
        shown.server = server;
        // With both waiting, the end wins over the withdrawal.
        if (shown.endWaiting || shown.withdrawWaiting) {
            const Shown done = shown;
            m_shown.erase(found);
            if (done.endWaiting)
                SendEnd(done, done.end);
            else
                Close(done);
        }
    });
}

void DesktopNotifier::EventEnded(int64_t startMs, const QString& body, const QString& picturePath)
{
    const End end{QString::fromUtf8(kNotifyEndText) + "\n" + body, picturePath};
    auto found = m_shown.find(startMs);
    if (found == m_shown.end()) {
        SendEnd(Shown{}, end);   // its start was never shown here
        return;
    }
    // Without the id there is nothing to replace yet, so the end waits for the answer to the
    // start.
    if (!found->second.answered) {
        found->second.endWaiting = true;
        found->second.end = end;
        return;
    }
    const Shown shown = found->second;
    m_shown.erase(found);
    SendEnd(shown, end);
}

void DesktopNotifier::SendEnd(const Shown& shown, const End& end)
{
    // A start that failed or is unknown has no id: its end becomes a notification of its own.
    if (shown.id == 0 || shown.server.isEmpty()) {
        Notify(kService, end.body, end.picturePath, 0, [](uint, const QString&) {});
        return;
    }
    // The service that showed the start, by its unique name: gone, the end is shown anew by
    // whichever service there is now.
    Notify(shown.server, end.body, end.picturePath, shown.id, [this, end](uint id, const QString&) {
        // Tried once more only, as the second answer is ignored.
        if (id == 0)
            Notify(kService, end.body, end.picturePath, 0, [](uint, const QString&) {});
    });
}
