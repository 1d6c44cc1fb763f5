// Templates of the settings dialog (130) and the detection-area dialog (136).
#include "dialog_template.h"

#include "app_strings.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;

// Three columns span x 7 to 169, 178 to 327 and 334 to 483, with the tamper group across them at y
// 256 to 286 and the buttons below. Each spin must follow its edit, whose partner it becomes; a
// label put between them would take the edit's place. kGroup on the first trigger radio opens a
// group and kGroup on the first threshold edit ends it, which keeps the two radios together. The
// number fields lack kNumber, so their readers must expect text that is not digits. OK and Cancel
// have their own ids, not IDOK and IDCANCEL.
const DialogTemplate kSettings{
    ids::IDD_SETTINGS, "設定", 490, 314, strings::kDialogFont, 9,
    {
        {K::GroupBox, kNoId, "見た目の設定", 7, 7, 162, 107},
        {K::StaticText, ids::IDC_LATTICE_LABEL, "格子サイズ", 11, 20, 97, 8},
        {K::Slider, ids::IDC_LATTICE_SLIDER, "", 10, 32, 156, 12, kTabStop},
        {K::StaticText, ids::IDC_REFRESH_LABEL, "リフレッシュタイム", 11, 48, 123, 8},
        {K::Slider, ids::IDC_REFRESH_SLIDER, "", 10, 60, 156, 12, kTabStop},
        {K::CheckBox, ids::IDC_MOTION_AREA_CHECK, "動体領域枠の表示", 13, 80, 66, 12, kTabStop},
        {K::CheckBox, ids::IDC_OBJECT_CHECK, "オブジェクト枠の表示", 84, 79, 80, 12, kTabStop},
        {K::CheckBox, ids::IDC_EASY_INFO_CHECK, "簡易情報の表示", 13, 99, 64, 10, kTabStop},
        {K::CheckBox, ids::IDC_TRACE_CHECK, "動体軌跡の表示", 84, 99, 66, 12, kTabStop | kDisabled},
        {K::GroupBox, kNoId, "動体検知設定", 7, 120, 162, 130},
        {K::CheckBox, ids::IDC_MOTION_CHECK, "動体検知を行う", 13, 134, 62, 12, kTabStop},
        {K::StaticText, ids::IDC_SENSITIVITY_LABEL, "感度", 11, 148, 103, 11},
        {K::Slider, ids::IDC_SENSITIVITY_SLIDER, "", 10, 162, 156, 12, kTabStop},
        {K::StaticText, kNoId, "動体検知の方法", 11, 175, 50, 9},
        {K::ComboBoxDropList, ids::IDC_METHOD_LIST, "", 12, 187, 86, 69, kVScroll | kTabStop},
        {K::CheckBox, ids::IDC_BEEP_CHECK, "警告音を鳴らす", 11, 213, 71, 13, kTabStop},
        {K::CheckBox, ids::IDC_AVE_CHECK, "背景画像に平均画像を使う", 11, 232, 93, 13, kTabStop},
        {K::GroupBox, kNoId, "自動キャプチャ", 178, 7, 149, 106},
        {K::CheckBox, ids::IDC_AUTO_CAPT_CHECK, "自動キャプチャを行う", 184, 23, 135, 12, kTabStop},
        {K::StaticText, kNoId, "保存フォルダ", 185, 37, 40, 8},
        {K::Edit, ids::IDC_AUTO_CAPT_DIR, "", 184, 46, 117, 14, kTabStop},
        {K::PushButton, ids::IDC_AUTO_CAPT_BROWSE, "参照", 304, 46, 18, 14, kTabStop},
        {K::RadioButton, ids::IDC_TRIGGER_OBJECT_NUMBER, "ObjectNumber", 187, 66, 54, 10, kTabStop | kGroup},
        {K::RadioButton, ids::IDC_TRIGGER_RATE, "Rate", 187, 84, 30, 10, kTabStop},
        {K::StaticText, kNoId, "しきい値=", 256, 67, 30, 9},
        {K::Edit, ids::IDC_THRESHOLD_OBJECT_NUMBER, "", 287, 64, 23, 12, kTabStop | kGroup},
        {K::Spin, ids::IDC_THRESHOLD_OBJECT_NUMBER_SPIN, "", 309, 64, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "しきい値=", 256, 84, 30, 9},
        {K::Edit, ids::IDC_THRESHOLD_RATE, "", 287, 82, 23, 12, kTabStop},
        {K::Spin, ids::IDC_THRESHOLD_RATE_SPIN, "", 310, 82, 10, 11, kNoThousands},
        {K::DefPushButton, ids::IDC_SETTINGS_OK, "OK", 104, 292, 52, 15, kTabStop},
        {K::PushButton, ids::IDC_SETTINGS_CANCEL, "キャンセル", 176, 292, 52, 15, kTabStop},
        {K::StaticText, kNoId, "キャプチャ時間", 187, 100, 52, 9},
        {K::Edit, ids::IDC_CAPTURE_TIME, "", 240, 98, 29, 12, kTabStop},
        {K::Spin, ids::IDC_CAPTURE_TIME_SPIN, "", 261, 99, 9, 10},
        {K::StaticText, kNoId, "秒", 271, 99, 15, 10},
        {K::GroupBox, kNoId, "録画の設定", 178, 120, 149, 130},
        {K::StaticText, kNoId, "トリガー前の録画", 185, 138, 55, 9},
        {K::Edit, ids::IDC_PRE_CAPTURE_TIME, "", 242, 136, 29, 12, kTabStop},
        {K::Spin, ids::IDC_PRE_CAPTURE_TIME_SPIN, "", 262, 137, 9, 10, kNoThousands},
        {K::StaticText, kNoId, "秒", 273, 137, 15, 10},
        {K::CheckBox, ids::IDC_EXTEND_WHILE_MOVING_CHECK, "動きが続く間は録画を延長する", 184, 154, 138, 12, kTabStop},
        {K::StaticText, kNoId, "最長の録画時間", 185, 173, 55, 9},
        {K::Edit, ids::IDC_MAX_CLIP_TIME, "", 242, 171, 29, 12, kTabStop},
        {K::Spin, ids::IDC_MAX_CLIP_TIME_SPIN, "", 262, 172, 9, 10, kNoThousands},
        {K::StaticText, kNoId, "秒", 273, 172, 15, 10},
        {K::StaticText, kNoId, "保存容量の上限", 185, 192, 55, 9},
        {K::Edit, ids::IDC_MAX_STORAGE, "", 242, 190, 56, 12, kTabStop},
        {K::Spin, ids::IDC_MAX_STORAGE_SPIN, "", 289, 191, 9, 10, kNoThousands},
        {K::StaticText, kNoId, "MB", 300, 191, 15, 10},
        {K::StaticText, kNoId, "(0 で無制限、古い録画から削除)", 185, 205, 138, 9},
        {K::StaticText, kNoId, "最低の空き容量", 185, 223, 55, 9},
        {K::Edit, ids::IDC_MIN_FREE, "", 242, 221, 56, 12, kTabStop},
        {K::Spin, ids::IDC_MIN_FREE_SPIN, "", 289, 222, 9, 10, kNoThousands},
        {K::StaticText, kNoId, "MB", 300, 222, 15, 10},
        {K::GroupBox, kNoId, "誤検知対策", 334, 7, 149, 86},
        {K::StaticText, kNoId, "照明変化とみなす割合", 340, 22, 88, 9},
        {K::Edit, ids::IDC_LIGHT_CHANGE_RATE, "", 430, 20, 28, 12, kTabStop},
        {K::Spin, ids::IDC_LIGHT_CHANGE_RATE_SPIN, "", 458, 20, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "%", 470, 22, 10, 9},
        {K::StaticText, kNoId, "連続して検知する回数", 340, 40, 88, 9},
        {K::Edit, ids::IDC_MIN_MOVING_PASSES, "", 430, 38, 28, 12, kTabStop},
        {K::Spin, ids::IDC_MIN_MOVING_PASSES_SPIN, "", 458, 38, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "回", 470, 40, 10, 9},
        {K::StaticText, kNoId, "オブジェクトの最小セル数", 340, 58, 88, 9},
        {K::Edit, ids::IDC_MIN_OBJECT_CELLS, "", 430, 56, 28, 12, kTabStop},
        {K::Spin, ids::IDC_MIN_OBJECT_CELLS_SPIN, "", 458, 56, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "個", 470, 58, 10, 9},
        {K::StaticText, kNoId, "割合 0 で照明変化の判定をしません", 340, 76, 138, 9},
        {K::GroupBox, kNoId, "物体の確認", 334, 100, 149, 150},
        {K::StaticText, kNoId, "物体検出で確認する", 340, 115, 70, 9},
        {K::ComboBoxDropList, ids::IDC_OBJECT_FILTER_LIST, "", 410, 113, 68, 60, kVScroll | kTabStop},
        {K::CheckBox, ids::IDC_OBJECT_FILTER_KEEP_CHECK, "確認できない録画も残す", 340, 131, 138, 12, kTabStop},
        {K::StaticText, kNoId, "モデルファイル (空で内蔵の人物検出)", 340, 148, 138, 9},
        {K::Edit, ids::IDC_OBJECT_MODEL, "", 340, 158, 138, 12, kTabStop},
        {K::StaticText, kNoId, "確認する種類 (例 person,car)", 340, 175, 138, 9},
        {K::Edit, ids::IDC_OBJECT_CLASSES, "", 340, 185, 138, 12, kTabStop},
        {K::StaticText, kNoId, "確信度", 340, 204, 60, 9},
        {K::Edit, ids::IDC_OBJECT_CONFIDENCE, "", 430, 202, 28, 12, kTabStop},
        {K::Spin, ids::IDC_OBJECT_CONFIDENCE_SPIN, "", 458, 202, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "%", 470, 204, 10, 9},
        {K::StaticText, kNoId, "確認は録画の開始後に行います", 340, 222, 138, 9},
        {K::GroupBox, kNoId, "カメラの妨害", 7, 256, 476, 30},
        {K::CheckBox, ids::IDC_TAMPER_ALARM_CHECK, "カメラの妨害を検知する", 13, 268, 100, 12, kTabStop},
        {K::StaticText, kNoId, "妨害とみなす時間", 128, 270, 60, 9},
        {K::Edit, ids::IDC_TAMPER_TIME, "", 190, 268, 28, 12, kTabStop},
        {K::Spin, ids::IDC_TAMPER_TIME_SPIN, "", 218, 268, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "秒", 230, 270, 10, 9},
        {K::StaticText, kNoId, "(覆われた・まぶしい・向きやピントが変わった映像)", 250, 270, 228, 9},
    }};

// No control stands for the picture: the hint ends at y 12 and the clear button begins at 160,
// which leaves 148 units free between them. The hint carries kNoId, so code cannot fetch it by id,
// unlike the hint of the privacy-mask dialog. The buttons are centred by their numbers: OK spans x
// 51 to 101 and Cancel 115 to 165, with the midpoint at 108, the same as the clear button's 86 +
// 22. Changing one width therefore means shifting its neighbours.
const DialogTemplate kDetectArea{
    ids::IDD_DETECT_AREA, "検知エリアの設定", 218, 203, strings::kDialogFont, 9,
    {
        {K::DefPushButton, ids::IDOK, "OK", 51, 182, 50, 14, kTabStop},
        {K::PushButton, ids::IDCANCEL, "ｷｬﾝｾﾙ", 115, 182, 50, 14, kTabStop},
        {K::PushButton, ids::IDC_AREA_CLEAR, "クリア", 86, 160, 44, 14, kTabStop},
        {K::StaticText, kNoId, "画像上をドラッグして指定", 7, 2, 75, 10},
    }};

}  // namespace

// FindDialogTemplate searches this group second, after the shell dialogs, so an id repeated here
// from 100, 135 or 140 would never be reached.
const std::vector<DialogTemplate>& SettingsDialogTemplates()
{
    // The first call copies both templates with all their controls and strings; C++ makes other
    // threads wait until the list is complete. After that a call costs little more than the return
    // of a reference.
    static const std::vector<DialogTemplate> templates{kSettings, kDetectArea};
    // The vector goes out by reference because FindDialogTemplate hands on pointers to its
    // elements; a returned copy would take those elements with it when destroyed.
    return templates;
}
