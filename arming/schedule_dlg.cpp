/*
 * Shows the week as a grid of cells painted with the mouse, and runs the dialog around it. The
 * grid edits its own copy of the schedule: a press saves the table and fixes an anchor and a
 * value, and each move rebuilds the rectangle from that saved table. The dialog takes the cells
 * from the grid but the enabled flag from the check box. OnSchedule writes to the profile only
 * after OK.
 */
#include "schedule_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "dialog_builder.h"
#include "resource_ids.h"
#include "schedule_profile.h"

namespace {

const char* const kDayNames[kScheduleDays] = {"月", "火", "水", "木", "金", "土", "日"};

}  // namespace

ScheduleGrid::ScheduleGrid(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setMouseTracking(false);
}

QSize ScheduleGrid::sizeHint() const
{
    // The extra pixel holds the closing lines at the right and bottom: 28 + 48 * 12 + 1 = 605
    // wide, 16 + 7 * 18 + 1 = 143 high.
    return {kLabelWidth + kScheduleSlots * kCellWidth + 1, kHeaderHeight + kScheduleDays * kCellHeight + 1};
}

void ScheduleGrid::SetSchedule(const ArmSchedule& schedule)
{
    m_schedule = schedule;
    update();
}

QPoint ScheduleGrid::CellCentre(int day, int slot)
{
    return {kLabelWidth + slot * kCellWidth + kCellWidth / 2, kHeaderHeight + day * kCellHeight + kCellHeight / 2};
}

bool ScheduleGrid::CellAt(const QPoint& point, int& day, int& slot, bool pull) const
{
    const int x = point.x() - kLabelWidth, y = point.y() - kHeaderHeight;
    if (!pull && (x < 0 || y < 0))
        return false;
    // A negative offset becomes 0 before the division, and one past the end is clamped: with pull,
    // x 700 gives 672 / 12 = 56, so slot 47. Without pull the same point returns false, though
    // slot and day are already written.
    slot = std::clamp(x < 0 ? 0 : x / kCellWidth, 0, kScheduleSlots - 1);
    day = std::clamp(y < 0 ? 0 : y / kCellHeight, 0, kScheduleDays - 1);
    return pull || (x < kScheduleSlots * kCellWidth && y < kScheduleDays * kCellHeight);
}

void ScheduleGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    for (int hour = 0; hour < 24; hour += 3)
        painter.drawText(QRect(kLabelWidth + hour * 2 * kCellWidth, 0, 3 * kCellWidth * 2, kHeaderHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(hour));
    for (int day = 0; day < kScheduleDays; ++day) {
        // Set again for each day, since the cells of the row before leave a grey pen.
        painter.setPen(palette().windowText().color());
        painter.drawText(QRect(0, kHeaderHeight + day * kCellHeight, kLabelWidth - 4, kCellHeight),
                         Qt::AlignRight | Qt::AlignVCenter, QString::fromUtf8(kDayNames[day]));
        for (int slot = 0; slot < kScheduleSlots; ++slot) {
            const QRect cell(kLabelWidth + slot * kCellWidth, kHeaderHeight + day * kCellHeight, kCellWidth, kCellHeight);
            painter.fillRect(cell, m_schedule.ArmedAt(day, slot) ? QColor(60, 170, 80) : QColor(230, 230, 230));
            // The hours in darker lines than the half-hours.
            painter.setPen(slot % 2 == 0 ? QColor(120, 120, 120) : QColor(190, 190, 190));
            painter.drawLine(cell.topLeft(), cell.bottomLeft());
        }
    }
    // Drawn after all the cells, as a cell's fill would cover the line along its top.
    painter.setPen(QColor(120, 120, 120));
    for (int day = 0; day <= kScheduleDays; ++day)
        painter.drawLine(kLabelWidth, kHeaderHeight + day * kCellHeight, kLabelWidth + kScheduleSlots * kCellWidth,
                         kHeaderHeight + day * kCellHeight);
    painter.drawLine(kLabelWidth + kScheduleSlots * kCellWidth, kHeaderHeight,
                     kLabelWidth + kScheduleSlots * kCellWidth, kHeaderHeight + kScheduleDays * kCellHeight);
}

void ScheduleGrid::mousePressEvent(QMouseEvent* event)
{
    int day = 0, slot = 0;
    if (event->button() != Qt::LeftButton || !CellAt(event->position().toPoint(), day, slot, false))
        return;
    m_before = m_schedule;
    m_dragging = true;
    // Fixed for the whole drag, so cells that differ from the pressed one are set to this value,
    // not turned over.
    m_paint = !m_schedule.ArmedAt(day, slot);
    m_anchorDay = day;
    m_anchorSlot = slot;
    PaintTo(day, slot);
}

void ScheduleGrid::mouseMoveEvent(QMouseEvent* event)
{
    int day = 0, slot = 0;
    // With pull the lookup always succeeds, so a pointer outside the grid still paints to the
    // nearest edge cell.
    if (m_dragging && CellAt(event->position().toPoint(), day, slot, true))
        PaintTo(day, slot);
}

void ScheduleGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void ScheduleGrid::PaintTo(int day, int slot)
{
    // Starting from the saved table lets the rectangle shrink: dragged from slot 10 to 14 and back
    // to 12, slots 13 and 14 regain their old values.
    m_schedule = m_before;
    for (int d = std::min(day, m_anchorDay); d <= std::max(day, m_anchorDay); ++d)
        for (int s = std::min(slot, m_anchorSlot); s <= std::max(slot, m_anchorSlot); ++s)
            m_schedule.Set(d, s, m_paint);
    update();
}

CScheduleDlg::CScheduleDlg(const ArmSchedule& schedule, QWidget* parent) : QDialog(parent)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_SCHEDULE));
    m_chEnabled = DialogItem<QCheckBox>(*this, ids::IDC_SCHEDULE_ENABLED);
    auto* hint = DialogItem<QLabel>(*this, ids::IDC_SCHEDULE_HINT);
    auto* all = DialogItem<QPushButton>(*this, ids::IDC_SCHEDULE_ALL);
    auto* none = DialogItem<QPushButton>(*this, ids::IDC_SCHEDULE_NONE);
    auto* ok = DialogItem<QPushButton>(*this, ids::IDOK);
    auto* cancel = DialogItem<QPushButton>(*this, ids::IDCANCEL);
    m_grid = new ScheduleGrid(this);
    m_grid->SetSchedule(schedule);
    m_chEnabled->setChecked(schedule.enabled);

    // The grid below the hint, the buttons below the grid.
    const QRect h = hint->geometry();
    m_grid->move(h.left(), h.bottom() + 8);
    const int below = m_grid->geometry().bottom() + 12;
    // Wide enough for the grid with the hint's left margin repeated on the right, but no narrower
    // than the dialog already is.
    const int right = std::max(m_grid->geometry().right() + h.left(), width() - 1);
    for (QPushButton* b : {all, none})
        b->move(b->x(), below);
    // Placed from the right edge inwards; Cancel goes first because OK is set against its x.
    cancel->move(right - h.left() - cancel->width(), below);
    ok->move(cancel->x() - 10 - ok->width(), below);
    setFixedSize(right + 1, below + ok->height() + 10);

    connect(all, &QPushButton::clicked, this, [this] { Fill(true); });
    connect(none, &QPushButton::clicked, this, [this] { Fill(false); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Closing with Escape or the window's close button ends in a rejection, so it counts as IDCANCEL.
int CScheduleDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

ArmSchedule CScheduleDlg::Schedule() const
{
    ArmSchedule schedule = m_grid->Schedule();
    // The grid's copy keeps the flag it was given, so the check box overrides it here.
    schedule.enabled = m_chEnabled->isChecked();
    return schedule;
}

void CScheduleDlg::Fill(bool armed)
{
    ArmSchedule schedule = m_grid->Schedule();
    for (int day = 0; day < kScheduleDays; ++day)
        for (int slot = 0; slot < kScheduleSlots; ++slot)
            schedule.Set(day, slot, armed);
    m_grid->SetSchedule(schedule);
}

std::optional<ArmSchedule> OnSchedule(QWidget* parent, const ArmSchedule& schedule, const ProfileFile& profile)
{
    CScheduleDlg dlg(schedule, parent);
    if (dlg.DoModal() != ids::IDOK)
        return std::nullopt;
    const ArmSchedule chosen = dlg.Schedule();
    WriteSchedule(profile, chosen);
    return chosen;
}
