// The view's schedule of the armed state: the profile's [Schedule], the rule that follows it on
// the local clock, what was set by hand, and the dialog.
#include "peltar_view.h"

#include "resource_ids.h"
#include "schedule_dlg.h"
#include "schedule_profile.h"
#include "setting_table.h"

namespace {

constexpr int kScheduleTickMs = 1000;

}  // namespace

void CPeltarView::LoadSchedule(const ProfileSnapshot& profile)
{
    const ScheduleRead read = ReadSchedule(profile);
    if (!read.problem.empty())
        m_notices.Report("schedule", read.problem,
                         QStringLiteral("警戒のスケジュールが正しくないため、使いません（%1）。")
                             .arg(QString::fromStdString(read.problem)),
                         {}, ConditionNotices::Lasting::UntilAcknowledged);
    m_arming.SetSchedule(read.schedule);
    if (!m_scheduleTimer.isActive()) {
        m_scheduleTimer.setInterval(kScheduleTickMs);
        connect(&m_scheduleTimer, &QTimer::timeout, this, &CPeltarView::FollowSchedule);
        m_scheduleTimer.start();
    }
    FollowSchedule();
}

int64_t CPeltarView::ScheduleNow()
{
    const LocalTime t = m_scheduleClock->Now();
    return HalfHourOf(t.year, t.month, t.day, t.hour, t.minute);
}

void CPeltarView::FollowSchedule()
{
    const std::optional<bool> armed = m_arming.Decide(ScheduleNow());
    if (!armed)
        return;
    const bool shown = m_app.m_bArmShown.load() != 0;
    m_app.m_bArmShown = 1;   // a schedule decides: the picture says which way
    if ((m_app.m_bArmed.load() != 0) == *armed && shown)
        return;
    // The schedule's switch is not kept as the profile's Armed, which stays what the hand set.
    const bool changed = IsArmed() != *armed;
    m_app.m_bArmed = *armed ? 1 : 0;
    update();
    if (changed)
        emit ArmedChanged(*armed);
}

void CPeltarView::ArmedByHand(bool armed) { m_arming.SetByHand(armed, ScheduleNow()); }

bool CPeltarView::OnSchedule()
{
    const std::optional<ArmSchedule> chosen = ::OnSchedule(this, m_arming.Schedule(), m_profile);
    if (!chosen)
        return false;
    m_notices.Clear("schedule");
    m_arming.SetSchedule(*chosen);
    if (!chosen->enabled) {
        // Without the schedule the state is the profile's again, as it now stands.
        WriteSetting(m_profile, SettingOf("Armed"), m_app.m_bArmed.load());
        return true;
    }
    FollowSchedule();
    return true;
}
