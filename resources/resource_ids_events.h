// Identifiers of the event commands and the event settings dialog (137).
#pragma once

namespace ids {

// Numbers the event commands, the event settings dialog and its controls, so that the code and the
// dialog template name an item by the same value.
inline constexpr int ID_EVENT_SETTINGS = 32790;
inline constexpr int ID_EVENT_LIST = 32791;
inline constexpr int ID_TIMELINE = 32830;

inline constexpr int IDD_EVENT_SETTINGS = 137;
inline constexpr int IDC_EVENT_NOTIFY = 1060;
inline constexpr int IDC_EVENT_ON_START = 1061;
inline constexpr int IDC_EVENT_ON_END = 1062;
inline constexpr int IDC_EVENT_ARMED = 1063;
inline constexpr int IDC_EVENT_ON_CAMERA_LOST = 1064;
inline constexpr int IDC_EVENT_ON_CAMERA_FOUND = 1065;
inline constexpr int IDC_EVENT_LOST_NOTICE_TIME = 1066;
inline constexpr int IDC_EVENT_LOST_NOTICE_TIME_SPIN = 1067;
// 1068 is not free: IDC_EVENT_CLOSE_TO_TRAY in resource_ids_tray.h holds it for this dialog.
inline constexpr int IDC_EVENT_ON_TAMPER = 1069;

}  // namespace ids
