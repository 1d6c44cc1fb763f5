// The template of the privacy-mask dialog (160). Its controls are placed below the picture when
// the dialog opens, as the detection-area dialog's are.
#include "dialog_template.h"

#include "app_strings.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;

const DialogTemplate kPrivacyMask{
    ids::IDD_PRIVACY_MASK, "プライバシーマスクの設定", 218, 215, strings::kDialogFont, 9,
    {
        {K::DefPushButton, ids::IDOK, "OK", 51, 194, 50, 14, kTabStop},
        {K::PushButton, ids::IDCANCEL, "ｷｬﾝｾﾙ", 115, 194, 50, 14, kTabStop},
        {K::RadioButton, ids::IDC_PRIVACY_BLACK, "黒塗り", 20, 172, 44, 12, kTabStop},
        {K::RadioButton, ids::IDC_PRIVACY_PIXELATE, "モザイク", 70, 172, 50, 12, 0},
        {K::PushButton, ids::IDC_PRIVACY_DELETE, "削除", 150, 171, 44, 14, kTabStop},
        {K::StaticText, ids::IDC_PRIVACY_HINT, "画像上をクリックして多角形を指定（最初の点をクリックで閉じる）", 7, 2, 204, 10},
    }};

}  // namespace

const std::vector<DialogTemplate>& PrivacyDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{kPrivacyMask};
    return templates;
}
