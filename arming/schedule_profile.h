// The schedule in the profile:
//   [Schedule]
//   Enabled=1
//   Day0=000000000000000011111111111111111111000000000000   (Monday, 00:00 first; 1 armed)
//   ...
//   Day6=...                                                (Sunday)
// Each day is exactly 48 characters of 0 and 1. A schedule switched on whose days are not all
// so is not used (the copy's state is then its own, as without a schedule) and the reason told.
#pragma once

#include <string>

#include "arm_schedule.h"
#include "profile_file.h"

struct ScheduleRead {
    ArmSchedule schedule;   // enabled only when every day could be read
    std::string problem;    // empty, or why a schedule switched on is not used
};

ScheduleRead ReadSchedule(const ProfileSnapshot& profile);
// Writes Enabled and the seven days; true when the file holds them all.
bool WriteSchedule(const ProfileFile& profile, const ArmSchedule& schedule);
