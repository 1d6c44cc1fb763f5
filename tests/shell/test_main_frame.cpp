#include "wait_until.h"
#include <gtest/gtest.h>
#include <QFileInfo>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QWindow>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "camera_select_dlg.h"
#include "fake_opener.h"
#include "module_path.h"
#include "resource_ids.h"
#include "shell_fixture.h"
#include "unusable_profile.h"

namespace {

// Counts the events of the given types that reach a widget.
class EventCounter : public QObject {
public:
    // The count belongs to the caller and is held by reference, so it must outlive this object. Qt
    // drops the filter when this object is destroyed.
    EventCounter(QWidget& widget, std::initializer_list<QEvent::Type> types, int& count)
        : m_types(types), m_count(count)
    {
        widget.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (std::find(m_types.begin(), m_types.end(), event->type()) != m_types.end())
            ++m_count;
        // False lets the event go on to the widget, so counting does not change its behaviour.
        return false;
    }

private:
    std::vector<QEvent::Type> m_types;
    int& m_count;
};

TEST(MainFrame, StartsOnTheDemoCameraGrownToTheFrame)
{
    FrameFixture f("[Window]\nX=40\nY=60\n[Config]\nFront=0\n");
    f.View()->OnInitialUpdate();
    ASSERT_TRUE(f.exitCodes.empty());
    EXPECT_EQ(f.View()->m_nFrameWidth.load(), 320);
    EXPECT_EQ(f.View()->m_nFrameHeight.load(), 240);
    EXPECT_EQ(f.View()->size(), QSize(320, 240));   // the frame exactly: no border of black
    EXPECT_EQ(f.frame->pos(), QPoint(40, 60));
    EXPECT_FALSE(f.frame->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f.frame->minimumSize(), f.frame->maximumSize());   // not resizable
    EXPECT_EQ(f.frame->windowTitle().left(7), QStringLiteral("Suvane "));
    EXPECT_TRUE(f.View()->WorkerRunning());
    // The grid has one cell more than the frame divided by the cell size: 320 / 8 + 1 = 41 and 240
    // / 8 + 1 = 31.
    EXPECT_EQ(f.app.m_nCellCols, 41);
    EXPECT_EQ(f.app.m_nCellRows, 31);
    // Pictures reach the window while the event loop runs.
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 5; }, 10000));
    const QImage picture = f.View()->FrontImage();
    EXPECT_EQ(picture.size(), QSize(320, 240));
}

// The sequence set-up the view writes at connection; the fields it does not set keep the
// driver's values.
TEST(MainFrame, ConnectionWritesTheViewsSequenceSetUp)
{
    FrameFixture f("");
    f.View()->OnInitialUpdate();
    ASSERT_TRUE(f.exitCodes.empty());
    CAPTUREPARMS p{};
    ASSERT_NE(f.View()->m_hWndCap.GetSequenceSetup(&p, sizeof p), 0);
    // Compares the whole structure byte by byte, so a field the driver changed or dropped shows up
    // even if it is not listed below.
    EXPECT_EQ(std::memcmp(&p, &f.View()->m_captureParms, sizeof p), 0);
    // 66666 microseconds a frame is about 15 frames a second.
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66666u);
    EXPECT_EQ(p.fMakeUserHitOKToCapture, 1);
    EXPECT_EQ(p.wPercentDropForError, 100u);
    EXPECT_EQ(p.fYield, 0);
    EXPECT_EQ(p.fCaptureAudio, 0);
    EXPECT_EQ(p.vKeyAbort, 27u);
    EXPECT_EQ(p.fAbortLeftMouse, 1);
    EXPECT_EQ(p.fAbortRightMouse, 1);
    EXPECT_EQ(p.fLimitEnabled, 1);
    EXPECT_EQ(p.wTimeLimit, 10u);
    EXPECT_EQ(p.wNumVideoRequested, 5u);          // the driver's
    EXPECT_EQ(p.wStepCaptureAverageFrames, 3u);   // the driver's
}

TEST(MainFrame, SavedPositionOffEveryScreenComesBackOntoThePrimaryScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The positions are kept as text because the last pair does not fit an int. At 2147483647, the
    // largest int, adding even the window's width would overflow, so these cases also test the
    // arithmetic of the placement.
    const struct {
        const char* x;
        const char* y;
    } cases[] = {
        {"5000", "4000"}, {"99999", "-99999"}, {"2147483647", "0"}, {"2147483647", "2147483647"},
        {"99999999999", "-99999999999"},   // clamped by the reader to the int range
    };
    for (const auto& c : cases) {
        FrameFixture f(std::string("[Window]\nX=") + c.x + "\nY=" + c.y + "\n");
        f.View()->OnInitialUpdate();
        ASSERT_TRUE(f.exitCodes.empty());
        // Checks the top left corner of the window; the rest of it may still reach past the
        // screen's edge.
        EXPECT_TRUE(screen.contains(f.frame->pos())) << c.x << ", " << c.y << " placed at " << f.frame->pos().x()
                                                     << ", " << f.frame->pos().y();
        EXPECT_EQ(f.View()->size(), QSize(320, 240)) << c.x << ", " << c.y;
    }
}

TEST(MainFrame, TopmostOnlyWhenFrontIsOne)
{
    // The value 2 separates two readings of the same key: the menu item is checked for it, but the
    // window is not kept on top.
    for (const char* front : {"1", "2"}) {
        FrameFixture f(std::string("[Config]\nFront=") + front + "\n");
        f.View()->OnInitialUpdate();
        EXPECT_EQ(bool(f.frame->windowFlags() & Qt::WindowStaysOnTopHint), std::string(front) == "1") << front;
        EXPECT_EQ(f.frame->CommandAction(ids::ID_ALWAYS_ON_TOP)->isChecked(), true) << "checked for any value above 0";
    }
}

TEST(MainFrame, LoadSequenceScalesTheAreaAndBuildsTheMask)
{
    // Saved at 640 x 480, loaded at 320 x 240; an odd count adds a rectangle to the origin.
    FrameFixture f("[Config]\nWidth=640\nHeight=480\nDetectAreaNum=3\nDetectAreaPointx0=100\n"
                   "DetectAreaPointy0=40\nDetectAreaPointx1=201\nDetectAreaPointy1=81\n"
                   "DetectAreaPointx2=21\nDetectAreaPointy2=11\nLatticeSize=5\n");
    f.View()->OnInitialUpdate();
    // Each coordinate is halved and rounded down: 201 becomes 100, 81 becomes 40, 21 becomes 10
    // and 11 becomes 5. The third point has no partner, so {0, 0} is added to close the second
    // rectangle.
    EXPECT_EQ(f.app.m_areaPoints, (std::vector<POINT>{{50, 20}, {100, 40}, {10, 5}, {0, 0}}));
    EXPECT_EQ(f.app.m_nCellCols, 320 / 5 + 1);
    // The worker is running, so the mask is read under the frame lock. The checks up to the
    // release are EXPECTs, which do not leave the test, so the lock is given back even when one
    // fails.
    ASSERT_TRUE(f.View()->m_hFrameMutex->Wait(5000));
    const CDibImage& mask = f.app.m_imgMask;
    // The rows are stored bottom up, three bytes a pixel with red last, so row y of the picture is
    // row 239 - y in memory. A row of 320 * 3 = 960 bytes is a multiple of 4 and needs no padding.
    auto red = [&](int x, int y) { return mask.m_pBits[(size_t(239 - y) * 320 + x) * 3 + 2]; };
    // (75, 30) lies in the rectangle from (50, 20) to (100, 40); (5, 3) and (0, 0) lie in the one
    // from the origin to (10, 5). (200, 200) is far from both, and (11, 6) is just past the small
    // one's corner.
    EXPECT_EQ(red(75, 30), 1);
    EXPECT_EQ(red(5, 3), 1);
    EXPECT_EQ(red(0, 0), 1);
    EXPECT_EQ(red(200, 200), 0);
    EXPECT_EQ(red(11, 6), 0);
    f.View()->m_hFrameMutex->Release();
}

TEST(MainFrame, DisplayTogglesFlipTheFlagsWriteBothKeysAndCheckTheMenu)
{
    FrameFixture f("[Window]\nDiff=0\nBack=1\n");
    f.View()->OnInitialUpdate();
    EXPECT_TRUE(f.frame->CommandAction(ids::ID_SHOW_BACKGROUND)->isChecked());

    f.frame->OnCommand(ids::ID_SHOW_DIFFERENCE);   // on: background goes off
    EXPECT_EQ(f.View()->m_bDiff.load(), 1);
    EXPECT_EQ(f.View()->m_bBack.load(), 0);
    EXPECT_TRUE(f.frame->CommandAction(ids::ID_SHOW_DIFFERENCE)->isChecked());
    EXPECT_FALSE(f.frame->CommandAction(ids::ID_SHOW_BACKGROUND)->isChecked());
    // The default of -1 tells a key that was never written from one written as 0.
    EXPECT_EQ(f.profile.File().GetInt("Window", "Diff", -1), 1);
    EXPECT_EQ(f.profile.File().GetInt("Window", "Back", -1), 0);

    f.frame->OnCommand(ids::ID_SHOW_DIFFERENCE);   // off: the camera picture returns
    EXPECT_EQ(f.View()->m_bDiff.load(), 0);
    EXPECT_EQ(f.View()->m_bBack.load(), 0);
    EXPECT_EQ(f.profile.File().GetInt("Window", "Diff", -1), 0);

    f.frame->OnCommand(ids::ID_SHOW_BACKGROUND);
    EXPECT_EQ(f.View()->m_bBack.load(), 1);
    EXPECT_EQ(f.profile.File().GetInt("Window", "Back", -1), 1);
    f.frame->OnCommand(ids::ID_SHOW_BACKGROUND);
    EXPECT_EQ(f.profile.File().GetInt("Window", "Back", -1), 0);

    // Always on top: twice restores the start and writes "Front" each time.
    f.frame->OnCommand(ids::ID_ALWAYS_ON_TOP);
    // The profile has no "Front" key and the first command switches the flag to 0, so the program
    // starts with it on.
    EXPECT_EQ(f.app.m_bFront.load(), 0);
    EXPECT_EQ(f.profile.File().GetInt("Config", "Front", -1), 0);
    EXPECT_FALSE(f.frame->windowFlags() & Qt::WindowStaysOnTopHint);
    f.frame->OnCommand(ids::ID_ALWAYS_ON_TOP);
    EXPECT_EQ(f.app.m_bFront.load(), 1);
    EXPECT_EQ(f.profile.File().GetInt("Config", "Front", -1), 1);
    EXPECT_TRUE(f.frame->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(MainFrame, AlwaysOnTopKeepsTheNativeWindowSoOpenDialogsStayOverIt)
{
    FrameFixture f("[Config]\nFront=0\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    // The native window must exist before its handle and id are noted below.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame.get()));
    // Both camera dialogs are opened while the frame is not on top, so each switch below has
    // windows standing over it that could be lost.
    f.frame->OnCommand(ids::ID_CAMERA_STILL);
    f.frame->OnCommand(ids::ID_CAMERA_VIDEO);
    QWindow* native = f.frame->windowHandle();
    const WId id = f.frame->winId();
    // Hidden and shown again, a window goes over the dialogs that stood above it.
    int hidden = 0;
    // Hiding and re-creation go into one count, since either would upset the order of the windows.
    // The filter is installed after the frame is shown, so showing it adds nothing.
    EventCounter counter(*f.frame, {QEvent::Hide, QEvent::WinIdChange}, hidden);
    // Starting from Front=0, the three commands switch on, off and on again, so both directions
    // are tried, and switching on a second time as well.
    for (const bool front : {true, false, true}) {
        f.frame->OnCommand(ids::ID_ALWAYS_ON_TOP);
        EXPECT_EQ(hidden, 0) << "the window was hidden or re-created";
        EXPECT_EQ(f.app.m_bFront.load(), front ? 1 : 0);
        EXPECT_EQ(f.frame->windowHandle(), native) << "the native window was re-created";
        EXPECT_EQ(f.frame->winId(), id);
        EXPECT_TRUE(f.frame->isVisible());
        // The flag is kept both by the native window and by the widget. A change made to one alone
        // would leave them disagreeing, so both are checked.
        EXPECT_EQ(bool(native->flags() & Qt::WindowStaysOnTopHint), front);
        EXPECT_EQ(bool(f.frame->windowFlags() & Qt::WindowStaysOnTopHint), front);
        // The casts give the two dialog classes one common type, which the braced list needs.
        for (QDialog* dialog : {static_cast<QDialog*>(&f.View()->m_dlgStill), static_cast<QDialog*>(&f.View()->m_dlgVideo)}) {
            EXPECT_TRUE(dialog->isVisible()) << dialog->windowTitle().toStdString();
            ASSERT_TRUE(dialog->windowHandle());
            // The transient parent is what tells the window system to keep a dialog above the
            // frame; it must still be the same native window after the switch.
            EXPECT_EQ(dialog->windowHandle()->transientParent(), native) << dialog->windowTitle().toStdString();
        }
    }
}

TEST(MainFrame, MenuShowsTheServedItemsWithTheirTexts)
{
    FrameFixture f;
    QStringList titles;
    for (QAction* a : f.frame->menuBar()->actions())
        if (a->isVisible())
            titles << a->text();
    EXPECT_EQ(titles, (QStringList{"ﾌｧｲﾙ(&F)", "設定(&C)", "ｷｬﾌﾟﾁｬ(&S)", "表示（&D）", "ﾍﾙﾌﾟ(&H)"}));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_APP_EXIT)->text(), QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_ALWAYS_ON_TOP)->text(), QStringLiteral("常に手前(&F)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_SHOW_DIFFERENCE)->text(), QStringLiteral("差分表示(&D)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_SHOW_BACKGROUND)->text(), QStringLiteral("背景画像表示(&B)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_HELP_CONTENTS)->text(), QStringLiteral("ヘルプ(&H)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_APP_ABOUT_MENU)->text(), QStringLiteral("バージョン情報(&V)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_DETECTION_SETTINGS)->text(), QStringLiteral("動体検知設定(&C)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_DETECTION_AREA)->text(), QStringLiteral("動体検知エリア設定(&A)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_EVENT_SETTINGS)->text(), QStringLiteral("イベント設定(&E)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_SCHEDULE)->text(), QStringLiteral("警戒のスケジュール(&W)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_EVENT_LIST)->text(), QStringLiteral("イベント一覧(&E)"));
    EXPECT_EQ(f.frame->CommandAction(ids::ID_TIMELINE)->text(), QStringLiteral("タイムライン(&T)"));
    // Every item of the menu is served, in menu order, with its separators.
    QStringList settings;
    for (QAction* a : f.frame->CommandAction(ids::ID_DETECTION_SETTINGS)->associatedObjects().isEmpty()
                          ? QList<QAction*>{}
                          : qobject_cast<QMenu*>(f.frame->CommandAction(ids::ID_DETECTION_SETTINGS)->associatedObjects().first())->actions())
        settings << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(settings, (QStringList{"動体検知設定(&C)", "動体検知エリア設定(&A)", "プライバシーマスク(&M)", "イベント設定(&E)",
                                     "警戒のスケジュール(&W)", "-", "ビデオソース設定(&S)",
                                     "ビデオフォーマット設定(&F)", "ビデオディスプレイ設定(&D)", "ビデオ圧縮の設定(&P)", "-",
                                     "ネットワークカメラと動画ファイル(&N)", "MQTT(&Q)"}));
    for (int id : {ids::ID_CAMERA_STILL, ids::ID_CAMERA_VIDEO, ids::ID_SCREEN_STILL, ids::ID_VIDEO_SOURCE,
                   ids::ID_VIDEO_FORMAT, ids::ID_VIDEO_DISPLAY, ids::ID_VIDEO_COMPRESSION, ids::ID_SOURCES, ids::ID_MQTT})
        EXPECT_NE(f.frame->CommandAction(id), nullptr) << id;
}

TEST(MainFrame, NewAndOpenKeysStartNothingSecond)
{
    FrameFixture f;
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 0; }, 10000));
    // A copy of the handle is kept to compare with after the commands.
    const CapHandle capture = f.View()->m_hWndCap;
    // The shortcuts and the commands are tried separately, since a key could reach the program
    // without passing through the same command.
    QTest::keyClick(f.frame.get(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(f.frame.get(), Qt::Key_O, Qt::ControlModifier);
    f.frame->OnCommand(ids::ID_FILE_NEW);
    f.frame->OnCommand(ids::ID_FILE_OPEN);
    EXPECT_TRUE(f.View()->m_hWndCap == capture);
    // The handle alone would not reveal a second capture window created beside the first, so the
    // view's children are counted too.
    EXPECT_EQ(f.View()->findChildren<CaptureWindow*>().size(), 1);
}

TEST(MainFrame, HelpOpensThePageBesideTheExecutable)
{
    FrameFixture f;
    QString opened;
    f.frame->SetUrlOpener([&](const QString& path) {
        opened = path;
        return true;
    });
    QStringList boxes;
    SetMessageBoxRecorder(&boxes);
    f.frame->OnCommand(ids::ID_HELP_CONTENTS);
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(opened, QString::fromStdString(GetExecutableFolder()) + "help.htm");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

// Without a browser, or without the page, the help item says so instead of doing nothing.
TEST(MainFrame, HelpThatCannotBeShownIsToldInABox)
{
    FrameFixture f;
    const QString page = QString::fromStdString(GetExecutableFolder()) + "help.htm";
    ASSERT_TRUE(QFileInfo(page).isFile());
    QStringList boxes;
    SetMessageBoxRecorder(&boxes);

    // The desktop's own opener on a machine where nothing can open a page: no xdg-open nor
    // browser on the path.
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", "/nonexistent");
    qunsetenv("BROWSER");
    f.frame->OpenHelpPage(page);
    qputenv("PATH", path);
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("ヘルプを表示するブラウザが見つかりません。"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(page));

    bool opened = false;
    f.frame->SetUrlOpener([&](const QString&) { return opened = true; });
    f.frame->OpenHelpPage(page + ".gone");
    SetMessageBoxRecorder(nullptr);
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("ヘルプファイルが見つかりません。"))) << boxes[1].toStdString();
}

// The help item through the desktop's xdg-open, which is not waited for and gets none of the
// program's descriptors, not even one opened without close-on-exec.
TEST(MainFrame, HelpGoesToXdgOpenWithoutTheProgramsDescriptors)
{
    FrameFixture f;
    const QString page = QString::fromStdString(GetExecutableFolder()) + "help.htm";
    char folder[] = "/tmp/suvane-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const FakeOpener opener(folder);
    opener.Install(0);
    const int inheritable = ::open(page.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(inheritable, 0);
    QStringList boxes;
    SetMessageBoxRecorder(&boxes);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder);
    f.frame->OnCommand(ids::ID_HELP_CONTENTS);
    qputenv("PATH", path);
    ::close(inheritable);
    EXPECT_TRUE(WaitUntil([&] { return opener.Ran(); }));
    SetMessageBoxRecorder(nullptr);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    EXPECT_EQ(QUrl(QString::fromStdString(opener.Argument())), QUrl::fromLocalFile(page));
    EXPECT_EQ(opener.Inherited(), std::vector<std::string>{});
    std::filesystem::remove_all(folder);
}

TEST(MainFrame, CloseWritesThePositionStopsTheWorkerAndDisconnects)
{
    FrameFixture f("[Window]\nX=123\nY=77\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() > 0; }, 10000));
    // Moved away from the loaded 123, 77, so the saved values can come only from the window's
    // position at the close.
    f.frame->move(150, 90);
    f.frame->OnCommand(ids::ID_APP_EXIT);
    // Checked without waiting: the worker has to be stopped by the time the exit command returns.
    EXPECT_FALSE(f.View()->WorkerRunning());
    EXPECT_EQ(f.profile.File().GetInt("Window", "X", -1), 150);
    EXPECT_EQ(f.profile.File().GetInt("Window", "Y", -1), 90);
    // The capture window still exists after the close; it is the connection to the camera that
    // must be gone.
    ASSERT_NE(f.View()->m_hWndCap.Window(), nullptr);
    EXPECT_FALSE(f.View()->m_hWndCap.Window()->IsConnected());
    // Only X and Y were written.
    EXPECT_EQ(f.profile.Text(), "[Window]\nX=150\nY=90\n");
}

// Answers the camera selection dialog once it is shown.
void AnswerCameraDialog(bool ok)
{
    // Call this before the step that opens the dialog, because that step does not return until the
    // dialog is answered.
    WhenShown<CCameraSelectDlg>([ok](CCameraSelectDlg& dlg) { ok ? dlg.accept() : dlg.reject(); });
}

TEST(MainFrame, NoCameraCancelEndsWithZero)
{
    FrameFixture f("", DemoCameraMode::Off);
    if (CaptureDeviceList()->size() == 1)
        GTEST_SKIP() << "this machine has exactly one camera";
    AnswerCameraDialog(false);
    f.View()->OnInitialUpdate();
    // Cancelling is the user's own choice and ends with 0, unlike the busy camera further down,
    // which ends with 1.
    EXPECT_EQ(f.exitCodes, std::vector<int>{0});
    EXPECT_FALSE(f.View()->WorkerRunning());
}

TEST(MainFrame, NoCameraChosenLeavesABlackWindowAndAUsableMenu)
{
    FrameFixture f("[Config]\nEasyInfo=1\n", DemoCameraMode::Off);
    // With a camera in the list, OK could choose it, and the test would no longer be about an
    // empty choice.
    if (!CaptureDeviceList()->empty())
        GTEST_SKIP() << "this machine has a camera";
    AnswerCameraDialog(true);   // OK with an empty list chooses nothing
    f.View()->OnInitialUpdate();
    EXPECT_TRUE(f.exitCodes.empty());
    // Without a camera the frame width stays 0, while the window keeps a usable width of at least
    // 320.
    EXPECT_EQ(f.View()->m_nFrameWidth.load(), 0);
    EXPECT_GE(f.View()->width(), 320);
    EXPECT_TRUE(f.View()->WorkerRunning());
    f.frame->show();
    QTest::qWait(300);   // cycles run without a picture: nothing to divide by
    f.frame->OnCommand(ids::ID_SHOW_DIFFERENCE);
    EXPECT_EQ(f.View()->m_bDiff.load(), 1);
    EXPECT_TRUE(f.View()->FrontImage().isNull());
    f.frame->OnCommand(ids::ID_APP_EXIT);
    EXPECT_FALSE(f.View()->WorkerRunning());
}

}  // namespace

#include <QLabel>
#include <QPushButton>

#include "about_dlg.h"
#include "dialog_builder.h"
#include "message_box.h"

namespace {

TEST(MainFrame, BusyCameraAtConnectionEndsWithItsMessageAndNonZero)
{
    QStringList messages;
    // Message texts go into this list from here on. The recorder keeps a pointer to it, so it is
    // reset to null before the list goes out of scope.
    SetMessageBoxRecorder(&messages);
    DemoCameraOptions options = GetDemoCameraOptions();
    options.failAtConnect = true;
    ASSERT_TRUE(SetDemoCameraOptions(options));
    {
        // The inner block destroys the fixture before the options are put back, so the failing
        // camera setting holds for the fixture's whole life.
        FrameFixture f;
        f.View()->OnInitialUpdate();
        EXPECT_EQ(f.exitCodes, std::vector<int>{1});
        EXPECT_EQ(f.View()->PendingExitCode(), 1);
        EXPECT_FALSE(f.View()->WorkerRunning());
    }
    options.failAtConnect = false;
    SetDemoCameraOptions(options);
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(messages, QStringList{QStringLiteral("初期化エラー\nカメラが使える状態ではありません")});
}

TEST(AboutBox, ShowsVersionAndClosesWithOkEnterOrEscape)
{
    // The 0 stands for a click on the OK button; the other two are keys sent to the dialog.
    for (int key : {0, int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        CAboutDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Suvaneのﾊﾞｰｼﾞｮﾝ情報"));
        QStringList texts;
        for (QLabel* l : dlg.findChildren<QLabel*>())
            texts << l->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("Suvane Version 4.1")));
        // exec() does not return while the box is open, so the input is queued first and delivered
        // once the dialog's event loop runs.
        QTimer::singleShot(0, &dlg, [&] {
            if (key == 0)
                QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDOK), Qt::LeftButton);
            else
                QTest::keyClick(&dlg, Qt::Key(key));
        });
        // The dialog is the timer's context object, so a timer still pending when the box is
        // destroyed is dropped and never touches it.
        QTimer::singleShot(3000, &dlg, [&] { dlg.done(99); });   // not closed: fail below
        const int result = dlg.exec();
        EXPECT_NE(result, 99) << "key " << key;
    }
}

// The icon of the program's own: the lens's blue glass in the middle, the red frame's corner
// at the top left.
void ExpectTheProgramsIcon(const QImage& image, const char* where)
{
    // A failed ASSERT here leaves this helper alone; the calling test goes on.
    ASSERT_FALSE(image.isNull()) << where;
    // Sampled a tenth of the width left of the centre: at 256 pixels that is x = 128 - 25 = 103, y
    // = 128.
    const QColor middle = image.pixelColor(image.width() / 2 - image.width() / 10, image.height() / 2);
    EXPECT_GT(middle.blue(), middle.red() + 60) << where;
    // The point is given on a 256 grid and scaled to the image: (40, 60) becomes (5, 7) at 32
    // pixels and (7, 11) at 48.
    const QColor corner = image.pixelColor(image.width() * 40 / 256, image.height() * 60 / 256);
    EXPECT_GT(corner.red(), 200) << where;
    EXPECT_LT(corner.green(), 80) << where;
}

TEST(AboutBox, ShowsTheIconAndEveryTextWhole)
{
    CAboutDlg dlg;
    // Shown without exec(), so the test keeps control and can measure the labels once they are
    // laid out.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLabel* icon = nullptr;
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        // The label with a picture is taken as the icon and skips the text checks, which would
        // mean nothing for it.
        if (!l->pixmap().isNull()) {
            icon = l;
            continue;
        }
        // Not cut: the whole text fits its label, and the label lies inside the box.
        EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
        EXPECT_TRUE(dlg.rect().contains(l->geometry())) << l->text().toStdString();
    }
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(dlg.rect().contains(icon->geometry()));
    EXPECT_LE(icon->pixmap().width(), icon->width());
    ExpectTheProgramsIcon(icon->pixmap().toImage(), "about box");
    EXPECT_TRUE(dlg.rect().contains(DialogItem<QPushButton>(dlg, ids::IDOK)->geometry()));
}

TEST(MainFrame, CarriesTheProgramsIconInEverySize)
{
    FrameFixture f;
    const QIcon icon = f.frame->windowIcon();
    // The exact size must be listed, because an icon can also make a pixmap by scaling another
    // size down, and that would hide a missing one.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    for (const int size : {32, 48, 256})
        ExpectTheProgramsIcon(icon.pixmap(size, size).toImage(), "main window");
}

}  // namespace

#include "detect_area_dlg.h"
#include "settings_dlg.h"

namespace {

// Closes the first visible dialog of type T with reject once it shows; records that it did.
template <class T>
void RejectWhenShown(bool& seen)
{
    // The flag matters because a command that opened no dialog would otherwise go unnoticed.
    WhenShown<T>([](T& dlg) { dlg.reject(); }, &seen);
}

TEST(MainFrame, SettingsAndAreaCommandsOpenTheirDialogs)
{
    FrameFixture f;
    f.View()->OnInitialUpdate();
    bool settingsSeen = false, areaSeen = false;
    RejectWhenShown<CSettingsDlg>(settingsSeen);
    f.frame->OnCommand(ids::ID_DETECTION_SETTINGS);
    EXPECT_TRUE(settingsSeen);
    RejectWhenShown<CDetectAreaDlg>(areaSeen);
    f.frame->OnCommand(ids::ID_DETECTION_AREA);
    EXPECT_TRUE(areaSeen);
    // A fixture made without a text has no profile file, so any write by either dialog would have
    // created one.
    EXPECT_FALSE(std::filesystem::exists(f.profile.path));   // cancelled: nothing written
}

}  // namespace

namespace {

TEST(MainFrame, StartTellsOnceOfAProfileWithAPasswordThatOthersMayRead)
{
    const std::string secret = "[Sources]\nCount=0\nUri0=rtsp://cam:secret@127.0.0.1:9/live\n";
    const struct {
        const char* name;
        std::string ini;
        mode_t mode;
        bool told;
    } cases[] = {
        {"readable by all", secret, 0644, true},
        {"readable by the group", secret, 0640, true},
        {"the owner's alone", secret, 0600, false},
        {"no password", "[Sources]\nCount=0\nUri0=rtsp://127.0.0.1:9/live\n", 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList messages;
        SetMessageBoxRecorder(&messages);
        {
            FrameFixture f(c.ini);
            ASSERT_EQ(::chmod(f.profile.path.c_str(), c.mode), 0);
            f.View()->OnInitialUpdate();
            ASSERT_TRUE(f.exitCodes.empty());
            QTest::qWait(100);   // the box opens after the call
            const QString expected =
                QString::fromUtf8(kExposedProfileText).arg(QString::fromStdString(f.profile.path.string()));
            EXPECT_EQ(messages.count(expected), c.told ? 1 : 0) << messages.join("|").toStdString();
        }
        SetMessageBoxRecorder(nullptr);
    }
}

TEST(MainFrame, VideoDisplayCommandSaysTheCameraHasNone)
{
    FrameFixture f;
    f.View()->OnInitialUpdate();
    QStringList messages;
    // Set after the connection, so the list holds just what the display command says.
    SetMessageBoxRecorder(&messages);
    f.frame->OnCommand(ids::ID_VIDEO_DISPLAY);
    SetMessageBoxRecorder(nullptr);
    EXPECT_EQ(messages, QStringList{QStringLiteral("カメラがサポートしていません")});
}

// A profile that is not a file, where the user can see windows: a box says so in Japanese,
// naming the file, and the program goes on with the defaults. Where nobody can see one, no box.
TEST(UnusableProfile, TheUserIsToldOnceAndTheProgramGoesOnWithTheDefaults)
{
    const ProfileAccess access{ProfileAccess::State::NotAFile, "is not a regular file"};
    QString text;
    bool seen = false;
    WhenShown<QMessageBox>(
        [&](QMessageBox& box) {
            text = box.text();
            box.accept();
        },
        &seen);
    // The last argument says whether the user can see windows. The result tells whether the box
    // was shown, so it is true here and false in the call below.
    EXPECT_TRUE(ReportUnusableProfile("/home/user/Suvane.ini", access, true));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(text.contains(QStringLiteral("/home/user/Suvane.ini"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("既定の設定で起動します"))) << text.toStdString();

    EXPECT_FALSE(ReportUnusableProfile("/home/user/Suvane.ini", access, false));
    EXPECT_EQ(VisibleDialog<QMessageBox>(), nullptr);
    EXPECT_FALSE(UserCanSeeWindows()) << "the tests run on the offscreen platform";
}

}  // namespace

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "auto_capture.h"

namespace {

// Whether a thread of this process carries the name (as ps and debuggers show it).
bool ThreadNamed(const std::string& name)
{
    // Linux keeps one folder for each thread here, with its name in "comm". The kernel cuts names
    // to 15 characters, so a longer one would never match; "suvane-recorder" has exactly 15.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that ends between the listing and the read gives no line and is passed over.
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

}  // namespace

TEST(MainFrame, EveryThreadOfTheProgramCarriesItsName)
{
    FrameFixture f("");
    f.View()->OnInitialUpdate();
    ASSERT_TRUE(f.exitCodes.empty());
    // A thread may take its name a little after the connection returns, so the names are polled
    // for.
    EXPECT_TRUE(WaitUntil([] { return ThreadNamed("suvane-display") && ThreadNamed("suvane-democam"); }));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CapHandle cap = f.View()->m_hWndCap;
    CAPTUREPARMS p{};
    // The current set-up is read first, so writing it back changes just the two fields below.
    cap.GetSequenceSetup(&p, sizeof p);
    // With fYield set the recording runs on a thread of its own and Sequence returns at once. The
    // time limit is switched off so that the recording cannot end before its thread has been
    // looked for.
    p.fYield = 1;
    p.fLimitEnabled = 0;
    cap.SetSequenceSetup(&p, sizeof p);
    cap.FileSetCaptureFile(QDir(dir.path()).filePath("names.avi").toStdWString());
    ASSERT_EQ(cap.Sequence(), 1);
    EXPECT_TRUE(WaitUntil([] { return ThreadNamed("suvane-recorder"); }));
    cap.Stop();

    // An alarm thread, held until its name has been looked for.
    std::atomic<bool> looked{false};
    AlarmThreads alarms([&] {
        // The limit of 30 seconds lets the alarm thread end even if the flag is never set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!looked.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    alarms.StartAlarm();
    EXPECT_TRUE(WaitUntil([] { return ThreadNamed("suvane-alarm"); }));
    looked = true;
    // The alarm's function uses the local flag by reference, so its thread must have finished
    // before the test returns.
    EXPECT_TRUE(alarms.WaitIdle(30000));
}
