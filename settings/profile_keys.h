// Sections and keys of "Suvane.ini" that are not settings: the stored detection area. The
// settings themselves are rows of the settings table (setting_table.h).
#pragma once

#include "setting_table.h"

namespace profile_keys {

inline constexpr std::string_view kConfig = setting_sections::kConfig;

inline constexpr const char* kWidth = "Width";
inline constexpr const char* kHeight = "Height";
inline constexpr const char* kDetectAreaNum = "DetectAreaNum";

}  // namespace profile_keys
