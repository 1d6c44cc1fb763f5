// Identifiers of the schedule dialog and its command.
#pragma once

namespace ids {

inline constexpr int ID_SCHEDULE = 32880;
inline constexpr int IDD_SCHEDULE = 170;
// Controls (OK and cancel are IDOK and IDCANCEL); the grid is drawn by the dialog itself.
inline constexpr int IDC_SCHEDULE_ENABLED = 1170;
inline constexpr int IDC_SCHEDULE_HINT = 1171;
inline constexpr int IDC_SCHEDULE_ALL = 1172;
inline constexpr int IDC_SCHEDULE_NONE = 1173;

}  // namespace ids
