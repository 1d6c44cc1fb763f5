// The string table.
#pragma once

#include <string>

#include "suvane_version.h"

namespace strings {

inline constexpr const char* kAppTitle = "Suvane";                                      // string 57344
inline constexpr const char* kMainTitle = "Suvane Copyright (C) 2026 The Suvane Authors"; // string 128
// SUVANE_VERSION_SHORT must expand to a string literal, as the two parts are joined at compile
// time.
inline constexpr const char* kVersionText = "Suvane Version " SUVANE_VERSION_SHORT;
inline constexpr const char* kRightsNotice = "Copyright (C) 2026 The Suvane Authors";
// Spelled with full-width letters; the dialog templates pass it on as it stands.
inline constexpr const char* kDialogFont = "ＭＳ Ｐゴシック";

}  // namespace strings
