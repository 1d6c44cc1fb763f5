// Identifiers of the tray icon's menu and of its setting in the event settings dialog (137).
#pragma once

namespace ids {

// The tray menu's own commands; its event list and quit are ID_EVENT_LIST and ID_APP_EXIT.
inline constexpr int ID_TRAY_SHOW = 32890;
inline constexpr int ID_TRAY_ARM = 32891;
inline constexpr int ID_TRAY_DISARM = 32892;

inline constexpr int IDC_EVENT_CLOSE_TO_TRAY = 1068;

}  // namespace ids
