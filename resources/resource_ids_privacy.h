// Identifiers of the privacy-mask dialog and its command.
#pragma once

namespace ids {

inline constexpr int ID_PRIVACY_MASK = 32871;
inline constexpr int IDD_PRIVACY_MASK = 160;
// Controls (OK and cancel are IDOK and IDCANCEL).
inline constexpr int IDC_PRIVACY_DELETE = 1160;
inline constexpr int IDC_PRIVACY_BLACK = 1161;
inline constexpr int IDC_PRIVACY_PIXELATE = 1162;
inline constexpr int IDC_PRIVACY_HINT = 1163;

}  // namespace ids
