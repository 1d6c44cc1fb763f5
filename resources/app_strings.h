// The string table.
#pragma once

#include <string>

#include "suvane_version.h"

namespace strings {

inline constexpr const char* kAppTitle = "Suvane";                                      // string 57344
inline constexpr const char* kMainTitle = "Suvane Copyright (C) 2026 The Suvane Authors"; // string 128
inline constexpr const char* kVersionText = "Suvane Version " SUVANE_VERSION_SHORT;
inline constexpr const char* kRightsNotice = "Copyright (C) 2026 The Suvane Authors";
// The help menu item when the page cannot be shown (%1: the page's path).
inline constexpr const char* kHelpPageMissing = "ヘルプファイルが見つかりません。\n%1";
inline constexpr const char* kNoHelpBrowser =
    "ヘルプを表示するブラウザが見つかりません。\nブラウザで次のファイルを開いてください。\n%1";
inline constexpr const char* kDialogFont = "ＭＳ Ｐゴシック";

}  // namespace strings
