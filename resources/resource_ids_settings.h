// Identifiers of the settings dialog (130) and the detection-area dialog (136).
#pragma once

namespace ids {

// Numbers the settings dialog, the detection-area dialog and their controls. A control number has
// to be unique only inside its own dialog, because controls are looked up through the dialog that
// owns them. The two number groups share one range, so check both before taking a new value for
// either.
inline constexpr int IDD_SETTINGS = 130;
inline constexpr int IDD_DETECT_AREA = 136;

// Controls of the settings dialog.
inline constexpr int IDC_LATTICE_SLIDER = 1000;
inline constexpr int IDC_SENSITIVITY_SLIDER = 1001;
// This dialog has its own numbers for OK and cancel, while the detection-area dialog uses IDOK and
// IDCANCEL. 1003 is also IDC_RECORDING_CANCEL, which belongs to other dialogs.
inline constexpr int IDC_SETTINGS_OK = 1002;
inline constexpr int IDC_SETTINGS_CANCEL = 1003;
inline constexpr int IDC_LATTICE_LABEL = 1004;
inline constexpr int IDC_SENSITIVITY_LABEL = 1005;
inline constexpr int IDC_REFRESH_SLIDER = 1007;
inline constexpr int IDC_REFRESH_LABEL = 1008;
inline constexpr int IDC_BEEP_CHECK = 1009;
inline constexpr int IDC_MOTION_CHECK = 1010;
// 1012 is also IDC_STILL_BROWSE of the still-image dialog; the two never meet in one dialog.
inline constexpr int IDC_AUTO_CAPT_BROWSE = 1012;
inline constexpr int IDC_AVE_CHECK = 1021;
inline constexpr int IDC_METHOD_LIST = 1023;
inline constexpr int IDC_MOTION_AREA_CHECK = 1024;
inline constexpr int IDC_OBJECT_CHECK = 1025;
inline constexpr int IDC_TRACE_CHECK = 1026;
inline constexpr int IDC_AUTO_CAPT_CHECK = 1032;
inline constexpr int IDC_TRIGGER_OBJECT_NUMBER = 1033;
inline constexpr int IDC_TRIGGER_RATE = 1034;
inline constexpr int IDC_THRESHOLD_OBJECT_NUMBER = 1035;
inline constexpr int IDC_THRESHOLD_RATE = 1036;
// These two spins follow their fields at a distance of two (1035 and 1037, 1036 and 1038). The
// later pairs are adjacent, such as 1042 and 1043, so a spin's number cannot be computed by one
// rule.
inline constexpr int IDC_THRESHOLD_OBJECT_NUMBER_SPIN = 1037;
inline constexpr int IDC_THRESHOLD_RATE_SPIN = 1038;
inline constexpr int IDC_EASY_INFO_CHECK = 1039;
inline constexpr int IDC_AUTO_CAPT_DIR = 1040;
inline constexpr int IDC_CAPTURE_TIME = 1042;
inline constexpr int IDC_CAPTURE_TIME_SPIN = 1043;
// The group of the recordings.
inline constexpr int IDC_PRE_CAPTURE_TIME = 1046;
inline constexpr int IDC_PRE_CAPTURE_TIME_SPIN = 1047;
// 1045, just below this group, is taken by IDC_AREA_CLEAR of the detection-area dialog.
inline constexpr int IDC_EXTEND_WHILE_MOVING_CHECK = 1048;
inline constexpr int IDC_MAX_CLIP_TIME = 1049;
inline constexpr int IDC_MAX_CLIP_TIME_SPIN = 1050;
inline constexpr int IDC_MAX_STORAGE = 1051;
inline constexpr int IDC_MAX_STORAGE_SPIN = 1052;
inline constexpr int IDC_MIN_FREE = 1053;
inline constexpr int IDC_MIN_FREE_SPIN = 1054;
// The false-alarm guards.
inline constexpr int IDC_LIGHT_CHANGE_RATE = 1100;
inline constexpr int IDC_LIGHT_CHANGE_RATE_SPIN = 1101;
inline constexpr int IDC_MIN_MOVING_PASSES = 1102;
inline constexpr int IDC_MIN_MOVING_PASSES_SPIN = 1103;
inline constexpr int IDC_MIN_OBJECT_CELLS = 1104;
inline constexpr int IDC_MIN_OBJECT_CELLS_SPIN = 1105;
// Confirmation by an object detector.
inline constexpr int IDC_OBJECT_FILTER_LIST = 1110;
inline constexpr int IDC_OBJECT_FILTER_KEEP_CHECK = 1111;
inline constexpr int IDC_OBJECT_MODEL = 1112;
inline constexpr int IDC_OBJECT_CLASSES = 1113;
inline constexpr int IDC_OBJECT_CONFIDENCE = 1114;
inline constexpr int IDC_OBJECT_CONFIDENCE_SPIN = 1115;
// The tamper watch.
inline constexpr int IDC_TAMPER_ALARM_CHECK = 1120;
inline constexpr int IDC_TAMPER_TIME = 1121;
inline constexpr int IDC_TAMPER_TIME_SPIN = 1122;

// Controls of the detection-area dialog (OK and cancel are IDOK and IDCANCEL).
inline constexpr int IDC_AREA_CLEAR = 1045;

}  // namespace ids
