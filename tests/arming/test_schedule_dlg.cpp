// The schedule dialog, built and driven for real on the offscreen platform.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dialog_builder.h"
#include "process_events_until.h"
#include "resource_ids.h"
#include "schedule_dlg.h"
#include "schedule_profile.h"

namespace fs = std::filesystem;

namespace {

// The table a naive reading of "these rectangles set to on, those to off" gives.
struct Paint {
    // Both corners belong to the rectangle and may come in either order.
    int day0, slot0, day1, slot1;
    bool on;
};
// Later rectangles overwrite earlier ones, as strokes on the grid do. The enabled switch is left
// at its default, so callers that expect it on must set it themselves.
ArmSchedule Painted(const std::vector<Paint>& paints)
{
    ArmSchedule s;
    for (const Paint& p : paints)
        for (int d = std::min(p.day0, p.day1); d <= std::max(p.day0, p.day1); ++d)
            for (int k = std::min(p.slot0, p.slot1); k <= std::max(p.slot0, p.slot1); ++k)
                s.Set(d, k, p.on);
    return s;
}

// The moves carry the left button as held, which marks them as part of a drag, and sendEvent
// delivers them before it returns. With from equal to to, nothing moves and the whole is a click.
void Drag(QWidget* grid, QPoint from, QPoint to)
{
    QTest::mousePress(grid, Qt::LeftButton, {}, from);
    // Through a point on the way, as a hand moves.
    QMouseEvent mid(QEvent::MouseMove, QPointF((from + to) / 2), grid->mapToGlobal(QPointF((from + to) / 2)),
                    Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grid, &mid);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), grid->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grid, &move);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, to);
}

QPoint Cell(int day, int slot) { return ScheduleGrid::CellCentre(day, slot); }

TEST(ScheduleDlg, ClicksAndDragsPaintTheWeek)
{
    CScheduleDlg dlg{ArmSchedule{}};
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ScheduleGrid* grid = dlg.Grid();
    // The grid lies whole inside the dialog, under the check box and the hint, over the buttons.
    const QRect g = grid->geometry();
    EXPECT_TRUE(dlg.rect().contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    for (int id : {ids::IDC_SCHEDULE_ENABLED, ids::IDC_SCHEDULE_HINT, ids::IDC_SCHEDULE_ALL, ids::IDC_SCHEDULE_NONE,
                   ids::IDOK, ids::IDCANCEL}) {
        QWidget* w = DialogItem<QWidget>(dlg, id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_FALSE(w->geometry().intersects(g)) << id;
        EXPECT_TRUE(dlg.rect().contains(w->geometry())) << id;
    }

    struct Step {
        QPoint from, to;
        Paint paint;
        const char* what;
    };
    // The strokes build on each other. The cell pressed first decides the colour: slot 19 of day 1
    // was armed by the first stroke, so dragging from it back to slot 16 clears all four cells.
    // Day 5 at slot 40 was off, so that drag arms, and its far end is held to day 6, slot 47.
    const Step steps[] = {
        {Cell(0, 16), Cell(4, 35), {0, 16, 4, 35, true}, "weekdays 8:00 to 18:00"},
        {Cell(2, 20), Cell(2, 20), {2, 20, 2, 20, false}, "a click turns an armed cell off"},
        {Cell(1, 19), Cell(1, 16), {1, 16, 1, 19, false}, "a drag begun on an armed cell clears"},
        {Cell(5, 40), QPoint(5000, 5000), {5, 40, 6, 47, true}, "beyond the grid: to its last cell"},
        {Cell(6, 0), Cell(6, 0), {6, 0, 6, 0, true}, "a click turns a cell on"},
    };
    std::vector<Paint> done;
    for (const Step& s : steps) {
        Drag(grid, s.from, s.to);
        // The expected table is rebuilt from all strokes so far, so a stroke that disturbs an
        // earlier one's cells is caught too.
        done.push_back(s.paint);
        EXPECT_EQ(dlg.Schedule(), Painted(done)) << s.what;
    }
    // A press on the days' names paints nothing.
    const ArmSchedule before = dlg.Schedule();
    // The drag ends on a real cell, which shows that the place of the press decides and not that
    // of the release.
    Drag(grid, QPoint(2, Cell(3, 0).y()), Cell(3, 10));
    EXPECT_EQ(dlg.Schedule(), before);

    auto* enabled = DialogItem<QCheckBox>(dlg, ids::IDC_SCHEDULE_ENABLED);
    EXPECT_FALSE(dlg.Schedule().enabled);
    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_TRUE(dlg.Schedule().enabled);
    QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_SCHEDULE_ALL), Qt::LeftButton);
    ArmSchedule all = Painted({{0, 0, 6, 47, true}});
    // The check box was switched on just before; the buttons for all and none must change the
    // cells and leave it alone.
    all.enabled = true;
    EXPECT_EQ(dlg.Schedule(), all);
    QTest::mouseClick(DialogItem<QPushButton>(dlg, ids::IDC_SCHEDULE_NONE), Qt::LeftButton);
    ArmSchedule none;
    none.enabled = true;
    EXPECT_EQ(dlg.Schedule(), none);
}

TEST(ScheduleDlg, OkWritesTheProfileAndCancelNothing)
{
    const fs::path dir = fs::temp_directory_path() / ("suvane-schedule-dlg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const ProfileFile profile((dir / "Suvane.ini").string());
    ArmSchedule start = Painted({{0, 16, 4, 35, true}});
    start.enabled = true;
    for (const bool ok : {false, true}) {
        // Written anew for each pass, so both start from a profile without a schedule.
        std::ofstream(profile.Path()) << "[Config]\nArmed=1\n";
        bool seen = false;
        // Arranged before OnSchedule, which returns only once the dialog is closed. The flag seen
        // proves that the steps ran, as their checks would otherwise be skipped unnoticed.
        WhenShown<CScheduleDlg>(
            [ok](CScheduleDlg& dlg) {
                EXPECT_TRUE(dlg.Schedule().enabled);
                // Both days are empty in the starting schedule, so this drag arms slots 20 to 23
                // on each, 10:00 to 12:00.
                Drag(dlg.Grid(), Cell(5, 20), Cell(6, 23));
                QTest::mouseClick(DialogItem<QPushButton>(dlg, ok ? ids::IDOK : ids::IDCANCEL), Qt::LeftButton);
            },
            &seen);
        const std::optional<ArmSchedule> chosen = OnSchedule(nullptr, start, profile);
        EXPECT_TRUE(seen);
        ArmSchedule expected = Painted({{0, 16, 4, 35, true}, {5, 20, 6, 23, true}});
        expected.enabled = true;
        const ScheduleRead read = ReadSchedule(profile.Read());
        if (ok) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, expected);
            EXPECT_EQ(read.schedule, expected);
        } else {
            EXPECT_FALSE(chosen.has_value());
            // The fallback comes back only when the key is absent, so it shows that no schedule
            // was written.
            EXPECT_EQ(profile.GetString("Schedule", "Day0", std::string("none")), "none") << "cancel wrote the profile";
        }
    }
    fs::remove_all(dir);
}

}  // namespace
