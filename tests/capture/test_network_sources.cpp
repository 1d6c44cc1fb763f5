// The view on network cameras and video files: the camera named in the profile watched
// without asking (or waited for), the picture of an RTSP camera exactly the demo scene's, a
// camera lost without a box and found again, a recording at the loss finished and playable,
// a file that stays on its last picture, and credentials in no text the program shows; a camera
// that sends its frames in bursts shows the frames of every pass, and one that comes back
// (at its size or another) is not compared with what was seen before the loss.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "avi_probe.h"
#include "camera_controls.h"
#include "camera_select_dlg.h"
#include "demo_scene.h"
#include "dialog_builder.h"
#include "message_box.h"
#include "process_events_until.h"
#include "resource_ids.h"
#include "shell_fixture.h"
#include "sources_dlg.h"
#include "source_uri.h"
#include "stream_servers.h"
#include "test_camera_provider.h"
#include "wait_until.h"

namespace {

constexpr const char* kSecret = "s3cret-pass";

std::string SourcesIni(const std::string& camera, const std::string& name, const std::string& uri,
                       const std::string& more = "")
{
    return "[Config]\nCamera=" + camera + "\nSourceTimeout=2\n" + more + "\n[Sources]\nCount=1\nName0=" + name +
           "\nUri0=" + uri + "\n";
}

struct SourcesFixture : FrameFixture {
    QStringList messages;
    bool selectionShown = false;
    explicit SourcesFixture(const std::string& ini, DemoCameraMode mode = DemoCameraMode::Only) : FrameFixture(ini, mode)
    {
        SetMessageBoxRecorder(&messages);
        // As the sources dialog leaves a profile with a password: the owner's alone (else the
        // start says it is readable by others).
        std::error_code ec;
        std::filesystem::permissions(profile.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ec);
        // A camera named in the profile is never asked for: a selection dialog is noted and
        // cancelled.
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<CCameraSelectDlg*>(w); d && d->isVisible()) {
                    selectionShown = true;
                    d->reject();
                }
        });
        guard.start(50);
        View()->OnInitialUpdate();
        frame->show();
    }
    ~SourcesFixture()
    {
        SetMessageBoxRecorder(nullptr);
        SetConfiguredSources({});
    }
    CPeltarView& V() { return *View(); }

    // The demo frame the view's current frame is, or -1; with nearest, the demo frame it is
    // closest to (a file of JPEG pictures changes them a little).
    int CurrentDemoFrame(int searchUpTo, bool nearest = false)
    {
        std::vector<uint8_t> pixels;
        if (!V().m_hFrameMutex->Wait(INFINITE))
            return -1;
        const CDibImage& img = app.m_imgFrame;
        if (img.m_pBits)
            pixels.assign(img.m_pBits, img.m_pBits + size_t{3} * img.Width() * img.Height());
        const int w = img.Width(), h = img.Height();
        V().m_hFrameMutex->Release();
        int best = -1;
        long bestSum = -1;
        for (int n = 0; n < searchUpTo; ++n) {
            const std::vector<uint8_t> demo = RenderDemoFrameDib(static_cast<uint64_t>(n), w, h);
            if (demo == pixels)
                return n;
            if (!nearest || demo.size() != pixels.size())
                continue;
            long sum = 0;
            for (size_t i = 0; i < demo.size(); ++i)
                sum += std::abs(int(demo[i]) - int(pixels[i]));
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                best = n;
            }
        }
        return best;
    }
    // Every text of every window the program shows, and the boxes' texts.
    QString ShownTexts() const
    {
        QStringList all = messages;
        for (QWidget* w : QApplication::allWidgets()) {
            all << w->windowTitle() << w->toolTip();
            if (auto* l = qobject_cast<QLabel*>(w))
                all << l->text();
            if (auto* e = qobject_cast<QLineEdit*>(w))
                all << e->text();
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                all << b->text();
            if (auto* c = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < c->count(); ++i)
                    all << c->itemText(i);
        }
        all << frame->View()->Source().LostSourceText() << frame->View()->Source().LostSourceDetails();
        return all.join('\n');
    }
};

}  // namespace

TEST(NetworkSources, AnRtspCameraIsWatchedLostWithoutABoxAndFoundAgain)
{
    RtspDemoServer server(160, 120);
    ASSERT_TRUE(server.Start());
    const std::string uri = server.Uri(std::string("viewer:") + kSecret);
    SourcesFixture f(SourcesIni("玄関", "玄関", uri));
    EXPECT_FALSE(f.selectionShown);
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 3 && f.V().m_nFrameWidth.load() == 160; }, 20000));
    EXPECT_EQ(f.V().m_nFrameHeight.load(), 120);
    EXPECT_FALSE(f.V().Source().IsLost());
    EXPECT_EQ(f.V().Source().Decoder(), "") << "raw video needs no decoder";
    // The pictures are the demo scene's own frames, so detection sees exactly what it sees on
    // the demo camera.
    EXPECT_GE(f.CurrentDemoFrame(2000), 0);

    // A recording runs when the camera goes away.
    const std::string clip = (f.profile.dir / "at-the-loss.avi").string();
    CapHandle cap = f.V().m_hWndCap;
    cap.FileSetCaptureFile(std::filesystem::path(clip).wstring());
    ASSERT_NE(cap.Sequence(), 0);
    QTest::qWait(1500);

    const auto lostAt = std::chrono::steady_clock::now();
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }, 3000)) << "lost within SourceTimeout + 1 s";
    EXPECT_LE(std::chrono::steady_clock::now() - lostAt, std::chrono::seconds(3));
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    EXPECT_TRUE(f.V().Source().LostSourceText().contains(QStringLiteral("玄関")));
    EXPECT_FALSE(f.V().m_hWndCap.Window()->IsCapturing()) << "the recording ends with the camera";
    const AviProbe probe = ProbeAvi(clip);
    EXPECT_TRUE(probe.readable) << probe.output;
    EXPECT_GT(probe.duration, 0.5) << probe.output;
    EXPECT_EQ(probe.width, 160);

    // Frozen pictures are not detected on; the last one is composed again at least once a second.
    const uint64_t before = f.V().PublishedPictures();
    QTest::qWait(1500);
    EXPECT_GT(f.V().PublishedPictures(), before) << "the last picture stays on the screen";

    ASSERT_TRUE(server.Start(server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return !f.V().Source().IsLost(); }, 31000)) << "back within 31 s";
    const uint64_t back = f.V().PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > back + 3; }));
    EXPECT_GE(f.CurrentDemoFrame(2000), 0);

    const QString shown = f.ShownTexts();
    EXPECT_FALSE(shown.contains(kSecret)) << shown.toStdString();
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    EXPECT_TRUE(f.exitCodes.empty());
}

TEST(NetworkSources, AnHttpMotionJpegCameraIsShownAndItsEndIsALoss)
{
    MjpegHttpServer server(96, 72);
    ASSERT_TRUE(server.Start());
    SourcesFixture f(SourcesIni("yard", "yard", server.Uri()));
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 3 && f.V().m_nFrameWidth.load() == 96; }, 20000));
    EXPECT_EQ(f.V().m_nFrameHeight.load(), 72);
    EXPECT_EQ(f.V().Source().Decoder(), "jpegdec");
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }, 3000));
    EXPECT_EQ(f.V().Source().Decoder(), "") << "nothing is decoded while the camera is lost";
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    ASSERT_TRUE(server.Start(server.Port()));
    EXPECT_TRUE(WaitUntil([&] { return !f.V().Source().IsLost(); }, 31000));
    EXPECT_EQ(f.V().Source().Decoder(), "jpegdec");
}

// The camera of the profile is not there at the start: the window opens (no question, no end)
// and waits; once the camera appears it is watched at its own size.
TEST(NetworkSources, ACameraThatIsNotThereIsWaitedFor)
{
    SourcesFixture f("[Config]\nCamera=玄関\n");
    EXPECT_FALSE(f.selectionShown);
    EXPECT_TRUE(f.exitCodes.empty());
    EXPECT_TRUE(f.frame->isVisible());
    ASSERT_TRUE(f.V().Source().IsLost());
    EXPECT_TRUE(f.V().Source().LostSourceText().contains(QStringLiteral("「玄関」を待っています"))) << f.V().Source().LostSourceText().toStdString();
    EXPECT_EQ(f.frame->windowTitle(), QStringLiteral("Suvane Copyright (C) 2026 The Suvane Authors — 玄関"));

    RtspDemoServer server(128, 96);
    ASSERT_TRUE(server.Start());
    SetConfiguredSources({{L"玄関", server.Uri()}});
    ASSERT_TRUE(WaitUntil([&] { return !f.V().Source().IsLost(); }, 31000));
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 3; }));
    EXPECT_EQ(f.V().m_nFrameWidth.load(), 128);
    EXPECT_EQ(f.app.m_imgBackground.Width(), 128);
    EXPECT_GE(f.V().width(), 128);
    EXPECT_GE(f.V().height(), 96);
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
}

// A video file with LoopFile=0 stays on its last picture after its end: that is no loss, however
// long it lasts.
TEST(NetworkSources, AFileAtItsEndStaysWithoutLoopingAndIsNotLost)
{
    TempProfile clipFolder;
    const std::string clip = (clipFolder.dir / "old footage.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 120, 90, 6, 10));
    SourcesFixture f(SourcesIni("old", "old", clip, "LoopFile=0"));
    ASSERT_TRUE(WaitUntil([&] { return f.V().m_nFrameWidth.load() == 120 && f.V().PublishedPictures() > 2; }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return f.V().m_hWndCap.Window()->SourceEnded(); }, 10000));
    QTest::qWait(3000);   // longer than SourceTimeout
    EXPECT_FALSE(f.V().Source().IsLost());
    EXPECT_EQ(f.CurrentDemoFrame(6, true), 5) << "the last picture of the file stays";
}

// With a choice to make, the selection dialog lists the profile's sources after the local
// cameras, and its check box makes the choice the camera of every later start.
TEST(NetworkSources, TheChoiceOfTheSelectionDialogCanBeKeptForLaterStarts)
{
    TempProfile clipFolder;
    const std::string clip = (clipFolder.dir / "clip.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 64, 48, 30, 15));
    FrameFixture f("[Sources]\nCount=1\nName0=過去の映像\nUri0=" + clip + "\n");
    QStringList listed;
    QString found;
    WhenShown<CCameraSelectDlg>([&](CCameraSelectDlg& d) {
        found = DialogItem<QLabel>(d, ids::IDC_CAMERA_FOUND)->text();
        auto* combo = DialogItem<QComboBox>(d, ids::IDC_CAMERA_LIST);
        for (int i = 0; i < combo->count(); ++i)
            listed << combo->itemText(i);
        combo->setCurrentIndex(1);
        DialogItem<QCheckBox>(d, ids::IDC_CAMERA_REMEMBER)->setChecked(true);
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_CAMERA_OK), Qt::LeftButton);
    });
    f.View()->OnInitialUpdate();
    EXPECT_EQ(listed, (QStringList{QString::fromStdWString(kDemoCameraName), QStringLiteral("過去の映像")}));
    // The file is registered, not found: the count says the two apart.
    EXPECT_EQ(found, QStringLiteral("1 台のカメラと登録済みの映像 1 件があります。"));
    EXPECT_TRUE(f.frame->windowTitle().endsWith(QStringLiteral(" — 過去の映像"))) << f.frame->windowTitle().toStdString();
    // The file is connected by the first attempt, off the user-interface thread.
    EXPECT_TRUE(WaitUntil([&] { return f.View()->m_nFrameWidth.load() == 64; }, 20000));
    EXPECT_NE(f.profile.Text().find("Camera=過去の映像"), std::string::npos) << f.profile.Text();
    SetConfiguredSources({});
}

// A camera of the machine that is pulled out is lost like any other; plugged in again under
// the same name it is found in the device list and watched again.
TEST(NetworkSources, AUsbCameraPulledOutAndPluggedInAgainIsFoundAgain)
{
    ASSERT_TRUE(EnsureGStreamer());
    ASSERT_TRUE(RegisterTestCameraProvider());
    const TestCamera camera{"Test USB Camera", "videotestsrc is-live=true",
                            "video/x-raw,format={ I420, YUY2, BGR },width=[16,4096],height=[16,4096]"};
    SetTestCameras({camera});
    SourcesFixture f("[Config]\nCamera=Test USB Camera\n", DemoCameraMode::Off);
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 3 && f.V().m_nFrameWidth.load() > 0; }, 20000));

    SetTestCameras({});
    ASSERT_TRUE(f.V().m_hWndCap.Window()->PostStreamErrorForTest("The device was removed."));
    ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }, 3000));
    QTest::qWait(3500);   // attempts after 1 and 2 s find no such camera
    ASSERT_TRUE(f.V().Source().IsLost());

    SetTestCameras({camera});
    EXPECT_TRUE(WaitUntil([&] { return !f.V().Source().IsLost(); }, 31000)) << "found again under its name";
    const uint64_t back = f.V().PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > back + 3; }));
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    SetTestCameras({});
}

namespace {

// Cells of the grid marked moving by the last pass, counted under the frame lock.
int MovingCells(CPeltarView& view, const DetectionRecord& app)
{
    if (!view.m_hFrameMutex->Wait(INFINITE))
        return -1;
    int moving = 0;
    if (app.m_pCells)
        for (int64_t k = 0; k < int64_t{app.m_nCellCols} * app.m_nCellRows; ++k)
            moving += app.m_pCells[static_cast<size_t>(k)] != 0 ? 1 : 0;
    view.m_hFrameMutex->Release();
    return moving;
}

// Pixels of the shown picture in the colour of the moving cells' frames.
int YellowPixels(const QImage& picture)
{
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += (picture.pixel(x, y) & 0xffffff) == 0xffff00 ? 1 : 0;
    return n;
}

struct DemoOptionsKept {
    ~DemoOptionsKept()
    {
        SetDemoCameraOptions(DemoCameraOptions{});
        SetDemoLiveSettings(DemoLiveSettings{});
    }
};

}  // namespace

// A camera that sends four frames at once and then nothing for as long as they last (as
// network cameras and H.265 decoders do): a pass that came between two bursts compared the
// picture it had already compared, found nothing moving, and every other picture lost its
// frames. Every picture after the first pass shows the moving cells of the ever-moving scene.
// The scene runs at its fastest: a pass of a loaded machine may take a picture from the middle
// of a burst, one camera frame after the one compared last, and even then the objects have
// moved by several cells; only a picture compared with itself shows nothing moving.
TEST(NetworkSources, ACameraSendingInBurstsShowsTheFramesOfEveryPass)
{
    DemoOptionsKept restore;
    DemoCameraOptions burst;
    burst.width = 320;   // the scene moves a few cells' worth between frames
    burst.height = 240;
    burst.burstFrames = 4;
    ASSERT_TRUE(SetDemoCameraOptions(burst));
    DemoLiveSettings fast = GetDemoLiveSettings();
    fast.speed = kDemoSpeedMax;
    SetDemoLiveSettings(fast);
    SourcesFixture f("[Config]\nSourceTimeout=5\n");
    ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 10 && f.V().m_nFrameWidth.load() == burst.width; }, 20000));
    // The next 15 pictures as they are published (a picture a burst: four seconds on an idle machine).
    int pictures = 0, withoutFrames = 0;
    uint64_t seen = f.V().PublishedPictures();
    while (pictures < 15) {
        ASSERT_TRUE(ProcessEventsUntil([&] { return f.V().PublishedPictures() != seen; }, 20000))
            << "after " << pictures << " pictures";
        seen = f.V().PublishedPictures();
        ++pictures;
        if (YellowPixels(f.V().FrontImage()) == 0)
            ++withoutFrames;
    }
    EXPECT_EQ(withoutFrames, 0) << "of " << pictures << " pictures";
    EXPECT_FALSE(f.V().Source().IsLost());
}

// The camera goes away while the scene stands at one moment and comes back at another (its
// scene starts again), once at its own size and once at another. The first pictures after the
// return are the background: with the scene standing still from then on, no pass after the
// return finds anything moving; once it moves again, the passes see it.
TEST(NetworkSources, ACameraThatComesBackIsNotComparedWithWhatWasSeenBeforeTheLoss)
{
    for (const int returnWidth : {160, 128}) {
        SCOPED_TRACE(returnWidth);
        DemoOptionsKept restore;
        DemoCameraOptions options;
        options.width = 160;
        options.height = 120;
        ASSERT_TRUE(SetDemoCameraOptions(options));
        SourcesFixture f("[Config]\nSourceTimeout=5\n");
        ASSERT_TRUE(WaitUntil([&] { return f.V().PublishedPictures() > 10 && f.V().m_nFrameWidth.load() == 160; }, 20000));
        // Half a second of the moving scene, then it stands: the passes find nothing moving.
        QTest::qWait(500);
        DemoLiveSettings still = GetDemoLiveSettings();
        still.paused = true;
        SetDemoLiveSettings(still);
        ASSERT_TRUE(WaitUntil([&] { return MovingCells(f.V(), f.app) == 0; }, 5000));

        options.width = returnWidth;
        options.height = returnWidth * 3 / 4;
        ASSERT_TRUE(SetDemoCameraOptions(options));
        ASSERT_TRUE(f.V().m_hWndCap.Window()->PostStreamErrorForTest("The camera went away."));
        ASSERT_TRUE(WaitUntil([&] { return f.V().Source().IsLost(); }, 3000));
        int mostMoving = 0;
        ASSERT_TRUE(ProcessEventsUntil([&] { return !f.V().Source().IsLost(); }, 31000)) << "back";
        const uint64_t back = f.V().PublishedPictures();
        // Every pass of the next second and a half, sampled more often than passes run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            mostMoving = std::max(mostMoving, MovingCells(f.V(), f.app));
            QTest::qWait(5);
        }
        EXPECT_GT(f.V().PublishedPictures(), back + 5);
        EXPECT_EQ(f.V().m_nFrameWidth.load(), returnWidth);
        EXPECT_EQ(mostMoving, 0) << "cells found moving after the return";

        still.paused = false;
        SetDemoLiveSettings(still);
        EXPECT_TRUE(WaitUntil([&] { return MovingCells(f.V(), f.app) > 0; }, 5000)) << "the passes run";
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
    }
}

// The sources dialog's changes that wait for the next start (a camera added or changed, another
// start-up camera) are said when it is confirmed; a start-up camera that is the one watched, or
// no change at all, needs no word.
TEST(NetworkSources, WhatWaitsForTheNextStartIsSaidAtOk)
{
    const QString addedLine = QStringLiteral("追加・変更したカメラは、次回の起動から選べます。");
    const QString startupLine = QStringLiteral("起動時に使うカメラは、次回の起動から使われます。");
    const QString demo = QString::fromStdWString(kDemoCameraName);
    struct Case {
        const char* what;
        QString addName;     // empty: nothing added
        QString startup;     // the start-up camera chosen; empty: left as it was
        QStringList said;
    };
    const Case cases[] = {
        {"nothing changed", {}, {}, {}},
        {"a camera added", QStringLiteral("庭"), {}, {addedLine}},
        {"the watched camera chosen for every start", {}, demo, {}},
        {"a new camera chosen for every start", QStringLiteral("庭"), QStringLiteral("庭"),
         {addedLine + "\n" + startupLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourcesFixture f("[Config]\n");
        ASSERT_TRUE(f.messages.isEmpty());
        bool seen = false;
        WhenShown<CSourcesDlg>(
            [&](CSourcesDlg& d) {
                if (!c.addName.isEmpty()) {
                    DialogItem<QLineEdit>(d, ids::IDC_SOURCES_NAME)->setText(c.addName);
                    DialogItem<QLineEdit>(d, ids::IDC_SOURCES_URI)->setText("rtsp://127.0.0.1:1/none");
                    QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_SOURCES_ADD), Qt::LeftButton);
                }
                if (!c.startup.isEmpty()) {
                    auto* startup = DialogItem<QComboBox>(d, ids::IDC_SOURCES_STARTUP);
                    ASSERT_GE(startup->findText(c.startup), 0);
                    startup->setCurrentIndex(startup->findText(c.startup));
                }
                QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_SOURCES_OK), Qt::LeftButton);
            },
            &seen);
        EXPECT_TRUE(f.V().OnSources());
        EXPECT_TRUE(seen);
        EXPECT_EQ(f.messages, c.said.isEmpty() ? QStringList{} : QStringList{c.said.join("\n")});
        EXPECT_TRUE(f.frame->windowTitle().endsWith(QStringLiteral(" — ") + demo)) << "still the camera watched";
    }
}

namespace {

// A server that takes connections and never answers, as a camera that hangs does.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }   // the kernel's backlog holds the connections meanwhile
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace

// Why the camera cannot be watched is drawn over the picture, with GStreamer's own text as the
// details line: a wrong password, a closed port, a FIFO named as a video file (which is never
// opened, so the start does not block).
TEST(NetworkSources, WhyACameraCannotBeWatchedIsToldInThePicture)
{
    MjpegHttpServer refusing(64, 48, 1);
    refusing.RefuseEveryLogin();
    ASSERT_TRUE(refusing.Start());
    TempProfile files;
    const std::string fifo = (files.dir / "camera.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int closedPort = 0;
    {
        const SilentServer placeholder;   // a port that was free, closed when it goes
        closedPort = placeholder.Port();
    }
    ASSERT_GT(closedPort, 0);
    struct Case {
        std::string uri;
        QString line;
        QString details;
    };
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort);
    const Case cases[] = {
        {"http://viewer:" + std::string(kSecret) + "@127.0.0.1:" + std::to_string(refusing.Port()) + "/video.mjpg",
         QStringLiteral("ユーザー名かパスワードが違います。"), QStringLiteral("401")},
        {"rtsp://" + refused + "/stream", QString::fromStdString(refused) + QStringLiteral(" が接続を拒否しました。"),
         QStringLiteral("Connection refused")},
        {fifo, QStringLiteral("通常のファイルではないので、動画ファイルとして開けません。"), QStringLiteral("not a regular file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        SourcesFixture f(SourcesIni("門", "門", c.uri));
        EXPECT_TRUE(f.frame->isVisible());
        ASSERT_TRUE(WaitUntil([&] { return f.V().Source().LostSourceText().contains(c.line); }, 20000)) << f.V().Source().LostSourceText().toStdString();
        EXPECT_TRUE(f.V().Source().LostSourceText().startsWith(QStringLiteral("カメラ「門」を待っています。\n") + c.line + "\n"))
            << f.V().Source().LostSourceText().toStdString();
        EXPECT_TRUE(f.V().Source().LostSourceDetails().startsWith(QStringLiteral("詳細: "))) << f.V().Source().LostSourceDetails().toStdString();
        EXPECT_TRUE(f.V().Source().LostSourceDetails().contains(c.details)) << f.V().Source().LostSourceDetails().toStdString();
        const QString shown = f.ShownTexts();
        EXPECT_FALSE(shown.contains(kSecret)) << shown.toStdString();
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join("|").toStdString();
        EXPECT_TRUE(f.exitCodes.empty());
    }
}

// The first connection runs on a thread of its own, as every later attempt does: with a camera
// that takes the connection and never answers, the start is done and the window shows that
// the camera is being tried.
TEST(NetworkSources, TheFirstConnectionLeavesTheWindowFree)
{
    SilentServer hanging;
    ASSERT_GT(hanging.Port(), 0);
    SourcesFixture f(SourcesIni("裏口", "裏口", "rtsp://127.0.0.1:" + std::to_string(hanging.Port()) + "/stream"));
    EXPECT_TRUE(f.frame->isVisible());
    ASSERT_TRUE(f.V().Source().IsLost());
    EXPECT_EQ(f.V().Source().LostSourceText().toStdString(), "カメラ「裏口」を待っています。\n接続を試しています…");
    EXPECT_TRUE(f.V().WorkerRunning());
    EXPECT_TRUE(f.exitCodes.empty());
}

// A video file at its end that does not start again says so over its dimmed last picture; once
// looping is turned on (the sources dialog), it plays again from its beginning.
TEST(NetworkSources, AFileAtItsEndSaysSoAndPlaysAgainOnceLoopingIsOn)
{
    TempProfile clipFolder;
    const std::string clip = (clipFolder.dir / "short.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 120, 90, 6, 10));
    SourcesFixture f(SourcesIni("old", "old", clip, "LoopFile=0"));
    ASSERT_TRUE(WaitUntil([&] { return f.V().m_hWndCap.Window() && f.V().m_hWndCap.Window()->SourceEnded(); }, 20000));
    EXPECT_EQ(f.V().Source().EndedSourceText(), QStringLiteral("動画ファイルの終わりです"));
    EXPECT_TRUE(f.V().Source().LostSourceText().isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return f.CurrentDemoFrame(6, true) == 5; }, 5000));
    // The window shows the last picture darker than the picture itself.
    const QImage front = f.V().FrontImage();
    const QImage shownPicture = f.V().grab().toImage();
    ASSERT_FALSE(front.isNull());
    const QPoint at(front.width() - 3, front.height() - 3);   // a corner far from the text
    EXPECT_LT(qGray(shownPicture.pixel(at)), qGray(front.pixel(at)) * 3 / 4);

    WhenShown<CSourcesDlg>([](CSourcesDlg& d) {
        DialogItem<QCheckBox>(d, ids::IDC_SOURCES_LOOP)->setChecked(true);
        QTest::mouseClick(DialogItem<QPushButton>(d, ids::IDC_SOURCES_OK), Qt::LeftButton);
    });
    ASSERT_TRUE(f.V().OnSources());
    EXPECT_FALSE(f.V().m_hWndCap.Window()->SourceEnded());
    EXPECT_TRUE(f.V().Source().EndedSourceText().isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return f.CurrentDemoFrame(6, true) < 5; }, 10000)) << "the file plays from its beginning";
    EXPECT_FALSE(f.V().Source().IsLost());
}
