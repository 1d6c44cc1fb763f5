#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Far beyond any screen, yet small enough that a position plus any window size fits an int.
constexpr int64_t kFarthest = 1 << 24;

bool Overlaps(int64_t left, int64_t top, int64_t right, int64_t bottom, const QRect& area)
{
    const int64_t areaLeft = area.x(), areaTop = area.y();
    const int64_t areaRight = areaLeft + area.width(), areaBottom = areaTop + area.height();
    return left < areaRight && areaLeft < right && top < areaBottom && areaTop < bottom;
}

}  // namespace

QPoint PlaceTitleBarOnScreen(int64_t x, int64_t y, QSize size, int titleBarHeight, const QList<QRect>& available,
                             const QRect& primaryAvailable)
{
    const int64_t right = x + std::max(size.width(), 1);
    const int64_t bottom = y + std::max(titleBarHeight, 1);
    for (const QRect& area : available)
        if (!area.isEmpty() && Overlaps(x, y, right, bottom, area))
            return QPoint(static_cast<int>(x), static_cast<int>(y));   // on a screen, so within int
    if (primaryAvailable.isEmpty())
        return QPoint(static_cast<int>(std::clamp<int64_t>(x, -kFarthest, kFarthest)),
                      static_cast<int>(std::clamp<int64_t>(y, -kFarthest, kFarthest)));
    // The title bar stands above the window's own area.
    const int64_t outerHeight = int64_t{std::max(size.height(), 0)} + std::max(titleBarHeight, 0);
    const int64_t left = primaryAvailable.x() + std::max<int64_t>(0, (primaryAvailable.width() - int64_t{size.width()}) / 2);
    const int64_t top = primaryAvailable.y() + std::max<int64_t>(0, (primaryAvailable.height() - outerHeight) / 2);
    return QPoint(static_cast<int>(left), static_cast<int>(top));
}

QPoint PlaceTitleBarOnScreen(int64_t x, int64_t y, QSize size, int titleBarHeight)
{
    QList<QRect> available;
    for (const QScreen* screen : QGuiApplication::screens())
        available.append(screen->availableGeometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    return PlaceTitleBarOnScreen(x, y, size, titleBarHeight, available,
                                 primary ? primary->availableGeometry() : QRect());
}

void SetStaysOnTop(QWidget& window, bool on)
{
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* native = window.windowHandle()) {
        // QWidget::setWindowFlags would destroy and re-create the native window (hiding it and
        // leaving the dialogs over it with a transient parent that is gone); the native window
        // changes its stacking state in place instead.
        window.overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        window.setWindowFlags(flags);
    }
}
