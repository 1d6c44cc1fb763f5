// One window per profile and camera: the claim, the request to come forward, and a claim
// left behind by a copy that crashed.
#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include "camera_claim.h"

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
    QTRY_COMPARE_WITH_TIMEOUT(raised, 1, 10000);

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
    QTRY_COMPARE_WITH_TIMEOUT(raised, 2, 10000);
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

}  // namespace
