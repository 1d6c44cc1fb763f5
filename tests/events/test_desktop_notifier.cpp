// Desktop notifications reach a notification service that the test runs on a private session
// bus (dbus-daemon started here); without a bus nothing happens and nothing is shown.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <mutex>

#include "desktop_notifier.h"
#include "fake_notifications.h"
#include "message_box.h"

namespace {

QString TimeText(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy/MM/dd  HH:mm:ss"); }

constexpr int64_t kStartA = 1766396400123;   // 2025-12-22, a minute apart
constexpr int64_t kStartB = kStartA + 60000, kStartC = kStartB + 60000, kStartD = kStartC + 60000;

TEST(DesktopNotifier, StartAndEndReachTheServiceWithTheTimeOnceAndThePictureEncoded)
{
    const NotificationService service;
    ASSERT_EQ(service.Problem(), "");
    std::vector<Received>& got = service.fake.received;

    DesktopNotifier notifier;
    notifier.EventStarted(kStartA);
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 1; }, 20000));
    EXPECT_EQ(got[0].summary, "Suvane");
    EXPECT_EQ(got[0].body, QString::fromUtf8(kNotifyStartText) + "\n" + TimeText(kStartA));
    EXPECT_EQ(got[0].replaces, 0u);
    EXPECT_TRUE(got[0].hints.isEmpty());

    const QString row = TimeText(kStartA) + "\n長さ 3.0 秒   最大 2 個";
    notifier.EventEnded(kStartA, row, "/rec/a b.jpg");
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 2; }, 20000));
    EXPECT_EQ(got[1].replaces, 41u) << "the end replaces the start's notification";
    EXPECT_EQ(got[1].body, QString::fromUtf8(kNotifyEndText) + "\n" + row) << "the time once, as the list shows it";
    EXPECT_EQ(got[1].hints.value("image-path").toString(), "file:///rec/a%20b.jpg");

    // The next event starts a notification of its own.
    notifier.EventStarted(kStartB);
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 3; }, 20000));
    EXPECT_EQ(got[2].replaces, 0u);
}

TEST(DesktopNotifier, PictureUriIsPercentEncoded)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/rec/a b.jpg", "file:///rec/a%20b.jpg"},
        {"/rec/100%.jpg", "file:///rec/100%25.jpg"},
        {"/rec/#1?.jpg", "file:///rec/%231%3F.jpg"},
        {"/rec/動き.jpg", "file:///rec/%E5%8B%95%E3%81%8D.jpg"},
        {"/rec/plain-name_1.jpg", "file:///rec/plain-name_1.jpg"},
    };
    for (const auto& [path, uri] : cases)
        EXPECT_EQ(NotificationImageUri(QString::fromUtf8(path)), QString::fromLatin1(uri)) << path;
}

TEST(DesktopNotifier, EachEndReplacesItsOwnStartAndNoIdOfAServiceThatWent)
{
    const PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    Server first(bus.address, "service-1");
    ASSERT_TRUE(first.ok);
    DesktopNotifier notifier;

    // An end that comes before the service answered its start still replaces that start.
    notifier.EventStarted(kStartA);
    notifier.EventEnded(kStartA, "a", {});
    ASSERT_TRUE(WaitUntil([&] { return first.fake.received.size() == 2; }, 20000));
    EXPECT_EQ(first.fake.received[1].replaces, 41u);

    notifier.EventStarted(kStartB);   // shown as 43 by the first service
    ASSERT_TRUE(WaitUntil([&] { return first.fake.received.size() == 3; }, 20000));
    QTest::qWait(200);                // its answer has come back

    // The service ends and another takes its place, counting its ids anew.
    first.Stop();
    Server second(bus.address, "service-2");
    ASSERT_TRUE(second.ok);
    notifier.EventStarted(kStartC);   // 41 on the second service
    ASSERT_TRUE(WaitUntil([&] { return second.fake.received.size() == 1; }, 20000));
    QTest::qWait(200);

    notifier.EventEnded(kStartB, "b", {});
    ASSERT_TRUE(WaitUntil([&] { return second.fake.received.size() == 2; }, 20000));
    EXPECT_EQ(second.fake.received[1].body, QString::fromUtf8(kNotifyEndText) + "\nb");
    EXPECT_EQ(second.fake.received[1].replaces, 0u) << "43 was the first service's; 41 here is another event's";
    notifier.EventEnded(kStartC, "c", {});
    ASSERT_TRUE(WaitUntil([&] { return second.fake.received.size() == 3; }, 20000));
    EXPECT_EQ(second.fake.received[2].replaces, 41u) << "its own start on this service";

    // A start while no service runs is shown by none; its end is a notification of its own.
    second.Stop();
    notifier.EventStarted(kStartD);
    QTest::qWait(200);
    Server third(bus.address, "service-3");
    ASSERT_TRUE(third.ok);
    notifier.EventEnded(kStartD, "d", {});
    ASSERT_TRUE(WaitUntil([&] { return third.fake.received.size() == 1; }, 20000));
    EXPECT_EQ(third.fake.received[0].body, QString::fromUtf8(kNotifyEndText) + "\nd");
    EXPECT_EQ(third.fake.received[0].replaces, 0u);
}

// An event whose clip could not be kept takes its start back: the start's notification is
// closed on the service that showed it, also when the withdrawal comes before that service
// answered; an event never shown closes nothing.
TEST(DesktopNotifier, AWithdrawnEventClosesItsStartOnTheServiceThatShowedIt)
{
    const NotificationService service;
    ASSERT_EQ(service.Problem(), "");
    FakeNotifications& fake = service.fake;
    DesktopNotifier notifier;

    notifier.EventStarted(kStartA);   // 41
    ASSERT_TRUE(WaitUntil([&] { return fake.received.size() == 1; }, 20000));
    QTest::qWait(200);                // its answer has come back
    notifier.EventWithdrawn(kStartA);
    ASSERT_TRUE(WaitUntil([&] { return fake.closed.size() == 1; }, 20000));
    EXPECT_EQ(fake.closed[0], 41u);

    notifier.EventStarted(kStartB);   // 42, withdrawn before the answer came
    notifier.EventWithdrawn(kStartB);
    ASSERT_TRUE(WaitUntil([&] { return fake.closed.size() == 2; }, 20000));
    EXPECT_EQ(fake.closed[1], 42u);

    notifier.EventWithdrawn(kStartC);   // never started here
    notifier.EventStarted(kStartD);     // 43: the next one goes on as ever
    notifier.EventEnded(kStartD, "d", {});
    ASSERT_TRUE(WaitUntil([&] { return fake.received.size() == 4; }, 20000));
    EXPECT_EQ(fake.received[3].replaces, 43u);
    EXPECT_EQ(fake.closed.size(), 2u);
    EXPECT_EQ(fake.received.size(), 4u) << "a withdrawal shows nothing";
}

// At the program's end the event loop no longer runs: Flush waits for the service's answers, so
// an end that waited for its start's answer is still sent, replacing that start.
TEST(DesktopNotifier, FlushSendsTheEndsStillWaitingWithoutTheEventLoop)
{
    const PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    ThreadedServer server(bus.address, "threaded-service");
    ASSERT_TRUE(server.ok);
    DesktopNotifier notifier;
    notifier.EventStarted(kStartA);
    notifier.EventEnded(kStartA, "a", {});   // waits for the start's answer
    notifier.Flush(20000);
    std::lock_guard lock(server.fake.mutex);
    ASSERT_EQ(server.fake.received.size(), 2u);
    EXPECT_EQ(server.fake.received[1].replaces, 41u);
    EXPECT_EQ(server.fake.received[1].body, QString::fromUtf8(kNotifyEndText) + "\na");
}

TEST(DesktopNotifier, WithoutASessionBusNothingHappens)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/suvane-test-bus");
    QStringList boxes;
    SetMessageBoxRecorder(&boxes);
    DesktopNotifier notifier;
    notifier.EventStarted(kStartA);
    notifier.EventEnded(kStartA, "x", "/rec/a.jpg");
    QTest::qWait(50);
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_TRUE(boxes.isEmpty());
    SetMessageBoxRecorder(nullptr);
}

}  // namespace

