#include "dialog_template.h"

#include "resource_ids.h"
#include "app_strings.h"

namespace {

using K = ControlKind;

const DialogTemplate kAbout{
    ids::IDD_ABOUTBOX, "Suvaneのﾊﾞｰｼﾞｮﾝ情報", 167, 63, strings::kDialogFont, 9,
    {
        {K::Icon, kNoId, "128", 11, 12, 20, 20},
        {K::StaticText, kNoId, strings::kVersionText, 41, 10, 119, 8},
        {K::StaticText, kNoId, strings::kRightsNotice, 41, 25, 119, 8},
        {K::DefPushButton, ids::IDOK, "OK", 57, 41, 50, 14, kTabStop | kGroup},
    }};

const DialogTemplate kCameraSelect{
    ids::IDD_CAMERA_SELECT, "カメラ選択", 187, 87, strings::kDialogFont, 9,
    {
        {K::DefPushButton, ids::IDC_CAMERA_OK, "OK", 34, 66, 47, 15, kTabStop},
        {K::PushButton, ids::IDC_CAMERA_CANCEL, "キャンセル", 105, 66, 47, 15, kTabStop},
        {K::StaticText, ids::IDC_CAMERA_FOUND, "複数のカメラが見つかりました。", 26, 7, 107, 8},
        {K::StaticText, kNoId, "使用するカメラを選択してください。", 26, 19, 154, 10},
        {K::ComboBoxDropList, ids::IDC_CAMERA_LIST, "", 7, 33, 173, 76, kVScroll | kSort | kTabStop},
        {K::CheckBox, ids::IDC_CAMERA_REMEMBER, "次回からこのカメラを使う", 7, 51, 173, 10, kTabStop},
    }};

}  // namespace

const std::vector<DialogTemplate>& ShellDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{kAbout, kCameraSelect};
    return templates;
}

const DialogTemplate* FindDialogTemplate(int id)
{
    for (const auto* group : {&ShellDialogTemplates(), &SettingsDialogTemplates(), &RecordingDialogTemplates(),
                              &EventDialogTemplates()})
        for (const DialogTemplate& t : *group)
            if (t.id == id)
                return &t;
    return nullptr;
}
