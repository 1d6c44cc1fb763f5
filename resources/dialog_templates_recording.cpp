// Templates of the still-image dialog (131) and the video recording dialog (132).
#include "dialog_template.h"

#include "app_strings.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;

// The status text starts empty but carries an id, unlike the folder caption with kNoId, so code
// can find it and fill it in. The capture button is the default one; cancel takes the id shared
// with the video dialog.
const DialogTemplate kStillCapture{
    ids::IDD_STILL_CAPTURE, "静止画キャプチャ", 187, 86, strings::kDialogFont, 9,
    {
        {K::StaticText, kNoId, "保存ディレクトリ", 7, 9, 53, 9},
        {K::Edit, ids::IDC_STILL_FOLDER, "", 7, 21, 144, 15, kTabStop},
        {K::PushButton, ids::IDC_STILL_BROWSE, "参照", 153, 21, 27, 14, kTabStop},
        {K::DefPushButton, ids::IDC_STILL_CAPTURE, "キャプチャ", 39, 51, 47, 15, kTabStop},
        {K::PushButton, ids::IDC_RECORDING_CANCEL, "キャンセル", 100, 51, 47, 15, kTabStop},
        {K::StaticText, ids::IDC_STILL_STATUS, "", 7, 72, 173, 9},
    }};

// No entry here is a DefPushButton, so neither recording nor stopping is the default action. The
// three buttons are 43 wide and start 53 apart, at 20, 73 and 126.
const DialogTemplate kVideoCapture{
    ids::IDD_VIDEO_CAPTURE, "動画キャプチャ", 191, 76, strings::kDialogFont, 9,
    {
        {K::StaticText, kNoId, "ファイル名", 7, 7, 32, 9},
        {K::Edit, ids::IDC_VIDEO_FILE, "", 7, 19, 142, 14, kTabStop},
        {K::PushButton, ids::IDC_VIDEO_BROWSE, "参照", 157, 19, 27, 13, kTabStop},
        {K::PushButton, ids::IDC_VIDEO_RECORD, "●", 20, 40, 43, 16, kTabStop},
        {K::PushButton, ids::IDC_VIDEO_STOP, "■", 73, 40, 43, 16, kTabStop},
        {K::PushButton, ids::IDC_RECORDING_CANCEL, "キャンセル", 126, 40, 43, 16, kTabStop},
        {K::StaticText, ids::IDC_VIDEO_STATUS, "", 7, 62, 177, 9},
    }};

}  // namespace

const std::vector<DialogTemplate>& RecordingDialogTemplates()
{
    static const std::vector<DialogTemplate> templates{kStillCapture, kVideoCapture};
    return templates;
}
