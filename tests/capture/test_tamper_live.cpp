// A camera covered in the running program: a loopback Motion JPEG camera that sends black
// pictures for a while, through the real view, the hub and its sinks, with a notification
// service on a private session bus. With TamperAlarm=1 the covered time is one camera-covered
// event: its start line with its picture, "CAMERA COVERED" in the picture while it lasts, one
// notification and one OnTamper run (none of either while disarmed), and its end line once the
// scene is back; with TamperAlarm=0 nothing of it at all.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "avi_probe.h"
#include "command_record.h"
#include "event_log.h"
#include "event_sinks.h"
#include "fake_notifications.h"
#include "live_events.h"
#include "live_tamper.h"
#include "shell_fixture.h"
#include "stream_servers.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Whether the picture shows the tamper's banner: the top edge of its red frame, whole, at the
// top centre ("CAMERA COVERED" is 126 pixels wide).
// JPEG's colour subsampling leaves less of a red line of one pixel: redLeast says how much.
bool ShowsCoveredBanner(const QImage& picture, int redLeast = 200)
{
    if (picture.width() != kWidth || picture.height() < 40)
        return false;
    const int width = 126, left = (kWidth - width) / 2 - 3, y = 24 - 3;
    for (int x = left; x < left + width + 6; ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.red() < redLeast || c.red() < 2 * std::max(c.green(), c.blue()))
            return false;
    }
    return true;
}

struct Case {
    const char* name;
    int tamperAlarm;
    int armed;
};

class TamperLive : public ::testing::TestWithParam<Case> {};

TEST_P(TamperLive, ACoveredCameraIsOneEventWithItsPictureText)
{
    const Case c = GetParam();
    const bool watched = c.tamperAlarm == 1;
    const bool told = watched && c.armed == 1;
    qputenv("GSETTINGS_BACKEND", "memory");   // see the camera health test
    NotificationService service;
    ASSERT_EQ(service.Problem(), "");

    TempDir clips("tamper-live");
    TempDir tools("tamper-live-tools");
    const std::string script = tools / "said.sh";
    WriteRecordingScript(script);
    const std::string runs = tools / "tamper";

    MjpegHttpServer camera(kWidth, kHeight);
    ASSERT_TRUE(camera.Start());
    // Motion off: nothing but the tamper's banner is drawn in red.
    FrameFixture f("[Config]\nCamera=門 2\nMotion=0\nNotify=1\nArmed=" + std::to_string(c.armed) +
                   "\nTamperAlarm=" + std::to_string(c.tamperAlarm) + "\nTamperTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\nOnTamper=\"" + script + "\" " + runs +
                   " %c %k %p\n[Sources]\nCount=1\nName0=門 2\nUri0=" + camera.Uri() + "\n");
    CPeltarView& v = *f.View();
    v.OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return v.PublishedPictures() > 10 && !v.Source().IsLost(); }, 20000));
    // The scene is watched for a while before it is covered.
    QTest::qWait(1500);
    EXPECT_FALSE(ShowsCoveredBanner(v.FrontImage()));

    const std::string log = EventLogPath(clips.Path().string());
    camera.Cover(true);
    if (watched) {
        ASSERT_TRUE(WaitUntil([&] { return FileLines(log).size() == 1; }, 20000)) << "the start line";
        ASSERT_TRUE(WaitUntil([&] { return ShowsCoveredBanner(v.FrontImage()); }, 5000)) << "the text while it lasts";
    } else {
        // As long as a watch would have taken to tell it, and then some.
        QTest::qWait(3500);
        EXPECT_FALSE(ShowsCoveredBanner(v.FrontImage()));
    }
    camera.Cover(false);
    if (watched) {
        ASSERT_TRUE(WaitUntil([&] { return FileLines(log).size() == 2; }, 20000)) << "the end line";
        ASSERT_TRUE(WaitUntil([&] { return !ShowsCoveredBanner(v.FrontImage()); }, 5000)) << "gone once it is over";
    } else {
        QTest::qWait(1500);
    }
    if (told) {
        ASSERT_TRUE(WaitUntil([&] { return service.fake.received.size() == 1 && FileLines(runs).size() == 1; }, 20000));
    }
    v.Events().Drain();
    ASSERT_TRUE(f.frame->EventCommands().WaitIdle(10000));
    QTest::qWait(200);

    const std::vector<std::string> lines = FileLines(log);
    if (!watched) {
        EXPECT_TRUE(lines.empty()) << lines[0];
        EXPECT_TRUE(service.fake.received.empty());
        EXPECT_FALSE(fs::exists(runs));
        EXPECT_TRUE(f.exitCodes.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 2u);
    const auto start = ParseLogLine(lines[0]);
    const auto end = ParseLogLine(lines[1]);
    ASSERT_TRUE(start && end) << lines[0] << "\n" << lines[1];
    for (const std::string& line : lines)
        EXPECT_FALSE(ParseEventLine(line)) << "no motion event: " << line;
    EXPECT_EQ(start->kind, kKindCameraCovered);
    EXPECT_EQ(end->kind, kKindCameraCovered);
    EXPECT_FALSE(start->ended);
    EXPECT_TRUE(end->ended);
    EXPECT_EQ(start->camera, "門 2");
    EXPECT_EQ(end->camera, "門 2");
    EXPECT_EQ(start->startMs, start->endMs);
    EXPECT_EQ(end->startMs, start->startMs) << "the end spans the time it lasted";
    EXPECT_GE(end->awayMs, 1000) << "covered for longer than TamperTime";
    EXPECT_EQ(end->endMs, end->startMs + end->awayMs);
    EXPECT_TRUE(end->picture.empty());
    // The start's picture: the pass that started it, with its text.
    ASSERT_FALSE(start->picture.empty());
    const QImage picture(QString::fromStdString(PathInFolder(clips.Path().string(), start->picture)));
    ASSERT_FALSE(picture.isNull()) << start->picture;
    EXPECT_EQ(picture.size(), QSize(kWidth, kHeight));
    EXPECT_TRUE(ShowsCoveredBanner(picture, 110));
    if (told) {
        ASSERT_EQ(service.fake.received.size(), 1u);
        EXPECT_EQ(service.fake.received[0].body.section('\n', 0, 0), QString::fromUtf8(kNotifyCameraCoveredText));
        EXPECT_TRUE(service.fake.received[0].body.contains(QStringLiteral("「門 2」")));
        const std::string want =
            "門 2|camera-covered|" + PathInFolder(clips.Path().string(), start->picture) + "|";
        EXPECT_EQ(FileLines(runs), std::vector<std::string>{want});
    } else {
        EXPECT_TRUE(service.fake.received.empty()) << service.fake.received[0].body.toStdString();
        EXPECT_FALSE(fs::exists(runs)) << "disarmed: no command";
    }
    EXPECT_TRUE(f.exitCodes.empty());
}

// A camera still covered when the window is closed: the covering ends with the program, its end
// line spanning the time it lasted up to then, as the last motion event ends at exit.
TEST(TamperLiveEnd, ACoveringStillGoingOnEndsWithTheProgram)
{
    TempDir clips("tamper-live-end");
    MjpegHttpServer camera(kWidth, kHeight);
    ASSERT_TRUE(camera.Start());
    FrameFixture f("[Config]\nCamera=門 2\nMotion=0\nNotify=0\nArmed=1\nTamperAlarm=1\nTamperTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\n[Sources]\nCount=1\nName0=門 2\nUri0=" + camera.Uri() + "\n");
    CPeltarView& v = *f.View();
    v.OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return v.PublishedPictures() > 10 && !v.Source().IsLost(); }, 20000));
    QTest::qWait(1500);
    const std::string log = EventLogPath(clips.Path().string());
    camera.Cover(true);
    ASSERT_TRUE(WaitUntil([&] { return FileLines(log).size() == 1; }, 20000)) << "the start line";
    const int64_t before = WallClockMs();
    QTest::qWait(300);
    f.frame->close();
    const int64_t after = WallClockMs();

    const std::vector<std::string> lines = FileLines(log);
    ASSERT_EQ(lines.size(), 2u) << "the end is written before the program is gone";
    const auto start = ParseLogLine(lines[0]);
    const auto end = ParseLogLine(lines[1]);
    ASSERT_TRUE(start && end) << lines[0] << "\n" << lines[1];
    EXPECT_EQ(end->kind, kKindCameraCovered);
    EXPECT_FALSE(start->ended);
    EXPECT_TRUE(end->ended);
    EXPECT_EQ(end->camera, "門 2");
    EXPECT_EQ(end->startMs, start->startMs);
    EXPECT_GE(end->endMs, before + 300) << "it lasted up to the program's end";
    EXPECT_LE(end->endMs, after);
    EXPECT_EQ(end->awayMs, end->endMs - end->startMs);
    EXPECT_TRUE(end->picture.empty());
    EXPECT_TRUE(f.exitCodes.empty());
}

INSTANTIATE_TEST_SUITE_P(Watches, TamperLive,
                         ::testing::Values(Case{"Armed", 1, 1}, Case{"Disarmed", 1, 0}, Case{"Off", 0, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
