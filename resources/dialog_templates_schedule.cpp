// The template of the schedule dialog (170). The week's grid lies between the check box and the
// buttons; the dialog draws it and places the controls around it when it opens.
#include "dialog_template.h"

#include "app_strings.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;

const DialogTemplate kSchedule{
    ids::IDD_SCHEDULE, "警戒のスケジュール", 330, 150, strings::kDialogFont, 9,
    {
        {K::CheckBox, ids::IDC_SCHEDULE_ENABLED, "スケジュールに従って警戒する", 7, 5, 200, 12, kTabStop},
        {K::StaticText, ids::IDC_SCHEDULE_HINT,
         "クリックまたはドラッグで、警戒する時間帯（緑）と警戒しない時間帯を切り替えます", 7, 20, 316, 10},
        {K::PushButton, ids::IDC_SCHEDULE_ALL, "すべて警戒", 7, 129, 56, 14, kTabStop},
        {K::PushButton, ids::IDC_SCHEDULE_NONE, "すべて解除", 68, 129, 56, 14, kTabStop},
        {K::DefPushButton, ids::IDOK, "OK", 210, 129, 50, 14, kTabStop},
        {K::PushButton, ids::IDCANCEL, "ｷｬﾝｾﾙ", 270, 129, 50, 14, kTabStop},
    }};

}  // namespace

const std::vector<DialogTemplate>& ScheduleDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{kSchedule};
    return templates;
}
