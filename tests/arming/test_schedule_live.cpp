// The running view follows its profile's schedule on a clock of the test's own: the state turns
// at the schedule's edges, a hand's arm or disarm holds until the next one, and the dialog's
// schedule is followed at once.
#include <gtest/gtest.h>

#include "arm_schedule.h"
#include "dialog_builder.h"
#include "display_loop.h"
#include "event_settings_dlg.h"
#include "process_events_until.h"
#include "resource_ids.h"
#include "schedule_dlg.h"
#include "schedule_profile.h"
#include "shell_fixture.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

class SetClock final : public LocalClock {
public:
    LocalTime Now() override { return now; }
    LocalTime now{2027, 1, 4, 7, 59, 0};   // a Monday morning
};

// Monday to Friday 08:00 to 18:00, as the profile keeps it.
std::string OfficeProfile(const std::string& extra = "")
{
    std::string text = "[Config]\n" + extra + "[Schedule]\nEnabled=1\n";
    for (int day = 0; day < 7; ++day) {
        std::string cells(48, '0');
        if (day < 5)
            for (int slot = 16; slot < 36; ++slot)
                cells[static_cast<size_t>(slot)] = '1';
        text += "Day" + std::to_string(day) + "=" + cells + "\n";
    }
    return text;
}

TEST(ScheduleLive, StateTurnsAtTheEdgesAndTheHandHoldsUntilTheNext)
{
    // Armed=1 (the default) and Armed=0 in the profile: the schedule decides either way.
    for (const char* armed : {"", "Armed=0\n"}) {
        FrameFixture f(OfficeProfile(armed));
        SetClock clock;
        f.View()->SetScheduleClock(&clock);
        f.View()->OnInitialUpdate();
        EXPECT_FALSE(f.View()->IsArmed()) << armed << ": before Monday's edge";
        EXPECT_EQ(f.app.m_bArmShown.load(), 1) << "a schedule shows the state in the picture";

        enum Hand { None, Arm, Disarm };
        struct Step {
            LocalTime at;
            Hand hand;
            bool armed;
            const char* why;
        };
        const Step steps[] = {
            {{2027, 1, 4, 8, 0, 0}, None, true, "Monday's edge"},
            {{2027, 1, 4, 9, 0, 0}, Disarm, false, "disarmed by hand"},
            {{2027, 1, 4, 17, 59, 59}, None, false, "held until the next edge"},
            {{2027, 1, 4, 18, 0, 0}, None, false, "the evening's edge"},
            {{2027, 1, 4, 21, 0, 0}, Arm, true, "armed by hand"},
            {{2027, 1, 5, 7, 59, 0}, None, true, "held overnight"},
            {{2027, 1, 5, 18, 0, 0}, None, false, "Tuesday's evening edge"},
            {{2027, 1, 9, 12, 0, 0}, None, false, "Saturday"},
            {{2027, 1, 11, 8, 0, 0}, None, true, "the next Monday"},
        };
        for (const Step& s : steps) {
            clock.now = s.at;
            if (s.hand != None)
                f.View()->SetArmed(s.hand == Arm);
            f.View()->FollowSchedule();
            EXPECT_EQ(f.View()->IsArmed(), s.armed) << armed << s.why;
        }
        // What the schedule switched is not kept as the profile's Armed: the hand's last is.
        EXPECT_EQ(f.profile.File().GetInt("Config", "Armed", -1), 1) << armed;
    }
}

// The event settings' 警戒する is a hand too: held until the next edge.
TEST(ScheduleLive, EventSettingsDisarmHoldsUntilTheNextEdge)
{
    FrameFixture f(OfficeProfile());
    SetClock clock;
    clock.now = LocalTime{2027, 1, 4, 10, 0, 0};
    f.View()->SetScheduleClock(&clock);
    f.View()->OnInitialUpdate();
    ASSERT_TRUE(f.View()->IsArmed());
    bool seen = false;
    WhenShown<CEventSettingsDlg>(
        [](CEventSettingsDlg& dlg) {
            auto* armed = DialogItem<QCheckBox>(dlg, ids::IDC_EVENT_ARMED);
            ASSERT_TRUE(armed->isChecked());
            QTest::mouseClick(armed, Qt::LeftButton);
            QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDOK), Qt::LeftButton);
        },
        &seen);
    f.frame->OnCommand(ids::ID_EVENT_SETTINGS);
    EXPECT_TRUE(seen);
    for (const LocalTime& at : {LocalTime{2027, 1, 4, 10, 0, 5}, LocalTime{2027, 1, 4, 17, 30, 0}}) {
        clock.now = at;
        f.View()->FollowSchedule();
        EXPECT_FALSE(f.View()->IsArmed()) << at.hour << ":" << at.minute;
    }
    clock.now = LocalTime{2027, 1, 5, 8, 0, 0};
    f.View()->FollowSchedule();
    EXPECT_TRUE(f.View()->IsArmed()) << "Tuesday's edge";
}

// The timer follows the clock by itself: no call of the test's turns the state.
TEST(ScheduleLive, TheViewsTimerSwitchesAtTheEdge)
{
    FrameFixture f(OfficeProfile());
    SetClock clock;
    f.View()->SetScheduleClock(&clock);
    f.View()->OnInitialUpdate();
    ASSERT_FALSE(f.View()->IsArmed());
    clock.now = LocalTime{2027, 1, 4, 8, 0, 1};
    EXPECT_TRUE(ProcessEventsUntil([&] { return f.View()->IsArmed(); }, 20000));
    clock.now = LocalTime{2027, 1, 4, 18, 0, 1};
    EXPECT_TRUE(ProcessEventsUntil([&] { return !f.View()->IsArmed(); }, 20000));
}

// A schedule the profile holds badly is not used, and said so; the dialog's is followed at once.
TEST(ScheduleLive, BadScheduleIsToldAndTheDialogsIsFollowed)
{
    FrameFixture f("[Schedule]\nEnabled=1\nDay0=0101\n");
    SetClock clock;
    f.View()->SetScheduleClock(&clock);
    f.View()->OnInitialUpdate();
    EXPECT_TRUE(f.View()->IsArmed()) << "a broken schedule disarms nothing";
    EXPECT_TRUE(f.View()->Notices().IsActive("schedule"));
    EXPECT_FALSE(f.View()->Arming().Scheduled());

    // 設定 → 警戒のスケジュール: switched on over the empty week (the broken days read as none).
    bool seen = false;
    WhenShown<CScheduleDlg>(
        [](CScheduleDlg& dlg) {
            QTest::mouseClick(DialogItem<QCheckBox>(dlg, ids::IDC_SCHEDULE_ENABLED), Qt::LeftButton);
            QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDOK), Qt::LeftButton);
        },
        &seen);
    f.frame->OnCommand(ids::ID_SCHEDULE);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(f.View()->IsArmed()) << "a week of no armed half-hour";
    EXPECT_FALSE(f.View()->Notices().IsActive("schedule"));
    const ScheduleRead read = ReadSchedule(f.profile.File().Read());
    EXPECT_TRUE(read.schedule.enabled) << read.problem;
    EXPECT_EQ(read.schedule, f.View()->Arming().Schedule());
}

}  // namespace
