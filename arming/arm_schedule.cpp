/*
 * Turns a day into profile text and back, counts calendar times as half-hours on one line, and
 * decides the armed state. ArmingRule splits that count into weekday and slot for each lookup.
 * SetByHand stores a value with the span it holds for, and Decide drops it once the clock leaves
 * that span.
 */
#include "arm_schedule.h"

#include <limits>

std::string DayText(const ArmSchedule& schedule, int day)
{
    std::string text(kScheduleSlots, '0');
    for (int slot = 0; slot < kScheduleSlots; ++slot)
        if (schedule.ArmedAt(day, slot))
            text[static_cast<size_t>(slot)] = '1';
    return text;
}

bool ReadDayText(std::string_view text, ArmSchedule& schedule, int day)
{
    if (day < 0 || day >= kScheduleDays || text.size() != static_cast<size_t>(kScheduleSlots))
        return false;
    for (const char c : text)
        if (c != '0' && c != '1')
            return false;
    for (int slot = 0; slot < kScheduleSlots; ++slot)
        schedule.Set(day, slot, text[static_cast<size_t>(slot)] == '1');
    return true;
}

namespace {

// Days from 1970-01-01 to the civil date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count with the year before, so the leap day falls last. For 1970-01-01,
    // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, which comes out as day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Rounds down where / rounds toward zero: half-hour -1 gives day -1, so its slot is -1 + 48 = 47.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t HalfHourOf(int year, int month, int day, int hour, int minute)
{
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kScheduleSlots +
           hour * 2 + (minute >= 30 ? 1 : 0);
}

int DayOfHalfHour(int64_t halfHour)
{
    // 1970-01-01 was a Thursday (3 counted from Monday).
    const int64_t days = FloorDiv(halfHour, kScheduleSlots);
    return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

int SlotOfHalfHour(int64_t halfHour)
{
    return static_cast<int>(halfHour - FloorDiv(halfHour, kScheduleSlots) * kScheduleSlots);
}

void ArmingRule::SetSchedule(const ArmSchedule& schedule)
{
    m_schedule = schedule;
    m_byHand.reset();
}

std::optional<bool> ArmingRule::Decide(int64_t now)
{
    if (!m_schedule.enabled)
        return std::nullopt;
    // Held until the next edge; a clock set back before the moment it was set ends it too.
    if (m_byHand && (now >= m_heldUntil || now < m_heldFrom))
        m_byHand.reset();
    return m_byHand ? *m_byHand : ArmedAt(now);
}

void ArmingRule::SetByHand(bool armed, int64_t now)
{
    if (!m_schedule.enabled)
        return;
    const bool scheduled = ArmedAt(now);
    m_heldUntil = std::numeric_limits<int64_t>::max();
    // One week covers the whole cycle; with no edge in it the maximum stands. Armed in slots 16 to
    // 35 and set in slot 20, the hold ends at k = 16, in slot 36.
    for (int64_t k = 1; k <= int64_t{kScheduleDays} * kScheduleSlots; ++k)
        if (ArmedAt(now + k) != scheduled) {
            m_heldUntil = now + k;
            break;
        }
    m_heldFrom = now;
    m_byHand = armed;
}

std::optional<int64_t> ArmingRule::HeldUntil() const
{
    // A hold that has run out is still reported until Decide or SetSchedule clears it.
    return m_byHand ? std::optional<int64_t>(m_heldUntil) : std::nullopt;
}
