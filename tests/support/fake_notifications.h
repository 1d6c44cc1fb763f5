// A notification service for tests: a private session bus (dbus-daemon started here), the
// freedesktop notification interface answered by a fake that records what it was sent, on the
// test's thread or on a thread of its own.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QVariantMap>

#include <mutex>
#include <string>
#include <vector>

struct Received {
    uint replaces = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Received> received;
    std::vector<uint> closed;
    mutable std::mutex mutex;   // guards both when the service runs on a thread of its own

    size_t Count() const
    {
        std::lock_guard lock(mutex);
        return received.size();
    }

public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        std::lock_guard lock(mutex);
        received.push_back({replaces, summary, body, hints});
        return 40 + static_cast<uint>(received.size());
    }
    void CloseNotification(uint id)
    {
        std::lock_guard lock(mutex);
        closed.push_back(id);
    }
};

// A session bus of this test alone, ended with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (daemon.waitForReadyRead(20000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    QProcess daemon;
    QString address;
};

// A notification service on the private bus under a connection of its own (so a unique name
// of its own); its ids count from 41, as a service that started again would count anew.
struct Server {
    Server(const QString& address, const QString& name) : connectionName(name)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        ok = bus.isConnected() && bus.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots) &&
             bus.registerService("org.freedesktop.Notifications");
    }
    ~Server() { Stop(); }
    void Stop()
    {
        if (!connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(connectionName);
        connectionName.clear();
    }
    FakeNotifications fake;
    QString connectionName;
    bool ok = false;
};

// A private bus that is the program's session bus from now on (made before the program's first
// use of the session bus); address is empty when dbus-daemon did not start.
struct PrivateSessionBus : PrivateBus {
    PrivateSessionBus()
    {
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
};

// The program's session bus with a notification service on it, for tests that need one service.
struct NotificationService {
    explicit NotificationService(const QString& name = "notification-service") : server(bus.address, name) {}
    // Empty when the service runs, else what went wrong.
    std::string Problem() const
    {
        return bus.address.isEmpty() ? "dbus-daemon did not start"
               : server.ok           ? ""
                                     : "the notification service could not be registered";
    }
    PrivateSessionBus bus;
    Server server;
    FakeNotifications& fake = server.fake;
};

// The same service on a thread of its own, so that it answers while the test's thread waits.
struct ThreadedServer {
    ThreadedServer(const QString& address, const QString& name)
    {
        thread.start();
        fake.moveToThread(&thread);
        QMetaObject::invokeMethod(
            &fake,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, name);
                ok = bus.isConnected() &&
                     bus.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots) &&
                     bus.registerService("org.freedesktop.Notifications");
                connectionName = name;
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedServer()
    {
        QMetaObject::invokeMethod(
            &fake,
            [&, home = QThread::currentThread()] {
                QDBusConnection::disconnectFromBus(connectionName);
                fake.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    FakeNotifications fake;
    QString connectionName;
    bool ok = false;
};

