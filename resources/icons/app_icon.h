// The program's icon, in every rendered size (window, about box, task bar).
#pragma once

#include <QIcon>

QIcon AppIcon();
