// The tray icon on a running main frame (demo camera): its menu arms and disarms the copy for
// real, follows a state set elsewhere (the command line's socket, the schedule), opens the event
// list and quits as the window's own quit does; its picture and tooltip follow live events
// through the event hub; and the close box hides the window to the tray only when the setting
// is on and the desktop has a tray. The offscreen platform has no tray, so the tests say whether
// there is one.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include "avi_probe.h"
#include "clip_folder.h"
#include "control_socket.h"
#include "dialog_builder.h"
#include "display_loop.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "event_settings_dlg.h"
#include "profile_load.h"
#include "resource_ids.h"
#include "shell_fixture.h"
#include "tray_icon.h"

namespace fs = std::filesystem;

namespace {

// One message the tray passed to the fixture's messenger. The tests count these to check how often
// the user is told.
struct Told {
    QString title;
    QString text;
};

// A frame on the demo camera, started, with its tray icon.
struct TrayFixture : FrameFixture {
    std::unique_ptr<TrayIcon> tray;
    // What the tray gets as its answer when it asks whether the desktop has a tray. The callback
    // reads this field on each call, so a test can take the tray away while the fixture runs.
    bool trayAvailable = true;
    std::vector<Told> told;

    // Brings the frame up in the order the tests rely on: clock, initial update, window, tray,
    // messenger. A null clock leaves the view with its own. A clock passed in is only pointed to,
    // so a test must declare it before the fixture.
    explicit TrayFixture(const std::string& ini = "", LocalClock* clock = nullptr) : FrameFixture(ini)
    {
        // Must precede OnInitialUpdate: the schedule test expects the state for its own time as
        // soon as the fixture is built.
        if (clock)
            View()->SetScheduleClock(clock);
        View()->OnInitialUpdate();
        frame->show();
        tray = std::make_unique<TrayIcon>(*frame, app, [this] { return trayAvailable; });
        tray->SetMessenger([this](const QString& title, const QString& text) { told.push_back({title, text}); });
    }
    ~TrayFixture()
    {
        // The tray's callbacks use trayAvailable and told, which are declared after it and would
        // be destroyed before it. Resetting it here ends the tray while both still exist.
        tray.reset();
        // This flag belongs to the whole application and is off while a window is hidden to the
        // tray. A test that ends in that state would otherwise pass it on to the next one.
        QApplication::setQuitOnLastWindowClosed(true);
    }
    // Chooses a menu item as a user would: the menu is announced first, so that the items' enabled
    // state is brought up to date, and a disabled item is a failure. A failed ASSERT leaves only
    // this function, and the calling test goes on.
    void Trigger(int id) const
    {
        QAction* action = tray->Action(id);
        ASSERT_NE(action, nullptr) << id;
        emit tray->Menu().aboutToShow();
        ASSERT_TRUE(action->isEnabled()) << id;
        action->trigger();
    }
    bool ArmChecked() const { return tray->Action(ids::ID_TRAY_ARM)->isChecked(); }
    bool DisarmChecked() const { return tray->Action(ids::ID_TRAY_DISARM)->isChecked(); }
};

// Gives the whole "key=value" line from the saved profile, or an empty string when the key is
// absent. The leading newline in the search stops a key from matching the tail of a longer one,
// and it means a key on the very first line is not found. In "[Config]\nArmed=0\n" the match is at
// 8 and the next newline at 16, so 16 - 8 - 1 = 7 characters are taken: "Armed=0". Sections are
// not told apart; the first match counts.
std::string SettingLine(const TempProfile& profile, const std::string& key)
{
    const std::string text = profile.Text();
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The limits accept darker and blended reds. A grey can't pass, since its three channels are equal
// and would have to be above 180 and below 90 at once.
bool IsRed(QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }

// The tray picture at 32 pixels: where its dot goes, and the lens in the middle.
struct IconLook {
    bool dot = false;
    bool grey = false;
};
// Judges the icon by two single pixels, so the positions hold only for the 32 by 32 rendering
// asked for here. The dot and the grey lens are read independently, and both may be true.
IconLook LookAt(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    IconLook look;
    look.dot = IsRed(image.pixel(23, 8));
    // The lens' glass is blue in the program's icon.
    const QColor glass(image.pixel(12, 15));
    // Saturation runs from 0 to 255, and a little colour is tolerated as grey. A glass of (100,
    // 102, 101) has about 5 and counts as grey, while (100, 104, 102) has about 10 and doesn't.
    look.grey = glass.hsvSaturation() < 8;
    return look;
}

// Compares the texts, their order and their access keys. Separators are skipped, so moving one
// doesn't fail the test.
TEST(Tray, MenuIsTheProgramsInJapanese)
{
    TrayFixture f;
    QStringList texts;
    for (QAction* action : f.tray->Menu().actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, (QStringList{"ウィンドウを表示(&W)", "警戒する(&A)", "警戒を解除(&D)", "イベント一覧(&E)", "終了(&X)"}));
    // The icon must carry this very menu object, or the other tests would be triggering items the
    // user never sees.
    EXPECT_EQ(f.tray->Icon().contextMenu(), &f.tray->Menu());
}

TEST(Tray, ArmAndDisarmChangeTheRealStateSaveItAndShowIt)
{
    TrayFixture f;
    ASSERT_TRUE(f.View()->IsArmed());
    EXPECT_TRUE(f.ArmChecked());
    EXPECT_FALSE(f.DisarmChecked());
    EXPECT_TRUE(f.tray->Icon().toolTip().contains("警戒中")) << f.tray->Icon().toolTip().toStdString();
    EXPECT_TRUE(f.tray->Icon().toolTip().contains(QString::fromStdWString(f.View()->Source().Name())));
    // Every string contains the empty string, so with an empty camera name the tooltip check above
    // would pass without proving anything.
    EXPECT_FALSE(f.View()->Source().Name().empty());
    EXPECT_FALSE(LookAt(f.tray->Icon().icon()).grey);

    f.Trigger(ids::ID_TRAY_DISARM);
    EXPECT_FALSE(f.View()->IsArmed());
    // Read with no wait after the trigger: the new state has to be in the profile by the time the
    // action returns.
    EXPECT_EQ(SettingLine(f.profile, "Armed"), "Armed=0");
    EXPECT_EQ(f.app.m_bArmShown.load(), 1) << "the picture says DISARMED from now on";
    EXPECT_FALSE(f.ArmChecked());
    EXPECT_TRUE(f.DisarmChecked());
    EXPECT_FALSE(f.tray->ShowsArmed());
    EXPECT_TRUE(f.tray->Icon().toolTip().contains("警戒を解除中")) << f.tray->Icon().toolTip().toStdString();
    EXPECT_TRUE(LookAt(f.tray->Icon().icon()).grey);

    // The item already checked, clicked again, stays checked and changes nothing.
    f.Trigger(ids::ID_TRAY_DISARM);
    // Qt toggles a checkable action on each click unless an exclusive group holds it, so a second
    // click could clear the mark or flip the state.
    EXPECT_FALSE(f.View()->IsArmed());
    EXPECT_TRUE(f.DisarmChecked());

    f.Trigger(ids::ID_TRAY_ARM);
    EXPECT_TRUE(f.View()->IsArmed());
    EXPECT_EQ(SettingLine(f.profile, "Armed"), "Armed=1");
    EXPECT_TRUE(f.ArmChecked());
    EXPECT_FALSE(f.DisarmChecked());
    EXPECT_FALSE(LookAt(f.tray->Icon().icon()).grey);
}

// The suite's runtime folder for the control socket; a private one of the test's own when it has
// none (set before the frame's threads start), given back at the end.
class RuntimeFolder {
public:
    // Leaves the environment alone when a usable folder exists. Otherwise the old value is copied
    // before setenv, which may invalidate the pointer getenv gave.
    RuntimeFolder()
    {
        if (!PrivateRuntimeFolder(nullptr).empty())
            return;
        const char* before = std::getenv("XDG_RUNTIME_DIR");
        m_saved = before ? before : "";
        // A runtime folder has to be accessible to its owner alone, hence mode 0700. The variable
        // is changed only if both calls succeed.
        m_own = ::mkdtemp(m_folder) != nullptr && ::chmod(m_folder, 0700) == 0;
        if (m_own)
            ::setenv("XDG_RUNTIME_DIR", m_folder, 1);
    }
    ~RuntimeFolder()
    {
        if (!m_own)
            return;
        // A variable that was unset and one that was set but empty are both saved as an empty
        // string, and both end up unset.
        if (m_saved.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
        // With an error code remove_all reports a failure instead of throwing, which would end the
        // program from a destructor.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

private:
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char m_folder[32] = "/tmp/suvane-tray-xdg-XXXXXX";
    std::string m_saved;
    // True only once the variable points to our folder, so the destructor undoes nothing it didn't
    // do.
    bool m_own = false;
};

TEST(Tray, CheckMarksFollowTheCommandLinesRequests)
{
    const RuntimeFolder runtime;
    TrayFixture f;
    CPeltarView* view = f.View();
    ControlServer::Handlers handlers;
    handlers.state = [view] {
        ControlState state;
        state.armed = view->IsArmed();
        return state;
    };
    handlers.setArmed = [view](bool armed) { view->SetArmed(armed); };
    // Declared after the fixture so that it is destroyed first: its handlers hold a bare pointer
    // to the view.
    ControlServer server(f.profile.path.string(), handlers);
    std::string problem;
    ASSERT_TRUE(server.Listen(&problem)) << problem;
    // Disarm comes first because the frame starts armed. That way both requests change the state.
    for (const auto& [request, armed] :
         {std::pair{CommandLine::Control::Disarm, false}, std::pair{CommandLine::Control::Arm, true}}) {
        ControlOutcome outcome;
        std::atomic<bool> answered{false};
        // The request blocks until it is answered, and this thread has to give the answer, so it
        // is sent from a second thread. Its limit of 20 s is shorter than the 30 s wait below, so
        // the client gives up first and the join can't hang for long.
        std::thread client([&] {
            outcome = SendControlRequest(f.profile.path.string(), request, 20000);
            answered = true;
        });
        // The answer is written by this thread's event loop.
        const bool done = WaitUntil([&] { return answered.load(); }, 30000);
        // Joined before the assertion, since leaving the test with a joinable thread would
        // terminate the program. The join also makes outcome readable here.
        client.join();
        ASSERT_TRUE(done);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(view->IsArmed(), armed);
        EXPECT_EQ(f.ArmChecked(), armed);
        EXPECT_EQ(f.DisarmChecked(), !armed);
        EXPECT_EQ(f.tray->ShowsArmed(), armed);
    }
}

// A clock that stands still until the test assigns a new time, so the schedule's edges are hit
// exactly.
class SetClock final : public LocalClock {
public:
    LocalTime Now() override { return now; }
    LocalTime now{2027, 1, 4, 7, 59, 0};   // a Monday morning
};

TEST(Tray, CheckMarksFollowTheSchedule)
{
    // Armed on Mondays from 08:00 to 09:00.
    std::string ini = "[Schedule]\nEnabled=1\n";
    // Each day is 48 half-hour slots and Day0 is Monday. 16 zeros reach 08:00, "11" covers 08:00
    // to 09:00, and 30 zeros fill the rest: 16 + 2 + 30 = 48.
    for (int day = 0; day < 7; ++day)
        ini += "Day" + std::to_string(day) + "=" + (day == 0 ? std::string(16, '0') + "11" + std::string(30, '0')
                                                             : std::string(48, '0')) + "\n";
    SetClock clock;
    TrayFixture f(ini, &clock);
    EXPECT_FALSE(f.View()->IsArmed());
    EXPECT_TRUE(f.DisarmChecked());
    EXPECT_TRUE(LookAt(f.tray->Icon().icon()).grey);
    clock.now = {2027, 1, 4, 8, 0, 0};
    // Called directly, so the test needn't wait for the program to look at the clock by itself.
    f.View()->FollowSchedule();
    EXPECT_TRUE(f.View()->IsArmed());
    EXPECT_TRUE(f.ArmChecked());
    EXPECT_FALSE(f.DisarmChecked());
    EXPECT_FALSE(LookAt(f.tray->Icon().icon()).grey);
    // 09:00 falls in slot 18, the first zero after the two ones: the end of an armed span is no
    // longer armed.
    clock.now = {2027, 1, 4, 9, 0, 0};
    f.View()->FollowSchedule();
    EXPECT_FALSE(f.View()->IsArmed());
    EXPECT_TRUE(f.DisarmChecked());
    EXPECT_TRUE(f.tray->Icon().toolTip().contains("警戒を解除中"));
}

// The event settings keep the setting, and their 警戒する is followed like any other change.
TEST(Tray, EventSettingsSetCloseToTrayAndTheirArmedStateIsFollowed)
{
    TrayFixture f;
    bool seen = false;
    // Set up before the command is sent, because the checks after the command expect the dialog to
    // have been shown, operated and closed by the time it returns.
    WhenShown<CEventSettingsDlg>(
        [](CEventSettingsDlg& dlg) {
            auto* closeToTray = DialogItem<QCheckBox>(dlg, ids::IDC_EVENT_CLOSE_TO_TRAY);
            EXPECT_FALSE(closeToTray->isChecked()) << "off by default";
            EXPECT_EQ(closeToTray->text(), "ウィンドウを閉じても通知領域で監視を続ける");
            QTest::mouseClick(closeToTray, Qt::LeftButton);
            // The frame starts armed, so this click disarms it.
            QTest::mouseClick(DialogItem<QCheckBox>(dlg, ids::IDC_EVENT_ARMED), Qt::LeftButton);
            QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDOK), Qt::LeftButton);
        },
        &seen);
    f.frame->OnCommand(ids::ID_EVENT_SETTINGS);
    ASSERT_TRUE(seen);
    EXPECT_EQ(f.app.m_bCloseToTray.load(), 1);
    EXPECT_EQ(SettingLine(f.profile, "CloseToTray"), "CloseToTray=1");
    EXPECT_FALSE(f.View()->IsArmed());
    EXPECT_TRUE(f.DisarmChecked());
    EXPECT_FALSE(f.ArmChecked());
    EXPECT_FALSE(f.tray->ShowsArmed());
    // The setting must work at once in the running program, not only after a restart.
    f.frame->close();
    EXPECT_FALSE(f.frame->isVisible());
    EXPECT_TRUE(f.View()->WorkerRunning()) << "hidden to the tray, watching on";

    // Read back at the next start, and shown checked.
    AppRecord again;
    LoadSettings(again, f.profile.File());
    EXPECT_EQ(again.m_bCloseToTray.load(), 1);
    WhenShown<CEventSettingsDlg>(
        [](CEventSettingsDlg& dlg) {
            EXPECT_TRUE(DialogItem<QCheckBox>(dlg, ids::IDC_EVENT_CLOSE_TO_TRAY)->isChecked());
            QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDCANCEL), Qt::LeftButton);
        },
        &seen);
    // Cancel has to be reported as no change.
    EXPECT_FALSE(OnEventSettings(nullptr, again, f.profile.File()));
}

TEST(Tray, EventListOpensTheEventListWindow)
{
    TrayFixture f;
    // No list exists until it is asked for, so the one found below was made by the menu item.
    ASSERT_EQ(f.View()->EventList(), nullptr);
    f.Trigger(ids::ID_EVENT_LIST);
    CEventListDlg* list = f.View()->EventList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
}

TEST(Tray, WhileAModalDialogIsUpOnlyTheWindowCanBeShown)
{
    TrayFixture f;
    QDialog dialog(f.frame.get());
    // Modal but shown with show(), not exec(), so the test keeps control while the dialog is up.
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    emit f.tray->Menu().aboutToShow();
    for (const int id : {ids::ID_TRAY_ARM, ids::ID_TRAY_DISARM, ids::ID_EVENT_LIST, ids::ID_APP_EXIT})
        EXPECT_FALSE(f.tray->Action(id)->isEnabled()) << id;
    EXPECT_TRUE(f.tray->Action(ids::ID_TRAY_SHOW)->isEnabled());
    dialog.hide();
    // The items are enabled or disabled when the menu is about to open, so hiding the dialog takes
    // effect only after this second signal.
    emit f.tray->Menu().aboutToShow();
    EXPECT_TRUE(f.tray->Action(ids::ID_APP_EXIT)->isEnabled());
}

TEST(Tray, CloseBoxHidesToTheTrayOnlyWhenSetAndATrayIsThere)
{
    // Hiding needs both the setting and a tray. The first three rows each lack one of them, and
    // there the close box must quit.
    const struct {
        const char* setting;
        bool available;
        bool hidden;
    } cases[] = {
        {"", true, false},   {"CloseToTray=0\n", true, false},  {"CloseToTray=1\n", false, false},
        {"CloseToTray=1\n", true, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.setting) + (c.available ? " with a tray" : " without a tray");
        TrayFixture f(std::string("[Config]\n") + c.setting);
        // Changed after the tray was built, so the answer that counts is the one given when the
        // window closes.
        f.trayAvailable = c.available;
        f.frame->close();
        EXPECT_FALSE(f.frame->isVisible()) << what;
        EXPECT_EQ(f.View()->WorkerRunning(), c.hidden) << what << ": the watch goes on only in the tray";
        // With the flag left on, Qt would quit the application as soon as its last window was
        // hidden.
        EXPECT_EQ(QApplication::quitOnLastWindowClosed(), !c.hidden) << what;
        EXPECT_EQ(f.told.size(), c.hidden ? 1u : 0u) << what;
        if (!c.hidden)
            continue;
        EXPECT_EQ(f.told[0].title, QString::fromUtf8(TrayIcon::kHiddenTitle));
        EXPECT_EQ(f.told[0].text, QString::fromUtf8(TrayIcon::kHiddenText));
        // Shown again from the tray, and hidden again: told only the first time.
        f.Trigger(ids::ID_TRAY_SHOW);
        EXPECT_TRUE(f.frame->isVisible());
        EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
        f.frame->close();
        EXPECT_FALSE(f.frame->isVisible());
        EXPECT_TRUE(f.View()->WorkerRunning());
        EXPECT_EQ(f.told.size(), 1u);
        // A click on the icon shows it too.
        emit f.tray->Icon().activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(f.frame->isVisible());
        // The window's own quit quits, setting or not.
        f.frame->OnCommand(ids::ID_APP_EXIT);
        EXPECT_FALSE(f.frame->isVisible());
        EXPECT_FALSE(f.View()->WorkerRunning());
    }
}

// The window hidden in a tray that goes away (the panel ended) comes back by itself; a click on
// the tray's message shows it too.
TEST(Tray, HiddenWindowComesBackWhenTheTrayGoesAway)
{
    TrayFixture f("[Config]\nCloseToTray=1\n");
    f.frame->close();
    ASSERT_FALSE(f.frame->isVisible());
    emit f.tray->Icon().messageClicked();
    EXPECT_TRUE(f.frame->isVisible());
    f.frame->close();
    ASSERT_FALSE(f.frame->isVisible());
    // Nothing signals this change; the tray has to find it by asking again. That is why the wait
    // below spans four check intervals and a margin of 5 s.
    f.trayAvailable = false;
    EXPECT_TRUE(WaitUntil([&] { return f.frame->isVisible(); }, 4 * TrayIcon::kTrayCheckMs + 5000));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed()) << "the close box quits again";
    EXPECT_TRUE(f.View()->WorkerRunning());
    f.frame->close();
    EXPECT_FALSE(f.View()->WorkerRunning()) << "without a tray the close box quits";
}

TEST(Tray, QuitFromTheTrayFinishesTheRunningClipAsTheWindowsQuit)
{
    TempDir clips("tray-quit");
    // A 30 s clip is long enough to be still running when the window is hidden and then quit.
    TrayFixture f("[Config]\nCloseToTray=1\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=30\n"
                  "AutoCaptDir=" + clips.Path().string() + "\n");
    // No window position is saved yet, so the one found at the end must come from the quit.
    ASSERT_TRUE(SettingLine(f.profile, "X").empty());
    ASSERT_TRUE(WaitUntil([&] { return Recording(clips.Path()); }, 40000));
    f.frame->close();   // to the tray: the clip goes on
    ASSERT_FALSE(f.frame->isVisible());
    ASSERT_TRUE(f.View()->WorkerRunning());
    EXPECT_TRUE(Recording(clips.Path()));

    f.Trigger(ids::ID_APP_EXIT);
    EXPECT_TRUE(f.frame->Quitting());
    EXPECT_FALSE(f.View()->WorkerRunning());
    // Checked with no wait after the trigger: quitting has to finish the clip before it returns.
    EXPECT_FALSE(Recording(clips.Path())) << "the clip is finished, not left unfinished";
    const std::vector<fs::path> finished = Clips(clips.Path());
    ASSERT_EQ(finished.size(), 1u);
    const AviProbe clip = ProbeAvi(finished[0].string());
    EXPECT_TRUE(clip.readable) << clip.output;
    EXPECT_GT(clip.frames, 0) << clip.output;
    EXPECT_EQ(ReadEventLog(EventLogPath(clips.Path().string())).size(), 1u) << "its event is logged";
    EXPECT_FALSE(SettingLine(f.profile, "X").empty()) << "the position is saved";
}

// The icon's dot and the tooltip while an event runs, as the hub tells the tray.
struct Shown {
    bool event;
    bool dot;
    bool tip;
};

// Takes a snapshot of the icon and tooltip at each change the frame reports, then checks that all
// three agree every time.
TEST(Tray, IconAndTooltipShowALiveEventWhileItRuns)
{
    TempDir clips("tray-event");
    TrayFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                  clips.Path().string() + "\n");
    EXPECT_FALSE(LookAt(f.tray->Icon().icon()).dot);
    EXPECT_FALSE(f.tray->Icon().toolTip().contains("動きを検出中"));
    // Connected after the tray: each change is seen as the tray has shown it.
    std::vector<Shown> seen;
    QObject::connect(f.frame.get(), &CMainFrame::AlertRunningChanged, [&](bool running) {
        seen.push_back({running, LookAt(f.tray->Icon().icon()).dot, f.tray->Icon().toolTip().contains("動きを検出中")});
    });
    // Two changes are the least that show both a start and an end.
    ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 2; }, 40000));
    for (size_t i = 0; i < seen.size(); ++i) {
        // Even positions are starts and odd ones ends: 0 starts the first event, 1 ends it, 2
        // starts the next.
        EXPECT_EQ(seen[i].event, i % 2 == 0) << i << ": starts and ends take turns";
        EXPECT_EQ(seen[i].dot, seen[i].event) << i;
        EXPECT_EQ(seen[i].tip, seen[i].event) << i;
    }
    // The wait may stop in the middle of an event, so the two are compared with each other and not
    // with a fixed value.
    EXPECT_EQ(f.tray->ShowsEvent(), f.frame->AlertRunning());
}

TEST(Tray, MotionWhileDisarmedIsNeverShownAsAnEvent)
{
    TempDir clips("tray-disarmed");
    TrayFixture f("[Config]\nArmed=0\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                  clips.Path().string() + "\n");
    int changes = 0;
    QObject::connect(f.frame.get(), &CMainFrame::AlertRunningChanged, [&](bool) { ++changes; });
    const std::string log = EventLogPath(clips.Path().string());
    // Waits for a logged event of the disarmed kind. It proves that motion was really detected;
    // without it, zero changes could just mean that nothing had moved yet.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<EventRecord> events = ReadEventLog(log);
            return std::any_of(events.begin(), events.end(), [](const EventRecord& e) { return e.kind == kDisarmedKind; });
        },
        40000));
    f.View()->Events().Drain();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(f.tray->ShowsEvent());
    EXPECT_FALSE(LookAt(f.tray->Icon().icon()).dot);
    // The icon must still show the disarmed state, so the missing dot isn't due to an icon that
    // was never updated.
    EXPECT_TRUE(LookAt(f.tray->Icon().icon()).grey);
}

}  // namespace
