// Where the main window goes at start-up. A saved position comes from the profile, which a user
// may have edited or which a removed monitor may have left behind: every value of it is taken
// in 64 bits, and a window whose title bar would be on no screen is brought back.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

class QWidget;

// Height of the title bar the window manager puts above the window, as far as placement needs
// to know it before the window is shown.
inline constexpr int kAssumedTitleBarHeight = 24;

// The top-left corner for a window of the given size placed at (x, y), whose title bar spans
// its width and titleBarHeight pixels down from (x, y): (x, y) unchanged when any part of that
// bar lies on one of the available screen areas; else the window centred on the primary
// screen's available area (its top-left corner kept inside it when the window is larger).
// Without any screen, (x, y) brought into a range in which no window geometry can overflow.
QPoint PlaceTitleBarOnScreen(int64_t x, int64_t y, QSize size, int titleBarHeight, const QList<QRect>& available,
                             const QRect& primaryAvailable);

// The same with the screens the application has now.
QPoint PlaceTitleBarOnScreen(int64_t x, int64_t y, QSize size, int titleBarHeight = kAssumedTitleBarHeight);

// Puts a top-level window into the stay-on-top band or out of it. A window already shown keeps
// its native window: dialogs that stand over it (their transient parent) stay over it. Before
// the window is shown the state is only recorded, and applies when it is shown.
void SetStaysOnTop(QWidget& window, bool on);
