// Template of the event settings dialog (137).
#include "dialog_template.h"

#include "app_strings.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;

// Places are absolute, so a new row means moving what lies below by hand: the last group ends at
// 192 + 127 = 319, the buttons run from 325 to 339, and 7 units remain of 346. The spin must
// directly follow its edit and sits over the edit's right end, as 66 + 29 = 95 and 86 + 9 = 95. In
// the help lines case matters: %F is the clip being recorded at the start, %f the clip at the end,
// so these texts must change together with the code that fills them in.
const DialogTemplate kEventSettings{
    ids::IDD_EVENT_SETTINGS, "イベント設定", 247, 346, strings::kDialogFont, 9,
    {
        {K::GroupBox, kNoId, "通知", 7, 7, 233, 28},
        {K::CheckBox, ids::IDC_EVENT_NOTIFY, "動きを検出したらデスクトップに通知する", 15, 19, 215, 10, kTabStop},
        {K::GroupBox, kNoId, "警戒", 7, 40, 233, 42},
        {K::CheckBox, ids::IDC_EVENT_ARMED, "警戒する(自動録画・警報・通知・コマンドを行う)", 15, 52, 215, 10, kTabStop},
        {K::CheckBox, ids::IDC_EVENT_CLOSE_TO_TRAY, "ウィンドウを閉じても通知領域で監視を続ける", 15, 66, 215, 10, kTabStop},
        {K::GroupBox, kNoId, "コマンド", 7, 87, 233, 100},
        {K::StaticText, kNoId, "イベント開始時に実行するコマンド", 15, 103, 215, 9},
        {K::Edit, ids::IDC_EVENT_ON_START, "", 15, 114, 217, 14, kTabStop},
        {K::StaticText, kNoId, "イベント終了時に実行するコマンド", 15, 132, 215, 9},
        {K::Edit, ids::IDC_EVENT_ON_END, "", 15, 143, 217, 14, kTabStop},
        {K::StaticText, kNoId, "開始時: %F 記録中のクリップ  %t 開始時刻  %n 物体数", 15, 161, 215, 9},
        {K::StaticText, kNoId, "終了時: %f クリップ  %p 画像  %t 開始時刻  %n 最大物体数", 15, 172, 215, 9},
        {K::GroupBox, kNoId, "カメラとの接続・妨害", 7, 192, 233, 127},
        {K::StaticText, kNoId, "接続が切れて", 15, 206, 50, 9},
        {K::Edit, ids::IDC_EVENT_LOST_NOTICE_TIME, "", 66, 204, 29, 12, kTabStop},
        {K::Spin, ids::IDC_EVENT_LOST_NOTICE_TIME_SPIN, "", 86, 205, 9, 10, kNoThousands},
        {K::StaticText, kNoId, "秒たったら通知・コマンド実行", 99, 206, 131, 9},
        {K::StaticText, kNoId, "接続が切れたときに実行するコマンド", 15, 221, 215, 9},
        {K::Edit, ids::IDC_EVENT_ON_CAMERA_LOST, "", 15, 232, 217, 14, kTabStop},
        {K::StaticText, kNoId, "接続が戻ったときに実行するコマンド", 15, 248, 215, 9},
        {K::Edit, ids::IDC_EVENT_ON_CAMERA_FOUND, "", 15, 259, 217, 14, kTabStop},
        {K::StaticText, kNoId, "カメラが妨害されたとき(その開始時)に実行するコマンド", 15, 275, 215, 9},
        {K::Edit, ids::IDC_EVENT_ON_TAMPER, "", 15, 286, 217, 14, kTabStop},
        {K::StaticText, kNoId, "%c カメラ名  %t 時刻  妨害時: %p 画像  %k 種類", 15, 304, 215, 9},
        {K::DefPushButton, ids::IDOK, "OK", 66, 325, 50, 14, kTabStop},
        {K::PushButton, ids::IDCANCEL, "キャンセル", 130, 325, 50, 14, kTabStop},
    }};

}  // namespace

const std::vector<DialogTemplate>& EventDialogTemplates()
{
    // The braces make a list of one copied template, on the first call only. A further event
    // dialog added here is found by id with no change to FindDialogTemplate.
    static const std::vector<DialogTemplate> templates{kEventSettings};
    return templates;
}
