/*
 * Keeps the schedule in the profile, one text key for each day and a separate switch, and leaves a
 * schedule with an unreadable day switched off.
 */
#include "schedule_profile.h"

namespace {

constexpr const char* kSection = "Schedule";

std::string DayKey(int day) { return "Day" + std::to_string(day); }

}  // namespace

ScheduleRead ReadSchedule(const ProfileSnapshot& profile)
{
    ScheduleRead read;
    const bool enabled = profile.GetInt(kSection, "Enabled", 0) == 1;
    for (int day = 0; day < kScheduleDays; ++day) {
        const std::string text = profile.GetString(kSection, DayKey(day), std::string_view());
        // The read comes first in the condition, so each day is loaded even after a problem or
        // with the schedule off; only the first problem is kept.
        if (!ReadDayText(text, read.schedule, day) && enabled && read.problem.empty())
            read.problem = text.empty() ? "[Schedule] " + DayKey(day) + " is missing"
                                        : "[Schedule] " + DayKey(day) + " is not 48 characters of 0 and 1";
    }
    read.schedule.enabled = enabled && read.problem.empty();
    return read;
}

bool WriteSchedule(const ProfileFile& profile, const ArmSchedule& schedule)
{
    bool written = true;
    // The write stands left of && so that one failed day does not skip the rest.
    for (int day = 0; day < kScheduleDays; ++day)
        written = profile.WriteString(kSection, DayKey(day), DayText(schedule, day)) && written;
    // Enabled last, so that a schedule is never switched on over days half written.
    return profile.WriteInt(kSection, "Enabled", schedule.enabled ? 1 : 0) && written;
}
