// A profile in whose place stands something other than a regular file (a FIFO, a device such
// as /dev/null, a folder): its settings can be neither read nor saved, and the program must not
// quietly run on the defaults as if the file were simply missing.
#pragma once

#include <string>

#include "profile_file.h"

// Whether a window the program opens can be seen by anybody: not on Qt's offscreen and
// minimal platforms.
bool UserCanSeeWindows();

// Tells the user about a profile at path whose access is NotAFile. With a screen the user can
// see: a message box, and the program goes on with the defaults (true). Without one: a line on
// standard error, and the program must end (false), since nobody would see the box.
bool ReportUnusableProfile(const std::string& path, const ProfileAccess& access, bool userCanSee);
