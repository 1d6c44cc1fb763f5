// The week's schedule of the armed state: 7 days of 48 half-hours, each armed or not, and the
// rule that follows it. While a schedule is on, the copy is armed in the schedule's armed
// half-hours and disarmed in the others, unless it was armed or disarmed by hand: that holds
// until the schedule next changes (its next edge), and from there the schedule decides again.
//
// Times are local half-hours counted on one line (HalfHourOf), so that the rule knows the
// moment's day of the week and sees a clock set back. Standard library only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int kScheduleDays = 7;      // Monday first
inline constexpr int kScheduleSlots = 48;    // half-hours of a day

struct ArmSchedule {
    bool enabled = false;
    std::array<std::bitset<kScheduleSlots>, kScheduleDays> armed{};

    bool ArmedAt(int day, int slot) const { return armed[static_cast<size_t>(day)][static_cast<size_t>(slot)]; }
    void Set(int day, int slot, bool on) { armed[static_cast<size_t>(day)][static_cast<size_t>(slot)] = on; }
    friend bool operator==(const ArmSchedule&, const ArmSchedule&) = default;
};

// A day as its profile text: 48 characters of '0' and '1', 00:00 first.
std::string DayText(const ArmSchedule& schedule, int day);
// Reads a day's text: exactly 48 characters of '0' and '1'; false (day untouched) otherwise.
bool ReadDayText(std::string_view text, ArmSchedule& schedule, int day);

// The local half-hour of a calendar time, counted from 1970-01-01 00:00 (any date of the
// proleptic Gregorian calendar; minutes 0..59).
int64_t HalfHourOf(int year, int month, int day, int hour, int minute);
// The day of the week (0 Monday .. 6 Sunday) and the half-hour of the day of such a count.
int DayOfHalfHour(int64_t halfHour);
int SlotOfHalfHour(int64_t halfHour);

class ArmingRule {
public:
    // A new schedule; what was set by hand is forgotten.
    void SetSchedule(const ArmSchedule& schedule);
    const ArmSchedule& Schedule() const { return m_schedule; }
    bool Scheduled() const { return m_schedule.enabled; }

    // The state at the half-hour now: empty when no schedule is on (the state is the hand's).
    std::optional<bool> Decide(int64_t now);
    // Armed or disarmed by hand at now: held until the schedule's next edge.
    void SetByHand(bool armed, int64_t now);

    // The half-hour at which what was set by hand ends; empty when nothing is held.
    std::optional<int64_t> HeldUntil() const;

private:
    bool ArmedAt(int64_t halfHour) const { return m_schedule.ArmedAt(DayOfHalfHour(halfHour), SlotOfHalfHour(halfHour)); }

    ArmSchedule m_schedule;
    std::optional<bool> m_byHand;
    int64_t m_heldFrom = 0;   // the half-hour it was set in
    int64_t m_heldUntil = 0;  // the next edge after it (INT64_MAX: a schedule that never changes)
};
