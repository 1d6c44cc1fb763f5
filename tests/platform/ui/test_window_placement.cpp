// The start-up position of the main window: kept exactly when its title bar touches a screen,
// brought onto the primary screen otherwise, whatever numbers the profile holds.
#include <gtest/gtest.h>

#include <climits>

#include "window_placement.h"

namespace {

const QRect kPrimary(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1920, 1080);   // a second monitor to the right
const QSize kWindow(320, 240);
const QPoint kCentred(480, 380);           // (1280 - 320) / 2, (1024 - 240 - 24) / 2

struct Case {
    int64_t x, y;
    QPoint expected;
};

TEST(WindowPlacement, KeepsPositionsWhoseTitleBarTouchesAScreenAndMovesTheOthers)
{
    const Case cases[] = {
        {100, 100, {100, 100}},
        {0, 0, {0, 0}},
        {1279, 1023, {1279, 1023}},          // one pixel of the bar on the screen
        {-319, 0, {-319, 0}},                // the bar's last pixel at x = 0
        {0, -23, {0, -23}},                  // the bar's lowest row at y = 0
        {2000, 1050, {2000, 1050}},          // on the second monitor, below the first's bottom
        {-320, 0, kCentred},                 // just left of every screen
        {0, -24, kCentred},                  // just above
        {3200, 0, kCentred},                 // right of the second monitor
        {2000, 1100, kCentred},              // below the second monitor
        {5000, 4000, kCentred},
        {99999, -99999, kCentred},
        {INT_MAX, 0, kCentred},
        {INT_MAX, INT_MAX, kCentred},
        {INT_MIN, INT_MIN, kCentred},
        {-1, 1024, kCentred},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceTitleBarOnScreen(c.x, c.y, kWindow, kAssumedTitleBarHeight, {kPrimary, kRight}, kPrimary),
                  c.expected)
            << c.x << ", " << c.y;
}

TEST(WindowPlacement, MovedWindowStaysInsideThePrimaryScreensAvailableArea)
{
    const QRect primary(1280, 40, 1920, 1040);   // a primary screen right of another, below a panel
    EXPECT_EQ(PlaceTitleBarOnScreen(5000, 4000, kWindow, kAssumedTitleBarHeight, {QRect(0, 0, 1280, 1024), primary},
                                    primary),
              QPoint(1280 + 800, 40 + 388));
    // Larger than the screen: its top-left corner at the area's.
    EXPECT_EQ(PlaceTitleBarOnScreen(5000, 4000, QSize(4000, 3000), kAssumedTitleBarHeight, {primary}, primary),
              primary.topLeft());
}

TEST(WindowPlacement, WithoutAnyScreenEveryPositionFitsWindowGeometry)
{
    for (const int64_t v : {int64_t{INT_MAX}, int64_t{INT_MIN}, int64_t{1} << 40, -(int64_t{1} << 40)}) {
        const QPoint p = PlaceTitleBarOnScreen(v, v, kWindow, kAssumedTitleBarHeight, {}, QRect());
        // A rectangle of any screen-sized window at p neither overflows nor wraps.
        EXPECT_LE(std::abs(int64_t{p.x()}) + 100000, int64_t{INT_MAX}) << v;
        EXPECT_LE(std::abs(int64_t{p.y()}) + 100000, int64_t{INT_MAX}) << v;
        EXPECT_EQ(p.x() < 0, v < 0) << v;
    }
    EXPECT_EQ(PlaceTitleBarOnScreen(-20, 3000, kWindow, kAssumedTitleBarHeight, {}, QRect()), QPoint(-20, 3000));
}

}  // namespace
