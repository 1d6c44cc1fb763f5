/*
 * Chooses how an unusable profile is reported, by message box or on standard error, and returns
 * whether the start may go on.
 */
#include "unusable_profile.h"

#include <QGuiApplication>

#include <cstdio>

#include "message_box.h"

bool UserCanSeeWindows()
{
    const QString platform = QGuiApplication::platformName();
    // Every other platform name, such as "xcb" or "wayland", counts as visible.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool ReportUnusableProfile(const std::string& path, const ProfileAccess& access, bool userCanSee)
{
    if (!userCanSee) {
        std::fprintf(stderr, "suvane: the profile %s %s: its settings can be neither read nor saved\n", path.c_str(),
                     access.reason.c_str());
        return false;
    }
    ShowMessage(nullptr, QStringLiteral("設定ファイル %1 は通常のファイルではないため、設定を読むことも保存することも"
                                        "できません。\n既定の設定で起動します。")
                             .arg(QString::fromStdString(path)));
    return true;
}
