// The settings table: every setting of "Suvane.ini" in one row, with its section and key, its
// default, the range the settings dialog offers, the record member it fills, the dialog control
// that shows it, and whether suvane-replay takes it from a profile. The start-up load, the
// defaults of the record, the settings dialog and its write-back, and the replay all read it,
// so a new setting is one row here (and its member and, when shown, its control).
//
// The rows stand in the order of the start-up read, which is also the order in which the
// settings dialog writes its keys when it is confirmed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app_record.h"
#include "resource_ids.h"

// How the settings dialog shows a setting.
enum class SettingControl {
    None,             // not in the settings dialog
    Check,            // check box: checked when 1; stores 1 when checked, else 0
    ShownCheck,       // check box the user cannot change: shows the value, stores nothing
    Slider,           // slider: position = setting
    InvertedSlider,   // slider: position = 100 - setting
    Spin,             // spin button with its field: position = setting
    List,             // drop-down list: selected item = setting, -1 when none is selected
    Radio,            // radio buttons, one per value (the dialog keeps the pending choice)
    Text,             // edit field: text = setting
};

struct SettingRow {
    std::string_view section;
    std::string_view key;
    int32_t defaultValue = 0;             // an empty text for a text setting
    int32_t min = 0;                      // the range the dialog offers; profile values are
    int32_t max = 0;                      // used as read, whatever they are
    Setting AppRecord::*number = nullptr;        // the integer it fills, or null
    std::wstring AppRecord::*text = nullptr;     // the text it fills, or null
    SettingControl control = SettingControl::None;
    int controlId = 0;                    // the control in dialog 130 (the spin for a spin)
    bool dialogWrites = false;            // written when the settings dialog is confirmed
    bool replayReads = false;             // suvane-replay takes it from --profile
};

namespace setting_sections {
inline constexpr std::string_view kConfig = "Config";
inline constexpr std::string_view kWindow = "Window";
}  // namespace setting_sections

namespace detail {
using C = SettingControl;
namespace s = setting_sections;
// clang-format off
inline constexpr SettingRow kSettingRows[] = {
    // The replay also reads the overlay switches (MotionArea, Object, EasyInfo): its event
    // pictures are drawn as the live picture is.
    // section   key                      default min  max   member                               text  control           control id                               dialog replay
    {s::kConfig, "LatticeSize",           8,    1,   50,   &AppRecord::m_nLatticeSize,            {}, C::Slider,         ids::IDC_LATTICE_SLIDER,               true,  true},
    {s::kConfig, "RefleshTime",           100,  70,  5000, &AppRecord::m_nRefreshTime,            {}, C::Slider,         ids::IDC_REFRESH_SLIDER,               true,  true},
    {s::kConfig, "Sensitivity",           20,   0,   99,   &AppRecord::m_nSensitivity,            {}, C::InvertedSlider, ids::IDC_SENSITIVITY_SLIDER,           true,  true},
    {s::kConfig, "Beep",                  0,    0,   1,    &AppRecord::m_bBeep,                   {}, C::Check,          ids::IDC_BEEP_CHECK,                   true,  true},
    {s::kConfig, "Motion",                1,    0,   1,    &AppRecord::m_bMotion,                 {}, C::Check,          ids::IDC_MOTION_CHECK,                 true,  true},
    {s::kConfig, "Ave",                   0,    0,   1,    &AppRecord::m_bAve,                    {}, C::Check,          ids::IDC_AVE_CHECK,                    true,  true},
    {s::kConfig, "Method",                1,    0,   3,    &AppRecord::m_nMethod,                 {}, C::List,           ids::IDC_METHOD_LIST,                  true,  true},
    {s::kConfig, "Front",                 1,    0,   1,    &AppRecord::m_bFront,                  {}, C::None,           0,                                     false, false},
    {s::kConfig, "MotionArea",            1,    0,   1,    &AppRecord::m_bMotionArea,             {}, C::Check,          ids::IDC_MOTION_AREA_CHECK,            true,  true},
    {s::kConfig, "Object",                1,    0,   1,    &AppRecord::m_bObject,                 {}, C::Check,          ids::IDC_OBJECT_CHECK,                 true,  true},
    {s::kConfig, "Trace",                 0,    0,   1,    &AppRecord::m_bTrace,                  {}, C::ShownCheck,     ids::IDC_TRACE_CHECK,                  true,  true},
    {s::kConfig, "EasyInfo",              0,    0,   1,    &AppRecord::m_bEasyInfo,               {}, C::Check,          ids::IDC_EASY_INFO_CHECK,              true,  true},
    {s::kConfig, "AutoCapt",              0,    0,   1,    &AppRecord::m_bAutoCapt,               {}, C::Check,          ids::IDC_AUTO_CAPT_CHECK,              true,  true},
    {s::kConfig, "AutoCaptDir",           0,    0,   0,    nullptr, &AppRecord::m_strAutoCaptDir,     C::Text,           ids::IDC_AUTO_CAPT_DIR,                true,  false},
    {s::kConfig, "AutoCaptMethod",        0,    0,   1,    &AppRecord::m_nAutoCaptMethod,         {}, C::Radio,          ids::IDC_TRIGGER_OBJECT_NUMBER,        true,  true},
    {s::kConfig, "ThresholdObjectNumber", 1,    1,   100,  &AppRecord::m_nThresholdObjectNumber,  {}, C::Spin,           ids::IDC_THRESHOLD_OBJECT_NUMBER_SPIN, true,  true},
    {s::kConfig, "ThresholdRate",         10,   1,   100,  &AppRecord::m_nThresholdRate,          {}, C::Spin,           ids::IDC_THRESHOLD_RATE_SPIN,          true,  true},
    {s::kConfig, "CaptureTime",           3,    1,   1000, &AppRecord::m_nCaptureTime,            {}, C::Spin,           ids::IDC_CAPTURE_TIME_SPIN,            true,  true},
    {s::kConfig, "PreCaptureTime",        0,    0,   10,   &AppRecord::m_nPreCaptureTime,         {}, C::Spin,           ids::IDC_PRE_CAPTURE_TIME_SPIN,        true,  true},
    {s::kConfig, "ExtendWhileMoving",     0,    0,   1,    &AppRecord::m_bExtendWhileMoving,      {}, C::Check,          ids::IDC_EXTEND_WHILE_MOVING_CHECK,    true,  true},
    {s::kConfig, "MaxClipTime",           300,  1,   3600, &AppRecord::m_nMaxClipTime,            {}, C::Spin,           ids::IDC_MAX_CLIP_TIME_SPIN,           true,  true},
    {s::kConfig, "MaxStorageMB",          0,    0,   100000000, &AppRecord::m_nMaxStorageMB,          {}, C::Spin,           ids::IDC_MAX_STORAGE_SPIN,             true,  true},
    {s::kConfig, "MinFreeMB",             200,  0,   100000000, &AppRecord::m_nMinFreeMB,             {}, C::Spin,           ids::IDC_MIN_FREE_SPIN,                true,  true},
    // The recording codec: set in the compression dialog, which writes them itself.
    {s::kConfig, "VideoCodec",            0,    0,   0,    nullptr, &AppRecord::m_strVideoCodec,      C::None,           0,                                     false, true},
    {s::kConfig, "VideoQuality",          1,    0,   2,    &AppRecord::m_nVideoQuality,           {}, C::None,           0,                                     false, true},
    {s::kConfig, "JpegQuality",           85,   1,   100,  &AppRecord::m_nJpegQuality,            {}, C::None,           0,                                     false, true},
    // Events: set in the event settings dialog (137), which writes them itself.
    {s::kConfig, "Notify",                0,    0,   1,    &AppRecord::m_bNotify,                 {}, C::None,           0,                                     false, false},
    {s::kConfig, "Armed",                 1,    0,   1,    &AppRecord::m_bArmed,                  {}, C::None,           0,                                     false, true},
    // Closing the window keeps the program in the tray (where there is one); written by 137 too.
    {s::kConfig, "CloseToTray",           0,    0,   1,    &AppRecord::m_bCloseToTray,            {}, C::None,           0,                                     false, false},
    {s::kConfig, "OnEventStart",          0,    0,   0,    nullptr, &AppRecord::m_strOnEventStart,    C::None,           0,                                     false, false},
    {s::kConfig, "OnEventEnd",            0,    0,   0,    nullptr, &AppRecord::m_strOnEventEnd,      C::None,           0,                                     false, false},
    // A camera lost and back: its lines are always written; notified and commanded after this long.
    {s::kConfig, "OnCameraLost",          0,    0,   0,    nullptr, &AppRecord::m_strOnCameraLost,    C::None,           0,                                     false, false},
    {s::kConfig, "OnCameraFound",         0,    0,   0,    nullptr, &AppRecord::m_strOnCameraFound,   C::None,           0,                                     false, false},
    {s::kConfig, "LostNoticeTime",        5,    0,   3600, &AppRecord::m_nLostNoticeTime,         {}, C::None,           0,                                     false, false},
    // A camera covered or turned (TamperAlarm 1): run at its start.
    {s::kConfig, "OnTamper",              0,    0,   0,    nullptr, &AppRecord::m_strOnTamper,        C::None,           0,                                     false, false},
    // The false-alarm guards ("誤検知対策"); their defaults keep every result as it was.
    {s::kConfig, "LightChangeRate",       0,    0,   100,  &AppRecord::m_nLightChangeRate,        {}, C::Spin,           ids::IDC_LIGHT_CHANGE_RATE_SPIN,       true,  true},
    {s::kConfig, "MinMovingPasses",       1,    1,   20,   &AppRecord::m_nMinMovingPasses,        {}, C::Spin,           ids::IDC_MIN_MOVING_PASSES_SPIN,       true,  true},
    {s::kConfig, "MinObjectCells",        1,    1,   1000, &AppRecord::m_nMinObjectCells,         {}, C::Spin,           ids::IDC_MIN_OBJECT_CELLS_SPIN,        true,  true},
    // The tamper watch ("カメラの妨害"); off by default.
    {s::kConfig, "TamperAlarm",           0,    0,   1,    &AppRecord::m_bTamperAlarm,            {}, C::Check,          ids::IDC_TAMPER_ALARM_CHECK,           true,  true},
    {s::kConfig, "TamperTime",            5,    1,   3600, &AppRecord::m_nTamperTime,             {}, C::Spin,           ids::IDC_TAMPER_TIME_SPIN,             true,  true},
    // Confirmation of motion by an object detector ("物体の確認"); off by default.
    {s::kConfig, "ObjectFilter",          0,    0,   2,    &AppRecord::m_nObjectFilter,           {}, C::List,           ids::IDC_OBJECT_FILTER_LIST,           true,  true},
    {s::kConfig, "ObjectFilterKeep",      0,    0,   1,    &AppRecord::m_bObjectFilterKeep,       {}, C::Check,          ids::IDC_OBJECT_FILTER_KEEP_CHECK,     true,  true},
    {s::kConfig, "ObjectModel",           0,    0,   0,    nullptr, &AppRecord::m_strObjectModel,     C::Text,           ids::IDC_OBJECT_MODEL,                 true,  true},
    {s::kConfig, "ObjectClasses",         0,    0,   0,    nullptr, &AppRecord::m_strObjectClasses,   C::Text,           ids::IDC_OBJECT_CLASSES,               true,  true},
    {s::kConfig, "ObjectConfidence",      50,   1,   99,   &AppRecord::m_nObjectConfidence,       {}, C::Spin,           ids::IDC_OBJECT_CONFIDENCE_SPIN,       true,  true},
    // The camera watched from the start (a name of the driver list; empty: ask), whether a
    // video file plays again at its end, and how long a source may give no frame before it
    // counts as lost (seconds).
    {s::kConfig, "Camera",                0,    0,   0,    nullptr, &AppRecord::m_strCamera,          C::None,           0,                                     false, false},
    {s::kConfig, "LoopFile",              1,    0,   1,    &AppRecord::m_bLoopFile,               {}, C::None,           0,                                     false, false},
    {s::kConfig, "SourceTimeout",         10,   1,   3600, &AppRecord::m_nSourceTimeout,          {}, C::None,           0,                                     false, false},
    {s::kWindow, "X",                     100,  0,   0,    &AppRecord::m_nWindowX,                {}, C::None,           0,                                     false, false},
    {s::kWindow, "Y",                     100,  0,   0,    &AppRecord::m_nWindowY,                {}, C::None,           0,                                     false, false},
    // The view's two display flags, read when the view is made.
    {s::kWindow, "Diff",                  0,    0,   1,    nullptr,                               {}, C::None,           0,                                     false, false},
    {s::kWindow, "Back",                  0,    0,   1,    nullptr,                               {}, C::None,           0,                                     false, false},
};
// clang-format on
}  // namespace detail

// Every row, in table order.
inline constexpr std::span<const SettingRow> kSettingTable{detail::kSettingRows};

// The row of a key, found while compiling: a key that is not in the table does not compile.
consteval const SettingRow& SettingOf(std::string_view key)
{
    for (const SettingRow& row : detail::kSettingRows)
        if (row.key == key)
            return row;
    throw "no setting of that key";
}

class ProfileFile;
class ProfileSnapshot;

// The stored integer of a row, or its default.
int32_t ReadSetting(const ProfileFile& profile, const SettingRow& row);
int32_t ReadSetting(const ProfileSnapshot& profile, const SettingRow& row);
// Writes an integer under the row's key; the result of a write is not looked at by callers.
bool WriteSetting(const ProfileFile& profile, const SettingRow& row, int32_t value);
// Writes the record's value of a row that fills a member.
void WriteSetting(const ProfileFile& profile, const SettingRow& row, const AppRecord& app);
// The keys the settings dialog writes on OK, in table order, from the record.
void WriteDialogSettings(const ProfileFile& profile, const AppRecord& app);
