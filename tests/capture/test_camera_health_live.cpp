// A network camera lost and back in the running program, against a loopback RTSP server that
// is stopped and started again, with a notification service on a private session bus: one
// camera-lost and one camera-back line, one notification and one command each way however
// often the camera was tried meanwhile; a loss shorter than LostNoticeTime gives the two lines
// and nothing else.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <fstream>

#include "avi_probe.h"
#include "command_record.h"
#include "event_log.h"
#include "event_sinks.h"
#include "fake_notifications.h"
#include "shell_fixture.h"
#include "stream_servers.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "s3cret-pass";

struct Case {
    const char* name;
    int lostNoticeTime;   // seconds
    bool told;            // the loss lasts longer than that
};

class CameraHealthLive : public ::testing::TestWithParam<Case> {};

TEST_P(CameraHealthLive, ALossIsOneEventWhateverTheAttempts)
{
    const Case c = GetParam();
    // GIO's settings would reach the private bus through dconf, whose connection ends the
    // process (SIGTERM) when that bus goes at the end of the test.
    qputenv("GSETTINGS_BACKEND", "memory");
    NotificationService service;
    ASSERT_EQ(service.Problem(), "");

    TempDir clips("camera-health");
    TempDir tools("camera-health-tools");
    const std::string script = tools / "said.sh";
    WriteRecordingScript(script);
    const std::string lostRuns = tools / "lost", foundRuns = tools / "found";

    RtspDemoServer server(160, 120);
    ASSERT_TRUE(server.Start());
    const std::string uri = server.Uri(std::string("viewer:") + kSecret);
    FrameFixture f("[Config]\nCamera=玄関 1\nSourceTimeout=2\nNotify=1\nAutoCaptDir=" + clips.Path().string() +
                   "\nLostNoticeTime=" + std::to_string(c.lostNoticeTime) + "\nOnCameraLost=\"" + script + "\" " +
                   lostRuns + " %c %t\nOnCameraFound=\"" + script + "\" " + foundRuns +
                   " %c\n[Sources]\nCount=1\nName0=玄関 1\nUri0=" + uri + "\n");
    std::error_code ec;
    fs::permissions(f.profile.path, fs::perms::owner_read | fs::perms::owner_write, ec);
    CPeltarView& v = *f.View();
    v.OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return v.PublishedPictures() > 3 && !v.Source().IsLost(); }, 20000));

    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return v.Source().IsLost(); }, 5000));
    // At least one attempt fails while the camera is away, so the loss is not told per retry.
    ASSERT_TRUE(WaitUntil([&] { return !v.Source().LostSourceDetails().isEmpty(); }, 31000)) << "an attempt failed";
    if (c.told) {
        ASSERT_TRUE(WaitUntil([&] { return service.fake.received.size() == 1 && FileLines(lostRuns).size() == 1; }, 20000));
        EXPECT_EQ(service.fake.received[0].body.section('\n', 0, 0), QString::fromUtf8(kNotifyCameraLostText));
        EXPECT_TRUE(service.fake.received[0].body.contains(QStringLiteral("「玄関 1」")));
        const std::vector<std::string> lost = FileLines(lostRuns);
        EXPECT_EQ(lost[0].rfind("玄関 1|", 0), 0u) << "the name is one word: " << lost[0];
    }
    ASSERT_TRUE(server.Start(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return !v.Source().IsLost(); }, 31000)) << "back";
    if (c.told)
        ASSERT_TRUE(WaitUntil([&] { return service.fake.received.size() == 2 && FileLines(foundRuns).size() == 1; }, 20000));
    v.Events().Drain();
    ASSERT_TRUE(f.frame->EventCommands().WaitIdle(10000));
    QTest::qWait(0);

    const std::vector<std::string> lines = FileLines(EventLogPath(clips.Path().string()));
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? std::string() : lines[0]);
    const auto lost = ParseLogLine(lines[0]);
    const auto back = ParseLogLine(lines[1]);
    ASSERT_TRUE(lost && back) << lines[0] << "\n" << lines[1];
    EXPECT_EQ(lost->kind, kKindCameraLost);
    EXPECT_EQ(back->kind, kKindCameraBack);
    EXPECT_EQ(lost->camera, "玄関 1");
    EXPECT_EQ(back->camera, "玄関 1");
    EXPECT_EQ(back->startMs, lost->startMs) << "the return spans the time away";
    EXPECT_GE(back->awayMs, 1000) << "away at least while an attempt failed";
    EXPECT_EQ(back->endMs, back->startMs + back->awayMs);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
        EXPECT_FALSE(ParseEventLine(line)) << "no motion event: " << line;
    }
    if (c.told) {
        EXPECT_EQ(service.fake.received.size(), 2u);
        EXPECT_EQ(service.fake.received[1].body.section('\n', 0, 0), QString::fromUtf8(kNotifyCameraBackText));
        EXPECT_EQ(FileLines(lostRuns).size(), 1u);
        EXPECT_EQ(FileLines(foundRuns), std::vector<std::string>{"玄関 1|"});
    } else {
        EXPECT_TRUE(service.fake.received.empty()) << service.fake.received[0].body.toStdString();
        EXPECT_FALSE(fs::exists(lostRuns));
        EXPECT_FALSE(fs::exists(foundRuns));
    }
    EXPECT_TRUE(f.exitCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Losses, CameraHealthLive,
                         ::testing::Values(Case{"LongerThanTheNoticeTime", 1, true},
                                           Case{"ShorterThanTheNoticeTime", 3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
