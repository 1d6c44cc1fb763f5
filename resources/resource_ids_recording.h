// Identifiers of the still-image dialog (131) and the video recording dialog (132).
#pragma once

namespace ids {

inline constexpr int IDD_STILL_CAPTURE = 131;
inline constexpr int IDD_VIDEO_CAPTURE = 132;

// Both dialogs: the button that closes them.
inline constexpr int IDC_RECORDING_CANCEL = 1003;

// Still-image dialog.
inline constexpr int IDC_STILL_FOLDER = 1011;
inline constexpr int IDC_STILL_BROWSE = 1012;
inline constexpr int IDC_STILL_CAPTURE = 1013;
// Where the last still went, or why it could not be written.
inline constexpr int IDC_STILL_STATUS = 1018;

// Video recording dialog.
inline constexpr int IDC_VIDEO_FILE = 1014;
inline constexpr int IDC_VIDEO_BROWSE = 1015;
inline constexpr int IDC_VIDEO_RECORD = 1016;
inline constexpr int IDC_VIDEO_STOP = 1017;
// What the recording does now (into which file, or why it ended).
inline constexpr int IDC_VIDEO_STATUS = 1019;

}  // namespace ids
