// The start-up reads of the profile. Each reads from a snapshot of the file, read once; the
// forms that take the file read it first.
#pragma once

#include <string>

#include "app_record.h"
#include "profile_file.h"

// Reads every setting of the table that fills a member of the record ("Config" and the window
// position), in table order, as read: no range check.
void LoadSettings(AppRecord& app, const ProfileSnapshot& profile);
void LoadSettings(AppRecord& app, const ProfileFile& profile);
// The same for the rows suvane-replay reads.
void LoadReplaySettings(AppRecord& app, const ProfileSnapshot& profile);
void LoadReplaySettings(AppRecord& app, const ProfileFile& profile);

// Reads the detection area saved at "Width" x "Height" and scales it to a frame of
// frameWidth x frameHeight (truncating toward zero) into m_areaPoints. Points come in pairs; an
// odd count reads one more point from keys that are normally missing. A point whose keys are
// missing reads as (0, 0), and the points after it still count.
void LoadDetectionArea(DetectionRecord& app, const ProfileSnapshot& profile, int frameWidth, int frameHeight);
void LoadDetectionArea(DetectionRecord& app, const ProfileFile& profile, int frameWidth, int frameHeight);

// "DetectAreaPointx%d" / "DetectAreaPointy%d".
std::string AreaPointKeyX(int index);
std::string AreaPointKeyY(int index);
