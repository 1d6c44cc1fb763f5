// The still-image dialog, the video recording dialog and the screen still, for real with Qt
// Test on the offscreen platform and the demo camera; the files they write are read back.
#include "condition_notices.h"
#include "dialog_builder.h"
#include "dib_image.h"
#include "memory_surface.h"
#include "module_path.h"
#include "resource_ids.h"
#include "screen_still.h"
#include "snapshot_files.h"
#include "still_capture_dlg.h"
#include "video_capture_dlg.h"

#include "avi_probe.h"
#include "recording_fixture.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Drives the still dialog, the video dialog and the screen still through real clicks, keys and
// direct calls, then compares the files on disk with the picture or has them probed. Both dialog
// fixtures share the demo camera, while the screen still draws its own small surface. File dialogs
// are answered by a FileDialogHand that must exist before the dialog opens, and messages are
// collected by a MessageRecorder. Failures are made on purpose with missing folders, a file size
// limit or an absent camera, and each must leave no file behind.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterators skip no whitespace, so every byte is kept. A file that cannot be
    // opened gives an empty vector, which a size check then catches.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int VisibleDialogsTitled(const QString& title)
{
    int n = 0;
    // Hidden dialogs stay in the list of top-level widgets, so only visible ones count; a second
    // copy opened by mistake would give 2.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            ++n;
    return n;
}

// Keeps the process's current directory for the test and puts it back.
struct CurrentDir {
    // Initialised before the constructor body runs, so it holds the folder from before the change.
    QString old = QDir::currentPath();
    explicit CurrentDir(const fs::path& dir) { QDir::setCurrent(QString::fromStdString(dir.string())); }
    ~CurrentDir() { QDir::setCurrent(old); }
};

class StillDialogTest : public DemoCameraFixture {};
class VideoDialogTest : public DemoCameraFixture {};

}  // namespace

// ------------------------------------------------------------------------------------ still

TEST_F(StillDialogTest, OpensOverTheViewWithTheProgramFolderAndNeverTwice)
{
    CStillCaptureDlg dlg(app);
    EXPECT_FALSE(dlg.isVisible());
    dlg.OnCameraStill(parent.get());
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.parentWidget(), parent.get());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("静止画キャプチャ"));
    EXPECT_EQ(dlg.m_editFolder->text().toStdString(), GetExecutableFolder());
    EXPECT_TRUE(dlg.m_editFolder->text().endsWith('/'));

    // A second command brings the open dialog forward, as it is.
    dlg.m_editFolder->setText(QStringLiteral("/tmp/typed"));
    // Had this call filled the folder in again, the typed text would be replaced by the program
    // folder.
    dlg.OnCameraStill(parent.get());
    EXPECT_EQ(VisibleDialogsTitled(QStringLiteral("静止画キャプチャ")), 1);
    EXPECT_EQ(dlg.m_editFolder->text(), QStringLiteral("/tmp/typed"));

    // Closed by its button (and by the close box), reopened from the program folder again.
    QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_RECORDING_CANCEL), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    dlg.OnCameraStill(parent.get());
    EXPECT_EQ(dlg.m_editFolder->text().toStdString(), GetExecutableFolder());
    // reject() is what the close box leads to, so this closes the dialog without its button.
    dlg.reject();
    EXPECT_FALSE(dlg.isVisible());
    dlg.OnCameraStill(parent.get());
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(StillDialogTest, EveryPressSavesTheCameraFrameUnderATimeStampedName)
{
    TempDir dir("still");
    CountingLock frameLock;
    CStillCaptureDlg dlg(app, &frameLock);
    dlg.OnCameraStill(parent.get());
    // With preview running, a new frame could replace the buffer between the copy below and the
    // save.
    cap.SetPreview(false);   // the frame stands still, so the files can be compared with it
    QTest::qWait(200);
    // The folder is tried with and without a closing slash; both must give files directly inside
    // it.
    for (const std::string& folder : {dir.Path().string(), dir.Path().string() + "/"}) {
        // Emptied for each spelling, so the count of 2 below belongs to this round alone.
        for (const fs::path& f : FilesIn(dir.Path()))
            fs::remove(f);
        dlg.m_editFolder->setText(QString::fromStdString(folder));
        // 230400 bytes are 320 x 240 pixels of 3 bytes. The copy is taken before the presses, so
        // it does not depend on what they do to the buffer.
        const std::vector<uint8_t> frame(app.m_imgFrame.m_pBits, app.m_imgFrame.m_pBits + 230400);
        QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_STILL_CAPTURE), Qt::LeftButton);
        QTest::qWait(5);   // the next press falls in another millisecond
        QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_STILL_CAPTURE), Qt::LeftButton);

        const std::vector<fs::path> files = FilesIn(dir.Path());
        ASSERT_EQ(files.size(), 2u) << folder;
        for (const fs::path& f : files) {
            EXPECT_TRUE(IsTimestampName(f.filename().string(), ".bmp")) << f;
            // 54 bytes of headers (14 + 40) and 230400 of pixels.
            EXPECT_EQ(fs::file_size(f), 230454u);
        }
        // Each file holds the current frame, byte for byte (rows of 960 bytes need no padding).
        for (const fs::path& f : files) {
            const std::vector<uint8_t> b = ReadFile(f.string());
            ASSERT_EQ(b.size(), 230454u);
            // The pixels start after the 54 header bytes. No row is flipped for the comparison, so
            // the frame in memory already has the row order of the file.
            EXPECT_EQ(std::memcmp(b.data() + 54, frame.data(), frame.size()), 0) << f;
        }
        // An outside reader confirms the header, which the comparison above skips.
        EXPECT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(files[0].string())), "320 240");
        EXPECT_TRUE(dlg.isVisible());
    }
    // Two folders with two presses each: the lock is taken once for each still.
    EXPECT_EQ(frameLock.Taken(), 4);
    EXPECT_EQ(frameLock.Held(), 0);
}

TEST_F(StillDialogTest, EnterBeepsAndSavesNothingEscDoesNotClose)
{
    TempDir dir("still-keys");
    CStillCaptureDlg dlg(app);
    dlg.OnCameraStill(parent.get());
    dlg.m_editFolder->setText(QString::fromStdString(dir.Path().string()));
    // The keys go to the edit, the button and the dialog itself, since the widget with the focus
    // sees a key first and may treat it differently.
    for (QWidget* target : {static_cast<QWidget*>(dlg.m_editFolder), DialogControl(dlg, ids::IDC_STILL_CAPTURE),
                            static_cast<QWidget*>(&dlg)}) {
        QTest::keyClick(target, Qt::Key_Return);
        // Qt reports the keypad's Enter as a key of its own, apart from Return.
        QTest::keyClick(target, Qt::Key_Enter);
        // A plain QDialog closes on Escape, so the dialog has to keep this key from the default
        // handling.
        QTest::keyClick(target, Qt::Key_Escape);
    }
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    // The space bar on the focused button presses it.
    QWidget* button = DialogControl(dlg, ids::IDC_STILL_CAPTURE);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);
}

TEST_F(StillDialogTest, FailuresShowTheirMessageAndWriteNothing)
{
    TempDir dir("still-fail");
    MessageRecorder messages;
    CStillCaptureDlg dlg(app);
    dlg.OnCameraStill(parent.get());

    // A folder that does not exist is not made.
    dlg.m_editFolder->setText(QString::fromStdString(dir / "missing"));
    // An empty path is how the call reports that nothing was written.
    EXPECT_TRUE(dlg.OnCaptureStill().empty());
    EXPECT_EQ(messages.texts, QStringList{QStringLiteral("ファイルが開けません")});
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A disk that fills up part-way: the cut file is removed.
    messages.texts.clear();
    dlg.m_editFolder->setText(QString::fromStdString(dir.Path().string()));
    {
        // 100000 bytes is less than the 230454 of a still, so the file opens and the write then
        // fails. The limit is lifted at the end of the block, before the later saves.
        FileSizeLimit full(100000);
        EXPECT_TRUE(dlg.OnCaptureStill().empty());
    }
    EXPECT_EQ(messages.texts, QStringList{QStringLiteral("ファイルが開けません")});
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // No camera picture yet (no camera was ever connected): a message, no file, no crash.
    messages.texts.clear();
    AppRecord noCamera;
    CStillCaptureDlg none(noCamera);
    none.OnCameraStill(parent.get());
    none.m_editFolder->setText(QString::fromStdString(dir.Path().string()));
    EXPECT_TRUE(none.OnCaptureStill().empty());
    // The folder is good here, so the message must name the missing picture and not the file.
    EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kNoCameraPictureText)});
    EXPECT_TRUE(FilesIn(dir.Path()).empty());

    // An empty folder text writes into the current directory.
    CurrentDir here(dir.Path());
    none.m_editFolder->clear();
    dlg.m_editFolder->clear();
    const std::wstring written = dlg.OnCaptureStill();
    // The returned text is passed whole, not just its last part: an empty folder puts nothing
    // before the name.
    EXPECT_TRUE(IsTimestampName(QString::fromStdWString(written).toStdString(), ".bmp"));
    EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);
}

TEST_F(StillDialogTest, RepeatedFailureIsToldOncePerFolderAndTheStatusSaysWhereEachStillWent)
{
    MessageRecorder messages;
    TempDir dir("still-repeat");
    ConditionNotices notices;
    CStillCaptureDlg dlg(app);
    // The dialog is given a pointer, so notices is declared first and outlives it.
    dlg.SetNotices(&notices);
    dlg.OnCameraStill(parent.get());
    EXPECT_TRUE(dlg.m_stStatus->text().isEmpty());
    const QString missing = QString::fromStdString(dir / "missing");
    dlg.m_editFolder->setText(missing);
    for (int press = 0; press < 3; ++press) {
        EXPECT_TRUE(dlg.OnCaptureStill().empty());
        // The status is checked at each press, while the message below comes only once. It shows
        // the folder joined to the name with a slash, though the typed text has none.
        EXPECT_TRUE(dlg.m_stStatus->text().startsWith(QString::fromUtf8(kStillNotSavedStatus) + missing + "/"));
    }
    EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kSaveBmpFailedText)});
    // The condition also keeps one line for the picture, however many presses failed.
    EXPECT_EQ(notices.PictureLines(), QStringList{QString::fromUtf8(kCameraStillFailedLine)});

    dlg.m_editFolder->setText(QString::fromStdString(dir.Path().string()));
    const std::wstring written = dlg.OnCaptureStill();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(dlg.m_stStatus->text(), QString::fromUtf8(kStillSavedStatus) + QString::fromStdWString(written));
    // A written still ends the condition, and that is what lets the next failure be told again.
    EXPECT_FALSE(notices.IsActive(kCameraStillCondition));

    dlg.m_editFolder->setText(missing);
    dlg.OnCaptureStill();
    // One message from the three presses and one from this failure in the same folder; the good
    // still between them adds none.
    EXPECT_EQ(messages.texts.size(), 2);   // told again after a still was written
}

TEST_F(StillDialogTest, BrowseFillsTheChosenFolderAndCancelKeepsTheText)
{
    TempDir dir("still-browse");
    CStillCaptureDlg dlg(app);
    dlg.OnCameraStill(parent.get());
    {
        // Made before the click, because the click opens the dialog that this answers.
        FileDialogHand hand(QString::fromStdString(dir.Path().string()));
        QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_STILL_BROWSE), Qt::LeftButton);
    }
    EXPECT_EQ(dlg.m_editFolder->text().toStdString(), dir.Path().string());
    {
        // An empty choice stands for cancelling the dialog.
        FileDialogHand hand({});
        dlg.OnBrowseFolder();
    }
    EXPECT_EQ(dlg.m_editFolder->text().toStdString(), dir.Path().string());
}

// ------------------------------------------------------------------------------------ video

TEST_F(VideoDialogTest, ButtonStatesAndARecordingReadBack)
{
    TempDir dir("video");
    // Declared after dir and so destroyed before it: the process leaves the folder while dir still
    // exists.
    CurrentDir here(dir.Path());
    CVideoCaptureDlg dlg;
    dlg.OnCameraVideo(parent.get(), cap);
    ASSERT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("動画キャプチャ"));
    EXPECT_EQ(dlg.m_editFile->text(), QStringLiteral("capture.avi"));
    auto states = [&] {
        // The order is record, stop, cancel, so {true, false, true} is idle and {false, true,
        // false} is recording.
        return std::vector<bool>{dlg.m_btnRecord->isEnabled(), dlg.m_btnStop->isEnabled(), dlg.m_btnCancel->isEnabled()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true}));

    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(Capturing());
    // No time limit: still running well after a second.
    ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 20; }));
    // Twenty frames of 66666 microseconds take about 1.33 s, past the 1 s left in wTimeLimit, so
    // the limit is really off.
    EXPECT_TRUE(Capturing());
    // Another command brings it forward without touching the recording.
    dlg.OnCameraVideo(parent.get(), cap);
    EXPECT_EQ(VisibleDialogsTitled(QStringLiteral("動画キャプチャ")), 1);
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false}));

    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true}));
    // Checked without waiting: the recording has ended by the time the click returns, so the file
    // can be probed straight away.
    EXPECT_FALSE(Capturing());
    const AviProbe probe = ProbeAvi(dir / "capture.avi");
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_EQ(probe.width, 320);
    EXPECT_NEAR(probe.frameRate, 15.0, 0.01);
    EXPECT_GE(probe.frames, 20);

    // The parameters the dialog wrote stay the driver's.
    CAPTUREPARMS p{};
    cap.GetSequenceSetup(&p, sizeof p);
    EXPECT_EQ(p.fLimitEnabled, 0);
    // The value is set but has no effect while fLimitEnabled is 0.
    EXPECT_EQ(p.wTimeLimit, 1u);
    EXPECT_EQ(p.fYield, 1);
    // 1000000 / 66666 gives the 15 frames a second that the probe found.
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66666u);
    EXPECT_EQ(p.vKeyAbort, 27u);

    // "■" once more, the driver idle: the idle states again, nothing breaks.
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    QTest::keyClick(parent.get(), Qt::Key_Escape);   // the abort key in the main window ends it
    // The key only asks for the end; events must be served until the driver has stopped.
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }, 10000));
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false}));   // the dialog does not learn of it
    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    // Stopping when the driver has already ended still leads back to idle, so the user can record
    // again.
    EXPECT_EQ(states(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(ProbeAvi(dir / "capture.avi").readable);
    EXPECT_TRUE(errors.empty());
}

TEST_F(VideoDialogTest, CloseBoxWhileRecordingReopensWithTheRecordingThatStopStops)
{
    TempDir dir("video-close");
    CVideoCaptureDlg dlg;
    // A bare name typed in the dialog is recorded in this folder, without changing the current
    // directory of the process.
    dlg.SetFilesFolder(QString::fromStdString(dir.Path().string() + "/").toStdWString());
    dlg.OnCameraVideo(parent.get(), cap);
    dlg.m_editFile->setText(QStringLiteral("first.avi"));
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    // Enter beeps and starts nothing; Esc in the dialog does not close it.
    QTest::keyClick(dlg.m_editFile, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    dlg.reject();   // the title-bar close box
    EXPECT_FALSE(dlg.isVisible());
    // Closing only hides the dialog; the recording belongs to the capture window and goes on.
    EXPECT_TRUE(Capturing());
    ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 3; }));

    // Reopened: the recording that runs, with its name, and "■" to stop it.
    dlg.OnCameraVideo(parent.get(), cap);
    // The same dialog object is shown again, and it must pick up the running recording instead of
    // starting from its idle state.
    EXPECT_TRUE(dlg.IsRecording());
    EXPECT_FALSE(dlg.m_btnRecord->isEnabled());
    EXPECT_TRUE(dlg.m_btnStop->isEnabled());
    // Cancel stays disabled during a recording, after reopening too.
    EXPECT_FALSE(dlg.m_btnCancel->isEnabled());
    EXPECT_EQ(dlg.m_editFile->text(), QStringLiteral("first.avi"));
    EXPECT_TRUE(dlg.m_stStatus->text().contains(QStringLiteral("first.avi")));
    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    EXPECT_FALSE(Capturing());
    EXPECT_TRUE(dlg.m_btnRecord->isEnabled());
    EXPECT_TRUE(ProbeAvi(dir / "first.avi").readable);

    // A name typed now is recorded.
    dlg.m_editFile->setText(QStringLiteral("second.avi"));
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 3; }));
    QTest::mouseClick(dlg.m_btnStop, Qt::LeftButton);
    EXPECT_TRUE(ProbeAvi(dir / "second.avi").readable);
}

TEST_F(VideoDialogTest, RecordingTheDriverEndsBringsTheDialogBackToIdle)
{
    TempDir dir("video-ended");
    CVideoCaptureDlg dlg;
    dlg.SetFilesFolder(QString::fromStdString(dir.Path().string() + "/").toStdWString());
    dlg.OnCameraVideo(parent.get(), cap);
    QTest::mouseClick(dlg.m_btnRecord, Qt::LeftButton);
    ASSERT_TRUE(dlg.IsRecording());
    ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 3; }));
    QTest::keyClick(dlg.m_editFile, Qt::Key_Escape);   // the driver's abort key ends it
    // The dialog hears of the end through events, so its buttons change some time after the key
    // and are waited for.
    EXPECT_TRUE(WaitFor([&] { return dlg.m_btnRecord->isEnabled(); }, 10000));
    EXPECT_FALSE(dlg.m_btnStop->isEnabled());
    EXPECT_TRUE(dlg.m_btnCancel->isEnabled());
    // This status tells an end that came from the driver apart from a press of the stop button.
    EXPECT_TRUE(dlg.m_stStatus->text().startsWith(QString::fromUtf8(kVideoEndedStatus)));
    EXPECT_TRUE(ProbeAvi(dir / "capture.avi").readable);
}

TEST_F(VideoDialogTest, LongNamesAreCutAt510Characters)
{
    CVideoCaptureDlg dlg;
    dlg.OnCameraVideo(parent.get(), cap);
    struct Case { int typed; size_t passed; };
    // Well over the limit, one over, exactly at it and far below.
    for (const Case c : {Case{600, 510}, Case{511, 510}, Case{510, 510}, Case{40, 40}}) {
        // Cleared for each case, so that errors[0] below comes from this name.
        errors.clear();
        // Four characters go to the extension, so the whole has the typed length. At 600 the cut
        // removes the extension entirely; at 511 the name ends in ".av".
        const QString name = QString(c.typed - 4, QChar('v')) + QStringLiteral(".avi");
        dlg.m_editFile->setText(name);
        dlg.OnRecord();
        EXPECT_EQ(cap.Window()->CaptureFile().size(), c.passed) << c.typed;
        EXPECT_EQ(cap.Window()->CaptureFile(), name.left(int(c.passed)).toStdWString());
        dlg.OnStop();
        // Names longer than the file system allows cannot be created: the driver says so.
        if (c.typed > 255) {
            // The refusal arrives as an event after OnRecord has returned, so it is waited for.
            ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000)) << c.typed;
            EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_CREATE);
        } else {
            // The 40-character name could be created and, with no files folder set, went to the
            // current directory, so it is removed here.
            fs::remove(name.toStdString());
        }
    }
}

TEST_F(VideoDialogTest, BrowseGivesAFullPathWithTheDefaultExtension)
{
    TempDir dir("video-browse");
    CurrentDir here(dir.Path());
    CVideoCaptureDlg dlg;
    dlg.OnCameraVideo(parent.get(), cap);
    {
        // Chosen without an extension, so that the ".avi" in the edit afterwards can only come
        // from the default suffix.
        FileDialogHand hand(QString::fromStdString(dir / "clip"));
        QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_VIDEO_BROWSE), Qt::LeftButton);
        EXPECT_EQ(hand.SeenSuffix, QStringLiteral("avi"));
        EXPECT_EQ(hand.SeenFilters, QStringLiteral("動画(*.avi)|全て(*.*)"));
    }
    EXPECT_EQ(dlg.m_editFile->text().toStdString(), dir / "clip.avi");
    {
        FileDialogHand hand({});
        dlg.OnBrowseFile();
    }
    // Cancelling keeps the earlier choice instead of clearing the edit.
    EXPECT_EQ(dlg.m_editFile->text().toStdString(), dir / "clip.avi");
}

TEST_F(VideoDialogTest, NothingToRecordLeavesTheDialogIdleAndSaysSo)
{
    TempDir dir("video-none");
    // No capture window; a file that cannot be created; another recording that runs.
    CVideoCaptureDlg none;
    none.OnCameraVideo(parent.get(), CapHandle{});
    none.OnRecord();
    EXPECT_FALSE(Capturing());

    CVideoCaptureDlg missing;
    missing.OnCameraVideo(parent.get(), cap);
    missing.m_editFile->setText(QString::fromStdString(dir / "no-such-folder/clip.avi"));
    missing.OnRecord();
    EXPECT_FALSE(Capturing());
    // The missing folder is reported by an event. Waiting here also means that the button states
    // below are checked after the failure is known.
    ASSERT_TRUE(WaitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors[0].first, CAP_ERROR_FILE_CREATE);

    cap.FileSetCaptureFile(QString::fromStdString(dir / "other.avi").toStdWString());
    // Started directly on the capture window, so no dialog owns this recording.
    ASSERT_NE(cap.Sequence(), 0);
    CVideoCaptureDlg busy;
    busy.OnCameraVideo(parent.get(), cap);
    busy.m_editFile->setText(QString::fromStdString(dir / "mine.avi"));
    busy.OnRecord();
    EXPECT_TRUE(Capturing());
    // The dialog must not take the other recording for its own, although the driver is capturing.
    EXPECT_FALSE(busy.IsRecording());

    for (CVideoCaptureDlg* dlg : {&none, &missing, &busy}) {
        EXPECT_TRUE(dlg->m_btnRecord->isEnabled());
        // For busy this also means that its stop button cannot end the recording it did not start.
        EXPECT_FALSE(dlg->m_btnStop->isEnabled());
        EXPECT_TRUE(dlg->m_btnCancel->isEnabled());
        EXPECT_TRUE(dlg->m_stStatus->text().startsWith(QString::fromUtf8(kVideoNotStartedStatus)));
    }
    cap.Stop();
    // The refused name left no file, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "mine.avi"));
}

// ------------------------------------------------------------------------------ screen still

class ScreenStillTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The same size as the surface, so each view pixel has one surface pixel.
        view.resize(320, 240);
        view.show();
        surface.Resize(320, 240);
        surface.Fill(GdiColor{0, 0, 80});
        // The red frame, blue ground and yellow text differ by channel and by place, so swapped
        // colours or rows in the wrong order would show in the pixel comparison.
        surface.FrameRect(RECT{16, 16, 120, 90}, GdiColor{255, 0, 0});   // an object frame
        surface.SetTextColor(GdiColor{255, 255, 0});
        surface.SetBkTransparent(true);
        surface.TextOut(4, 220, "2026/12/22 01:00:00");
    }
    QWidget view;
    MemorySurface surface;
    CountingLock drawLock;
    TempDir dir{"screen"};
};

TEST_F(ScreenStillTest, SavesThePictureAsShownWhenTheCommandStarted)
{
    // Copied before the dialog opens, because the surface is painted white while it is open.
    const MemorySurface shown = surface;
    const std::string path = dir / "shot";
    const fs::path startedIn = fs::current_path();
    {
        FileDialogHand hand(QString::fromStdString(path), [&](QFileDialog&) {
            EXPECT_EQ(drawLock.Held(), 0) << "the draw lock is not held while the dialog is open";
            // A picture taken only after the dialog closed would be white and fail the comparison.
            surface.Fill(GdiColor{255, 255, 255});   // what the view shows meanwhile
        });
        OnScreenStill(&view, drawLock, surface);
        EXPECT_EQ(hand.SeenSuffix, QStringLiteral("bmp"));
        EXPECT_EQ(hand.SeenFilters, QStringLiteral("ビットマップ(*.bmp)"));
    }
    // One taking is enough: the picture is copied once, before the dialog.
    EXPECT_EQ(drawLock.Taken(), 1);
    const std::string file = path + ".bmp";
    // 54 bytes of headers and 320 x 240 pixels of 4 bytes.
    ASSERT_EQ(fs::file_size(file), 307254u);
    const std::vector<uint8_t> b = ReadFile(file);
    // Byte 28 is the low byte of the bits per pixel: 14 bytes of file header, then offset 14 in
    // the info header.
    EXPECT_EQ(b[28], 32);
    // Every pixel of the picture as it was shown, bottom row first.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // Row y of the view is row 239 - y of the file. The pixel at (0, 0) is therefore at 54
            // + 239 x 320 x 4 = 305974.
            const uint8_t* p = b.data() + 54 + (size_t(239 - y) * 320 + x) * 4;
            const GdiColor c = shown.Pixel(x, y);
            // A bitmap stores blue, green, red, so the bytes are read backwards. The fourth byte
            // is not compared.
            ASSERT_EQ((std::vector<int>{p[2], p[1], p[0]}), (std::vector<int>{c.red, c.green, c.blue})) << x << "," << y;
        }
    EXPECT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(file)), "320 240");
    // The process stays in its folder: later relative names never follow the dialog.
    EXPECT_EQ(fs::current_path(), startedIn);
}

TEST_F(ScreenStillTest, CancelWritesAndShowsNothing)
{
    MessageRecorder messages;
    {
        FileDialogHand hand({});
        OnScreenStill(&view, drawLock, surface);
    }
    // Cancelling is not a failure and must not bring up the bitmap message.
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_F(ScreenStillTest, FailuresShowTheBitmapMessage)
{
    MessageRecorder messages;
    // A view without a client area (minimised): no dialog, the message.
    QWidget empty;
    empty.resize(0, 0);
    OnScreenStill(&empty, drawLock, surface);
    EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kBitmapFailedText)});
    // The empty view is turned away before anything is drawn, so the lock is never touched.
    EXPECT_EQ(drawLock.Taken(), 0);

    // A disk that fills up while the file is written: the message, no cut file.
    messages.texts.clear();
    {
        FileDialogHand hand(QString::fromStdString(dir / "full.bmp"));
        // Less than the 307254 bytes needed, so the file is begun and the write fails part-way.
        FileSizeLimit full(100000);
        OnScreenStill(&view, drawLock, surface);
    }
    EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kBitmapFailedText)});
    EXPECT_FALSE(fs::exists(dir / "full.bmp"));
}

TEST_F(ScreenStillTest, RepeatedFailureIsToldOncePerFolderUntilAStillIsWrittenAgain)
{
    MessageRecorder messages;
    ConditionNotices notices;
    const std::string missing = dir / "missing";
    auto saveAs = [&](const std::string& path) {
        // Each call gets a hand of its own, which answers one dialog and is gone when the call
        // ends.
        FileDialogHand hand(QString::fromStdString(path));
        OnScreenStill(&view, drawLock, surface, &notices);
    };
    saveAs(missing + "/a.bmp");
    saveAs(missing + "/b.bmp");
    // a.bmp and b.bmp differ only in name; the folder decides whether a failure is new.
    EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kBitmapFailedText)});
    EXPECT_EQ(notices.PictureLines(), QStringList{QString::fromUtf8(kWindowStillFailedLine)});
    saveAs(dir / "good.bmp");
    EXPECT_TRUE(fs::exists(dir / "good.bmp"));
    // A still written to any other folder ends the condition too, as here with good.bmp.
    EXPECT_FALSE(notices.IsActive(kWindowStillCondition));
    saveAs(missing + "/c.bmp");
    // The first failure and this one; b.bmp was silent.
    EXPECT_EQ(messages.texts.size(), 2);
}

TEST_F(ScreenStillTest, ViewLargerThanTheSurfaceIsBlackBeyondIt)
{
    // 20 columns and 10 rows more than the surface has.
    view.resize(340, 250);
    {
        FileDialogHand hand(QString::fromStdString(dir / "large.bmp"));
        OnScreenStill(&view, drawLock, surface);
    }
    const std::vector<uint8_t> b = ReadFile(dir / "large.bmp");
    // Pixels of 4 bytes need no row padding, so the size is exact.
    ASSERT_EQ(b.size(), 54u + 340u * 250u * 4u);
    // Column 339 lies past the surface's last column, 319. Being the last pixel of the top row, it
    // is also the last 4 bytes of the file, at 340050.
    const uint8_t* topRight = b.data() + 54 + (size_t(249) * 340 + 339) * 4;   // top row is last
    // The OR is 0 only when blue, green and red all are; the surface's own ground would leave 80
    // in the blue.
    EXPECT_EQ(topRight[0] | topRight[1] | topRight[2], 0);
}
