// One window per profile and camera: the claim, the request to come forward, and a claim
// left behind by a copy that crashed.
#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "camera_claim.h"
#include "process_events_until.h"

namespace {

TEST(CameraClaim, SecondCopyOfAProfileAndCameraBringsTheFirstForward)
{
    const std::string profile = "/tmp/suvane-claim-" + std::to_string(::getpid()) + "/Suvane.ini";
    int raised = 0;
    CameraClaim first(profile, L"Suvane Demo Camera");
    ASSERT_EQ(first.Take([&] { ++raised; }), CameraClaim::Result::Taken);

    {
        CameraClaim second(profile, L"Suvane Demo Camera");
        EXPECT_EQ(second.Take([] {}), CameraClaim::Result::HeldAndRaised);
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return raised == 1; }, 10000)) << "raised " << raised << " times";

    // Another camera, or another profile, is a pair of its own.
    CameraClaim otherCamera(profile, L"USB Camera");
    EXPECT_EQ(otherCamera.Take([] {}), CameraClaim::Result::Taken);
    CameraClaim otherProfile(profile + ".2", L"Suvane Demo Camera");
    EXPECT_EQ(otherProfile.Take([] {}), CameraClaim::Result::Taken);
    // The same file under another spelling is the same profile.
    CameraClaim respelled("/tmp/./suvane-claim-" + std::to_string(::getpid()) + "/../suvane-claim-" +
                              std::to_string(::getpid()) + "/Suvane.ini",
                          L"Suvane Demo Camera");
    EXPECT_EQ(respelled.Take([] {}), CameraClaim::Result::HeldAndRaised);
    ASSERT_TRUE(ProcessEventsUntil([&] { return raised == 2; }, 10000)) << "raised " << raised << " times";
}

TEST(CameraClaim, EndsWithItsCopy)
{
    const std::string profile = "/tmp/suvane-claim-end-" + std::to_string(::getpid()) + ".ini";
    auto first = std::make_unique<CameraClaim>(profile, L"cam");
    ASSERT_EQ(first->Take([] {}), CameraClaim::Result::Taken);
    first.reset();
    CameraClaim next(profile, L"cam");
    EXPECT_EQ(next.Take([] {}), CameraClaim::Result::Taken);
}

TEST(CameraClaim, ClaimOfACopyThatCrashedIsTakenOver)
{
    const std::string profile = "/tmp/suvane-claim-crash-" + std::to_string(::getpid()) + ".ini";
    CameraClaim next(profile, L"cam");
    // A lock file in the form the claim leaves it, of a process that has ended.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    QFile lock(next.LockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(dead) + "\nSuvane\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    EXPECT_EQ(next.Take([] {}), CameraClaim::Result::Taken);

    // A copy alive that cannot be reached still holds the camera.
    QString socket = next.LockPath();
    socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
    ASSERT_TRUE(QFile::remove(socket));
    CameraClaim held(profile, L"cam");
    EXPECT_EQ(held.Take([] {}), CameraClaim::Result::Held);
}

// Only the user's own copies bring the window forward: a process of another user that reaches
// the socket (its folder's and its own modes opened) is cut unanswered.
TEST(CameraClaim, AnotherUsersRequestIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    std::string pattern = (std::filesystem::temp_directory_path() / "suvane-claim-runtime-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(pattern));
    {
        const std::string profile = "/tmp/suvane-claim-user-" + std::to_string(::getpid()) + ".ini";
        int raised = 0;
        CameraClaim first(profile, L"cam");
        ASSERT_EQ(first.Take([&] { ++raised; }), CameraClaim::Result::Taken);
        CameraClaim second(profile, L"cam");   // named while the folder is private
        QString socket = first.LockPath();
        socket.replace(QStringLiteral(".lock"), QStringLiteral(".socket"));
        const std::string socketPath = socket.toStdString();
        ASSERT_EQ(::chmod(pattern.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        const pid_t intruder = ::fork();
        if (intruder == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            const bool sent = ::write(fd, "raise\n", 6) == 6;
            char byte = 0;
            (void)!::read(fd, &byte, 1);   // until the claim closes the connection
            ::_exit(sent ? 0 : 3);
        }
        int status = -1;
        bool ended = false;
        EXPECT_TRUE(ProcessEventsUntil([&] { return ended = ended || ::waitpid(intruder, &status, WNOHANG) == intruder; },
                                       20000));
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The intruder ended once the claim closed its connection, so its request was dealt with.
        EXPECT_EQ(raised, 0) << "another user's request brought the window forward";
        // The user's own second copy still brings it forward, once.
        EXPECT_EQ(second.Take([] {}), CameraClaim::Result::HeldAndRaised);
        EXPECT_TRUE(ProcessEventsUntil([&] { return raised >= 1; }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(raised, 1);
    }
    qputenv("XDG_RUNTIME_DIR", before);
    std::filesystem::remove_all(pattern);
}

}  // namespace
