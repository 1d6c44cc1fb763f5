// Identifiers of the program's resources, commands and controls.
#pragma once

namespace ids {

// Menu commands of the view.
inline constexpr int ID_ALWAYS_ON_TOP = 32771;
inline constexpr int ID_DETECTION_SETTINGS = 32772;
inline constexpr int ID_SHOW_DIFFERENCE = 32773;
inline constexpr int ID_VIDEO_SOURCE = 32774;
inline constexpr int ID_VIDEO_FORMAT = 32775;
inline constexpr int ID_VIDEO_DISPLAY = 32776;
inline constexpr int ID_CAMERA_STILL = 32777;
inline constexpr int ID_CAMERA_VIDEO = 32778;
// The values 32779 to 32781 are not defined in this header. Before a gap like this is filled, the
// headers included at the end must be checked, as they supply further ids.
inline constexpr int ID_HELP_CONTENTS = 32782;
// The help menu's version item sends this id, not the standard ID_APP_ABOUT (57664), so a handler
// for the standard one alone would not see it.
inline constexpr int ID_APP_ABOUT_MENU = 32784;
inline constexpr int ID_SHOW_BACKGROUND = 32785;
inline constexpr int ID_SCREEN_STILL = 32787;
inline constexpr int ID_VIDEO_COMPRESSION = 32788;
inline constexpr int ID_DETECTION_AREA = 32789;

// The framework's standard commands.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_EDIT_COPY = 57634;
inline constexpr int ID_EDIT_CUT = 57635;
inline constexpr int ID_EDIT_PASTE = 57637;
inline constexpr int ID_EDIT_UNDO = 57643;
inline constexpr int ID_APP_ABOUT = 57664;
// Sent by both the file menu and the tray menu.
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// Resources.
inline constexpr int IDR_MAINFRAME = 128;
// Dialog numbers are the search key of FindDialogTemplate, so two dialogs must not share one.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_CAMERA_SELECT = 135;
inline constexpr int AFX_IDS_APP_TITLE = 57344;

// Dialog results.
inline constexpr int IDOK = 1;
// Several dialogs use this pair for their buttons, so the number alone does not tell which dialog
// was closed.
inline constexpr int IDCANCEL = 2;

// Controls of the camera selection dialog.
inline constexpr int IDC_CAMERA_OK = 1002;
inline constexpr int IDC_CAMERA_CANCEL = 1003;
inline constexpr int IDC_CAMERA_FOUND = 1030;
inline constexpr int IDC_CAMERA_LIST = 1031;
inline constexpr int IDC_CAMERA_REMEMBER = 1032;

// The network cameras and video files dialog.
inline constexpr int IDD_SOURCES = 140;
// A menu command, though it stands among the dialog's ids: the settings menu sends 32796, while
// 140 above is the number of the template to look up.
inline constexpr int ID_SOURCES = 32796;
inline constexpr int IDC_SOURCES_LIST = 1140;
inline constexpr int IDC_SOURCES_NAME = 1141;
inline constexpr int IDC_SOURCES_URI = 1142;
inline constexpr int IDC_SOURCES_ADD = 1143;
inline constexpr int IDC_SOURCES_CHANGE = 1144;
inline constexpr int IDC_SOURCES_REMOVE = 1145;
inline constexpr int IDC_SOURCES_TEST = 1146;
// This label starts with empty text; its id lets code reach it later, which a kNoId label does not
// allow.
inline constexpr int IDC_SOURCES_RESULT = 1147;
inline constexpr int IDC_SOURCES_LOOP = 1148;
inline constexpr int IDC_SOURCES_TIMEOUT = 1149;
// The spin is tied to its edit by following it in the template, not by having the next number, so
// renumbering does not break the pair but reordering the controls does.
inline constexpr int IDC_SOURCES_TIMEOUT_SPIN = 1150;
inline constexpr int IDC_SOURCES_STARTUP = 1151;
inline constexpr int IDC_SOURCES_OK = 1152;
inline constexpr int IDC_SOURCES_CANCEL = 1153;

}  // namespace ids

#include "resource_ids_events.h"
#include "resource_ids_recording.h"
#include "resource_ids_settings.h"
#include "resource_ids_privacy.h"
#include "resource_ids_schedule.h"
#include "resource_ids_tray.h"
#include "resource_ids_mqtt.h"
