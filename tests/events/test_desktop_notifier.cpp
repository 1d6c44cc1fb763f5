// Desktop notifications reach a notification service that the test runs on a private session
// bus (dbus-daemon started here); without a bus nothing happens and nothing is shown.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include "desktop_notifier.h"
#include "message_box.h"

namespace {

struct Received {
    uint replaces = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

// Stands in for the desktop's notification service. The class info gives the slot the interface
// name that callers address.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Received> received;

public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        // The id is taken after the push, so the first notification gets 41, the second 42. An id
        // of 0 would not do, as replaces = 0 asks for a new notification.
        received.push_back({replaces, summary, body, hints});
        return 40 + static_cast<uint>(received.size());
    }
};

// A session bus of this test alone, ended with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        // With --nofork the daemon stays the process that QProcess holds, so the destructor can
        // end it. The address is read from its output; if none comes in time, it stays empty and
        // the test stops on that.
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

TEST(DesktopNotifier, StartAndEndReachTheServiceWithThePicture)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    // Before the program's first use of the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    // The service has a named connection of its own, apart from the shared session connection.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "notification-service");
    ASSERT_TRUE(service.isConnected());
    FakeNotifications fake;
    // The object is registered before the name, so whoever finds the service can already call
    // Notify.
    ASSERT_TRUE(service.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));

    DesktopNotifier notifier;
    notifier.EventStarted("2025-12-22T10:40:00.123+01:00");
    // The slot is called on this thread, so it needs a running event loop while waiting.
    ASSERT_TRUE(WaitUntil([&] { return fake.received.size() == 1; }, 20000));
    EXPECT_EQ(fake.received[0].summary, "Suvane");
    EXPECT_EQ(fake.received[0].body, QString::fromUtf8(kNotifyStartText) + "\n2025-12-22T10:40:00.123+01:00");
    EXPECT_EQ(fake.received[0].replaces, 0u);
    EXPECT_TRUE(fake.received[0].hints.isEmpty());
    QTest::qWait(100);   // the service's answer (its id) comes back

    // The end can name notification 41 only if the answer to the start has arrived, hence the wait
    // before it.
    notifier.EventEnded("2025-12-22T10:40:00.123+01:00", "長さ 3.0 秒", "/rec/a b.jpg");
    ASSERT_TRUE(WaitUntil([&] { return fake.received.size() == 2; }, 20000));
    EXPECT_EQ(fake.received[1].replaces, 41u) << "the end replaces the start's notification";
    EXPECT_NE(fake.received[1].body.indexOf("長さ 3.0 秒"), -1);
    EXPECT_EQ(fake.received[1].hints.value("image-path").toString(), QUrl::fromLocalFile("/rec/a b.jpg").toString());

    // The next event starts a notification of its own.
    notifier.EventStarted("2025-12-22T10:41:00.000+01:00");
    // The end must have dropped the kept id, or this start would overwrite the finished event's
    // notification.
    ASSERT_TRUE(WaitUntil([&] { return fake.received.size() == 3; }, 20000));
    EXPECT_EQ(fake.received[2].replaces, 0u);
    QDBusConnection::disconnectFromBus("notification-service");
}

TEST(DesktopNotifier, WithoutASessionBusNothingHappens)
{
    // No socket exists at this path. Qt shares one session connection per process, so the variable
    // counts only if nothing has opened that connection yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/suvane-test-bus");
    QStringList boxes;
    SetMessageBoxRecorder(&boxes);
    DesktopNotifier notifier;
    notifier.EventStarted("2025-12-22T10:40:00.123+01:00");
    notifier.EventEnded("2025-12-22T10:40:00.123+01:00", "x", "/rec/a.jpg");
    QTest::qWait(50);
    // These checks are EXPECT so that a failure still reaches the last line. The recorder holds a
    // pointer to the local list and must let go of it before the list ends.
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_TRUE(boxes.isEmpty());
    SetMessageBoxRecorder(nullptr);
}

}  // namespace

#include "test_desktop_notifier.moc"
