// The week's schedule: its half-hours on the calendar, its rule with what was set by hand, and
// its form in the profile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "arm_schedule.h"
#include "schedule_profile.h"

namespace fs = std::filesystem;

namespace {

// Monday to Friday, 08:00 to 18:00.
bool OfficeHours(int day, int slot) { return day < 5 && slot >= 16 && slot < 36; }

// Slots are half-hours from midnight, so 08:00 is slot 16 and 18:00 is slot 36, which is itself no
// longer armed. Day 0 is Monday.
ArmSchedule Office()
{
    ArmSchedule s;
    s.enabled = true;
    for (int day = 0; day < kScheduleDays; ++day)
        for (int slot = 0; slot < kScheduleSlots; ++slot)
            s.Set(day, slot, OfficeHours(day, slot));
    return s;
}

TEST(ArmSchedule, HalfHoursFollowTheCalendar)
{
    // The day of the week against the C library's own calendar, over leap years, the turn of
    // centuries and dates before 1970.
    for (int year : {1899, 1900, 1969, 1970, 2000, 2024, 2027, 2100})
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 15, 28}) {
                // Noon is set so that the division further down is exact: t less 43200 seconds is
                // that day's midnight, a whole multiple of 86400, also for the negative times
                // before 1970, where integer division would otherwise round towards zero.
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = 12;
                // timegm reads the fields as UTC, so the machine's time zone plays no part, and it
                // also fills in tm_wday for the check below.
                const time_t t = timegm(&tm);
                const int64_t h = HalfHourOf(year, month, day, 23, 45);
                // The C library counts from Sunday as 0, the schedule from Monday: Sunday becomes
                // (0 + 6) % 7 = 6 and Monday (1 + 6) % 7 = 0.
                EXPECT_EQ(DayOfHalfHour(h), (tm.tm_wday + 6) % 7) << year << "-" << month << "-" << day;
                EXPECT_EQ(SlotOfHalfHour(h), 47);
                // Half-hours are numbered without a gap from the start of 1970, 48 to a day. For
                // 15 January 1970 at 23:45 that is 14 * 48 + 47 = 719.
                EXPECT_EQ(h, (static_cast<int64_t>(t) - 43200) / 86400 * 48 + 47) << year << "-" << month << "-" << day;
            }
    EXPECT_EQ(SlotOfHalfHour(HalfHourOf(2027, 1, 4, 8, 29)), 16);
    EXPECT_EQ(SlotOfHalfHour(HalfHourOf(2027, 1, 4, 8, 30)), 17);
    // The last half-hour of one day and the first of the next are neighbours.
    EXPECT_EQ(HalfHourOf(2027, 2, 28, 23, 59) + 1, HalfHourOf(2027, 3, 1, 0, 0));
}

// One week's steps on the office schedule: the clock set, perhaps a hand's arm or disarm, and
// the state the rule gives then.
TEST(ArmSchedule, HandHoldsUntilTheNextEdge)
{
    enum Hand { None, Arm, Disarm };
    struct Step {
        int day, hour, minute;   // January 2027; the 4th is a Monday
        Hand hand;
        bool armed;
        const char* why;
    };
    // The rows run in order on one rule, so each depends on the hands set before it. The arm on
    // Friday the 8th at 18:30 has its next edge on Monday at 08:00 and therefore still holds on
    // Saturday. The last row jumps a week without a call in between: the rule has to notice edges
    // that passed while nobody asked.
    const Step steps[] = {
        {4, 7, 59, None, false, "before the edge"},
        {4, 8, 0, None, true, "at the edge"},
        {4, 9, 10, Disarm, false, "disarmed by hand"},
        {4, 17, 59, None, false, "held until the next edge"},
        {4, 18, 0, None, false, "the edge: the schedule again, disarmed"},
        {4, 20, 0, Arm, true, "armed by hand in the evening"},
        {5, 7, 59, None, true, "held overnight"},
        {5, 8, 0, None, true, "the edge, armed by the schedule"},
        {5, 18, 0, None, false, "the evening's edge"},
        {8, 18, 30, Arm, true, "armed by hand on Friday evening"},
        {9, 12, 0, None, true, "held over the weekend"},
        {11, 8, 0, None, true, "Monday's edge"},
        {11, 18, 0, None, false, "Monday evening"},
        {12, 20, 0, Arm, true, "armed by hand"},
        {12, 19, 0, None, false, "the clock set back before the hand: the schedule"},
        {13, 10, 0, Arm, true, "armed by hand as the schedule is"},
        {13, 18, 0, None, false, "the next edge"},
        {14, 10, 0, Disarm, false, "disarmed by hand"},
        {21, 10, 0, None, true, "a week on: the edges passed"},
    };
    ArmingRule rule;
    rule.SetSchedule(Office());
    for (const Step& s : steps) {
        const int64_t now = HalfHourOf(2027, 1, s.day, s.hour, s.minute);
        // The hand comes before the question at the same moment, so a row with a hand expects the
        // state that hand gives.
        if (s.hand != None)
            rule.SetByHand(s.hand == Arm, now);
        const std::optional<bool> armed = rule.Decide(now);
        // An assertion that stops the test, since the next line reads the optional's value.
        ASSERT_TRUE(armed.has_value()) << s.why;
        EXPECT_EQ(*armed, s.armed) << s.day << " " << s.hour << ":" << s.minute << ": " << s.why;
    }
}

TEST(ArmSchedule, WithoutEdgesOrSchedule)
{
    // A schedule that never changes holds the hand for good.
    ArmSchedule always;
    always.enabled = true;
    for (int day = 0; day < kScheduleDays; ++day)
        for (int slot = 0; slot < kScheduleSlots; ++slot)
            always.Set(day, slot, true);
    ArmingRule rule;
    rule.SetSchedule(always);
    const int64_t now = HalfHourOf(2027, 1, 4, 10, 0);
    EXPECT_EQ(rule.Decide(now), std::optional<bool>(true));
    rule.SetByHand(false, now);
    // Three weeks on, 3 * 7 * 48 = 1008 half-hours later, the disarm still stands, because an
    // always armed week has no edge to end it.
    EXPECT_EQ(rule.Decide(now + 3 * kScheduleDays * kScheduleSlots), std::optional<bool>(false));
    // A new schedule forgets the hand.
    rule.SetSchedule(always);
    // The schedule set again is the same one, so it is the setting itself, not a difference in the
    // cells, that drops the hand.
    EXPECT_EQ(rule.Decide(now + 1), std::optional<bool>(true));

    // No schedule: the rule decides nothing and keeps no hand.
    ArmSchedule off = Office();
    // Only the switch is off; the office cells stay, so the empty answer below comes from enabled
    // alone.
    off.enabled = false;
    rule.SetSchedule(off);
    rule.SetByHand(false, now);
    EXPECT_EQ(rule.Decide(now), std::nullopt);
    EXPECT_EQ(rule.HeldUntil(), std::nullopt);
}

TEST(ArmSchedule, ProfileFormReadWithinBounds)
{
    const std::string office = DayText(Office(), 0);
    const std::string weekend = DayText(Office(), 6);
    ASSERT_EQ(office.size(), 48u);
    // A whole section without Enabled, in which only Day3 is the caller's; the other days are
    // good, so a problem found must be that day's.
    auto week = [&](const std::string& day3) {
        std::string text = "[Schedule]\n";
        for (int d = 0; d < 7; ++d)
            text += "Day" + std::to_string(d) + "=" + (d == 3 ? day3 : d < 5 ? office : weekend) + "\n";
        return text;
    };
    struct Case {
        std::string text;
        bool enabled;
        std::string problem;   // a part of it; empty: none
    };
    // substr(11) cuts off the heading that week puts first, ten characters and a line break, so
    // that each text can place Enabled under its own heading. An Enabled of 2 or a missing one
    // reads as off and is no problem, while a bad or missing day turns an enabled schedule off and
    // is named.
    const Case cases[] = {
        {"[Schedule]\nEnabled=1\n" + week(office).substr(11), true, ""},
        {"[Schedule]\nEnabled=0\n" + week(office).substr(11), false, ""},
        {"[Schedule]\nEnabled=2\n" + week(office).substr(11), false, ""},
        {week(office), false, ""},
        {"[Schedule]\nEnabled=1\n" + week(office.substr(1)).substr(11), false, "Day3 is not 48"},
        {"[Schedule]\nEnabled=1\n" + week(office + "0").substr(11), false, "Day3 is not 48"},
        {"[Schedule]\nEnabled=1\n" + week(std::string(47, '0') + "2").substr(11), false, "Day3 is not 48"},
        {"[Schedule]\nEnabled=1\n" + week(std::string(1 << 20, '1')).substr(11), false, "Day3 is not 48"},
        {"[Schedule]\nEnabled=1\n" + week("").substr(11), false, "Day3 is missing"},
        {"[Schedule]\nEnabled=1\nDay0=" + office + "\n", false, "Day1 is missing"},
        {"[Config]\nArmed=0\n", false, ""},
    };
    for (const Case& c : cases) {
        const ScheduleRead read = ReadSchedule(ProfileSnapshot(c.text));
        // Cut to 40 characters for the failure message, as one case carries a day of 1 << 20
        // characters.
        const std::string what = c.text.substr(0, 40);
        EXPECT_EQ(read.schedule.enabled, c.enabled) << what;
        if (c.problem.empty()) {
            EXPECT_EQ(read.problem, "") << what;
        } else {
            EXPECT_NE(read.problem.find(c.problem), std::string::npos) << what << ": " << read.problem;
        }
        if (c.enabled) {
            EXPECT_EQ(read.schedule, Office());
        }
    }
}

TEST(ArmSchedule, WrittenScheduleReadsBack)
{
    // The process number keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("suvane-schedule-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const ProfileFile profile((dir / "Suvane.ini").string());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // WriteSchedule opens it.
    std::ofstream(profile.Path()) << "[Config]\nArmed=0\n";
    for (bool enabled : {true, false}) {
        ArmSchedule s = Office();
        s.enabled = enabled;
        // With the first cell below, the two corners of the week would show a day or slot shifted
        // by one in writing or reading.
        s.Set(6, 47, true);   // the week's last half-hour
        s.Set(0, 0, true);    // and its first
        ASSERT_TRUE(WriteSchedule(profile, s));
        const ScheduleRead read = ReadSchedule(profile.Read());
        EXPECT_EQ(read.problem, "");
        EXPECT_EQ(read.schedule, s) << enabled;
        // The fallback 1 differs from the stored 0, so a lost key fails here as well as a changed
        // one.
        EXPECT_EQ(profile.GetInt("Config", "Armed", 1), 0) << "another key changed";
    }
    fs::remove_all(dir);
}

}  // namespace
