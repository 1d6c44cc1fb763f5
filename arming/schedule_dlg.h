// CScheduleDlg: the week's schedule of the armed state (設定 → 警戒のスケジュール). A grid of the
// seven days (rows, Monday first) by the 48 half-hours (columns, 0:00 at the left), armed cells
// green. A click turns a cell over; a drag paints the rectangle from the cell pressed to the
// cell under the pointer with the value the pressed cell turned to. The check box switches the
// schedule on; すべて警戒 and すべて解除 fill the whole week.
#pragma once

#include <QDialog>
#include <QWidget>

#include <optional>

#include "arm_schedule.h"
#include "profile_file.h"

class QCheckBox;
class QPushButton;

class ScheduleGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 28;   // the days' names
    static constexpr int kHeaderHeight = 16; // the hours
    static constexpr int kCellWidth = 12;
    static constexpr int kCellHeight = 18;

    explicit ScheduleGrid(QWidget* parent = nullptr);
    void SetSchedule(const ArmSchedule& schedule);
    const ArmSchedule& Schedule() const { return m_schedule; }
    // The centre of a cell in the grid's coordinates, for tests and the pointer.
    static QPoint CellCentre(int day, int slot);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The cell at a point, pulled into the grid; false when the point is on the labels.
    bool CellAt(const QPoint& point, int& day, int& slot, bool pull) const;
    void PaintTo(int day, int slot);

    ArmSchedule m_schedule;
    ArmSchedule m_before;   // the table when the drag began
    bool m_dragging = false;
    bool m_paint = false;   // the value the drag paints
    int m_anchorDay = 0;
    int m_anchorSlot = 0;
};

class CScheduleDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScheduleDlg(const ArmSchedule& schedule, QWidget* parent = nullptr);
    int DoModal();   // IDOK or IDCANCEL
    // The schedule as the dialog holds it (the check box included).
    ArmSchedule Schedule() const;
    ScheduleGrid* Grid() const { return m_grid; }

private:
    void Fill(bool armed);

    ScheduleGrid* m_grid = nullptr;
    QCheckBox* m_chEnabled = nullptr;
};

// The schedule command: runs the dialog on schedule and, on OK, writes [Schedule] and returns
// the new schedule; empty on cancel, when nothing changed.
std::optional<ArmSchedule> OnSchedule(QWidget* parent, const ArmSchedule& schedule, const ProfileFile& profile);
