// Recording inside the running program on the demo camera: automatic clips spaced by the
// hold-off, and the screen still reached by Ctrl+S.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "auto_capture.h"
#include "avi_probe.h"
#include "notice_lines.h"
#include "recording_fixture.h"
#include "resource_ids.h"
#include "shell_fixture.h"

namespace {

std::vector<std::string> FilesIn(const std::filesystem::path& dir, const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordingLive, AutomaticClipsAreNamedSpacedAndReadable)
{
    TempDir clips("live-clips");
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    // The first clip may start after 3 s; each next one more than (1 + 3) s + 1 s after.
    ASSERT_TRUE(WaitUntil([&] { return FilesIn(clips.Path(), ".avi").size() >= 3; }, 30000));
    f.frame->OnCommand(ids::ID_APP_EXIT);

    const std::vector<std::string> names = FilesIn(clips.Path(), ".avi");
    ASSERT_GE(names.size(), 3u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(IsTimestampName(names[i], ".avi")) << names[i];
        const AviProbe probe = ProbeAvi(clips / names[i]);
        EXPECT_TRUE(probe.readable) << names[i] << ": " << probe.output;
        if (i + 1 < names.size()) {   // the last one may have been cut by the close
            EXPECT_EQ(probe.width, 320);
            EXPECT_EQ(probe.height, 240);
            EXPECT_NEAR(probe.duration, 1.0, 1.0 / 15 + 0.01) << names[i];
        }
        if (i > 0) {
            EXPECT_GT(TimestampNameMs(names[i]) - TimestampNameMs(names[i - 1]), 5000) << names[i];
        }
    }
    EXPECT_EQ(f.View()->m_bAutoRecording.load(), 1);
}

// The message boxes on the screen now.
std::vector<QMessageBox*> OpenBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

// Pixels of the notice colour in the band of the first notice line of the window's picture.
int NoticePixels(QWidget& view)
{
    const QImage picture = view.grab().toImage();
    int n = 0;
    for (int y = kNoticeLinesTop; y < kNoticeLinesTop + kNoticeLineStep && y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += QColor(picture.pixel(x, y)) == kNoticeLineColor;
    return n;
}

TEST(RecordingLive, UnwritableAutoFolderIsToldOnceShownInThePictureAndQuittingStillWorks)
{
    TempDir root("live-unwritable");
    const std::filesystem::path folder = root.Path() / "not-yet";
    FrameFixture f("[Config]\nCaptureTime=1\nAutoCaptDir=" + folder.string() + "\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame.get()));
    ConditionNotices& notices = f.View()->Notices();

    // Every trigger tries again (as the detection's would, every few seconds): one box only.
    for (int trigger = 0; trigger < 4; ++trigger) {
        f.View()->AutoRecorder().StartAutoCapture();
        ASSERT_TRUE(WaitUntil([&] { return notices.IsActive(kAutoRecordingCondition); }, 10000));
        QTest::qWait(200);   // any late error of this trigger comes meanwhile
        ASSERT_EQ(OpenBoxes().size(), 1u) << "trigger " << trigger;
    }
    QMessageBox* box = OpenBoxes()[0];
    EXPECT_TRUE(box->text().startsWith(QString::fromUtf8(kAutoCaptureFailedText)));
    EXPECT_TRUE(box->text().contains(QStringLiteral("(%1)").arg(CAP_ERROR_FILE_CREATE)));
    EXPECT_FALSE(box->isModal());
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_EQ(notices.PictureLines(), QStringList{QString::fromUtf8(kAutoRecordingFailedLine)});
    EXPECT_TRUE(WaitUntil([&] { return NoticePixels(*f.View()) > 20; }));
    EXPECT_TRUE(FilesIn(root.Path(), ".avi").empty());

    // The folder appears: the next clip is recorded, and after it the condition is over.
    std::filesystem::create_directories(folder);
    f.View()->AutoRecorder().StartAutoCapture();
    ASSERT_TRUE(WaitUntil([&] { return !f.View()->m_hWndCap.Window()->IsCapturing(); }, 10000));
    EXPECT_EQ(FilesIn(folder, ".avi").size(), 1u);
    f.View()->AutoRecorder().StartAutoCapture();
    EXPECT_FALSE(notices.IsActive(kAutoRecordingCondition));
    EXPECT_TRUE(WaitUntil([&] { return OpenBoxes().empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return NoticePixels(*f.View()) == 0; }));

    // Gone again: told again; the menu's quit still ends the program and closes the box.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WaitUntil([&] { return !f.View()->m_hWndCap.Window()->IsCapturing(); }, 10000));
    f.View()->AutoRecorder().StartAutoCapture();
    ASSERT_TRUE(WaitUntil([&] { return OpenBoxes().size() == 1; }, 10000));
    f.frame->OnCommand(ids::ID_APP_EXIT);
    EXPECT_FALSE(f.frame->isVisible());
    EXPECT_FALSE(f.View()->WorkerRunning());
    EXPECT_TRUE(WaitUntil([&] { return OpenBoxes().empty(); }));
    EXPECT_NE(f.profile.Text().find("[Window]"), std::string::npos);
}

TEST(RecordingLive, CtrlSSavesTheWindowPicture)
{
    TempDir out("live-still");
    FrameFixture f("[Config]\nEasyInfo=1\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 10000));
    const std::string path = out / "still.bmp";
    {
        FileDialogHand hand(QString::fromStdString(path));
        f.frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame.get()));
        QTest::keyClick(f.frame.get(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(path); }, 10000))
            << "view " << f.View()->width() << "x" << f.View()->height();
    }
    EXPECT_EQ(std::filesystem::file_size(path), 307254u);   // 32-bit, 320 x 240, with its headers
    const std::string identify = RunCommand("identify -format '%w %h' " + ShellQuote(path));
    EXPECT_EQ(identify, "320 240");
}

TEST(RecordingLive, RelativeRecordingPathsLandInTheProfileFolderWhateverTheLastSaveAsDialogChose)
{
    TempDir elsewhere("live-elsewhere");
    FrameFixture f("[Config]\nCaptureTime=1\nAutoCaptDir=\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 3; }, 10000));
    const std::filesystem::path profileFolder = f.profile.dir;
    EXPECT_EQ(f.View()->FilesFolder(), QString::fromStdString(profileFolder.string() + "/").toStdWString());
    const QString startedIn = QDir::currentPath();

    // A window still saved elsewhere: the process stays in its folder.
    {
        FileDialogHand hand(QString::fromStdString(elsewhere / "window.bmp"));
        f.frame->OnCommand(ids::ID_SCREEN_STILL);
    }
    ASSERT_TRUE(std::filesystem::exists(elsewhere / "window.bmp"));
    EXPECT_EQ(QDir::currentPath(), startedIn);
    // The next save-as dialog opens where the last one chose.
    {
        FileDialogHand hand({}, [&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.directory().absolutePath().toStdString(), elsewhere.Path().string());
        });
        f.frame->OnCommand(ids::ID_SCREEN_STILL);
    }

    // An empty automatic-recording folder, a bare video name and an empty still folder.
    f.View()->AutoRecorder().StartAutoCapture();
    ASSERT_TRUE(WaitUntil([&] { return !f.View()->m_hWndCap.Window()->IsCapturing(); }, 10000));
    f.frame->OnCommand(ids::ID_CAMERA_VIDEO);
    CVideoCaptureDlg& video = f.View()->m_dlgVideo;
    QTest::mouseClick(video.m_btnRecord, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return f.View()->m_hWndCap.Window()->CapturedFrames() >= 3; }));
    QTest::mouseClick(video.m_btnStop, Qt::LeftButton);
    f.frame->OnCommand(ids::ID_CAMERA_STILL);
    CStillCaptureDlg& still = f.View()->m_dlgStill;
    still.m_editFolder->clear();
    const std::wstring stillPath = still.OnCaptureStill();

    EXPECT_EQ(FilesIn(profileFolder, ".avi").size(), 2u);   // the clip and capture.avi
    EXPECT_TRUE(std::filesystem::exists(profileFolder / "capture.avi"));
    EXPECT_TRUE(ProbeAvi(profileFolder / "capture.avi").readable);
    ASSERT_EQ(FilesIn(profileFolder, ".bmp").size(), 1u);
    EXPECT_EQ(std::filesystem::path(stillPath).parent_path(), profileFolder);
    // The still dialog says where the still went.
    EXPECT_EQ(still.m_stStatus->text(), QString::fromUtf8(kStillSavedStatus) + QString::fromStdWString(stillPath));
    EXPECT_TRUE(FilesIn(elsewhere.Path(), ".avi").empty());
    EXPECT_EQ(FilesIn(elsewhere.Path(), ".bmp").size(), 1u);
}

}  // namespace
