#include "app_icon.h"

#include <QDir>

QIcon AppIcon()
{
    // Every size the build rendered; the icon picks the nearest for each use.
    QIcon icon;
    for (const QString& name : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("suvane-*.png")}))
        icon.addFile(QStringLiteral(":/icons/") + name);
    return icon;
}
