/*
 * Holds three of the program's dialogs as constant data and finds a dialog by its resource id
 * among all the groups. FindDialogTemplate gets each group's list from its accessor and returns a
 * pointer into it, which stays valid because the lists are function-local statics, built once. The
 * constants are filled during start-up and copied into the list by the first call, so another
 * file's static initialiser must not call an accessor: it could run before them.
 */
#include "dialog_template.h"

#include "resource_ids.h"
#include "app_strings.h"

namespace {

using K = ControlKind;

// The icon's text is no caption: it holds the digits 128, the value of IDR_MAINFRAME.
const DialogTemplate kAbout{
    ids::IDD_ABOUTBOX, "Suvaneのﾊﾞｰｼﾞｮﾝ情報", 167, 63, strings::kDialogFont, 9,
    {
        {K::Icon, kNoId, "128", 11, 12, 20, 20},
        {K::StaticText, kNoId, strings::kVersionText, 41, 10, 119, 8},
        {K::StaticText, kNoId, strings::kRightsNotice, 41, 25, 119, 8},
        {K::DefPushButton, ids::IDOK, "OK", 57, 41, 50, 14, kTabStop | kGroup},
    }};

// OK and Cancel have ids of their own, 1002 and 1003, so code that waits for IDOK or IDCANCEL
// misses them. The list's height of 76 covers its dropped part: 33 + 76 = 109 lies beyond the
// dialog's 87. With kSort a row's position can differ from the order of adding.
const DialogTemplate kCameraSelect{
    ids::IDD_CAMERA_SELECT, "カメラ選択", 187, 87, strings::kDialogFont, 9,
    {
        {K::DefPushButton, ids::IDC_CAMERA_OK, "OK", 34, 66, 47, 15, kTabStop},
        {K::PushButton, ids::IDC_CAMERA_CANCEL, "キャンセル", 105, 66, 47, 15, kTabStop},
        {K::StaticText, ids::IDC_CAMERA_FOUND, "複数のカメラが見つかりました。", 7, 7, 173, 8},
        {K::StaticText, kNoId, "使用するカメラを選択してください。", 7, 19, 173, 10},
        {K::ComboBoxDropList, ids::IDC_CAMERA_LIST, "", 7, 33, 173, 76, kVScroll | kSort | kTabStop},
        {K::CheckBox, ids::IDC_CAMERA_REMEMBER, "次回からこのカメラを使う", 7, 51, 173, 10, kTabStop},
    }};

// Network cameras and video files: the list, one entry's name and URI, a connection test, and
// how sources are watched.
const DialogTemplate kSources{
    ids::IDD_SOURCES, "ネットワークカメラと動画ファイル", 260, 188, strings::kDialogFont, 9,
    {
        {K::StaticText, kNoId, "登録済みのカメラ:", 7, 7, 120, 8},
        {K::ComboBoxDropList, ids::IDC_SOURCES_LIST, "", 7, 18, 246, 80, kVScroll | kTabStop},
        {K::StaticText, kNoId, "名前:", 7, 38, 40, 8},
        {K::Edit, ids::IDC_SOURCES_NAME, "", 50, 36, 203, 12, kTabStop},
        {K::StaticText, kNoId, "URI:", 7, 54, 40, 8},
        {K::Edit, ids::IDC_SOURCES_URI, "", 50, 52, 203, 12, kTabStop},
        {K::StaticText, kNoId, "rtsp://、http://、file:// またはファイルのパス", 50, 66, 203, 8},
        {K::PushButton, ids::IDC_SOURCES_ADD, "追加", 50, 78, 45, 14, kTabStop},
        {K::PushButton, ids::IDC_SOURCES_CHANGE, "変更", 100, 78, 45, 14, kTabStop},
        {K::PushButton, ids::IDC_SOURCES_REMOVE, "削除", 150, 78, 45, 14, kTabStop},
        {K::PushButton, ids::IDC_SOURCES_TEST, "接続テスト", 200, 78, 53, 14, kTabStop},
        {K::StaticText, ids::IDC_SOURCES_RESULT, "", 7, 97, 246, 16},
        {K::CheckBox, ids::IDC_SOURCES_LOOP, "動画ファイルの終わりで最初から再生する", 7, 116, 246, 10, kTabStop},
        {K::StaticText, kNoId, "映像が途絶えてから接続切れとみなすまで(秒):", 7, 132, 170, 8},
        {K::Edit, ids::IDC_SOURCES_TIMEOUT, "", 180, 130, 30, 12, kTabStop | kNumber},
        {K::Spin, ids::IDC_SOURCES_TIMEOUT_SPIN, "", 210, 130, 10, 12, kNoThousands},
        {K::StaticText, kNoId, "起動時に使うカメラ:", 7, 148, 80, 8},
        {K::ComboBoxDropList, ids::IDC_SOURCES_STARTUP, "", 90, 146, 163, 80, kVScroll | kTabStop},
        {K::DefPushButton, ids::IDC_SOURCES_OK, "OK", 140, 168, 50, 14, kTabStop},
        {K::PushButton, ids::IDC_SOURCES_CANCEL, "キャンセル", 203, 168, 50, 14, kTabStop},
    }};

}  // namespace

const std::vector<DialogTemplate>& ShellDialogTemplates()
{
    // A template left out of this list is not found by FindDialogTemplate, even though its
    // constant exists.
    static const std::vector<DialogTemplate> templates{kAbout, kCameraSelect, kSources};
    return templates;
}

// Groups are searched in order and the first match wins, so an id must be unique across all six.
// For 140 the shell list is tried at 100 and 135 and matches at its third entry.
const DialogTemplate* FindDialogTemplate(int id)
{
    // All six accessors run before the first comparison, even for an id in the first group.
    // Addresses are listed so that no group is copied; a copy would die with the loop and leave
    // the result dangling.
    for (const auto* group : {&ShellDialogTemplates(), &SettingsDialogTemplates(), &RecordingDialogTemplates(),
                              &EventDialogTemplates(), &PrivacyDialogTemplates(), &ScheduleDialogTemplates()})
        for (const DialogTemplate& t : *group)
            if (t.id == id)
                return &t;
    return nullptr;
}
