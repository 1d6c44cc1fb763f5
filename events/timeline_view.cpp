/*
 * Draws a day of camera events as rows of coloured marks and turns mouse input into zooming,
 * panning, hovering and clicks. Every change of the time shown, whether from a new day, the wheel
 * or a drag, ends in ShowRange, which clamps it into the day, repaints and calls the view-changed
 * callback. Painting and hit testing share PlotRect and the same linear mapping between time and
 * pixels, so what is pointed at matches what is drawn. The marks belong to each camera's row,
 * filled through Apply and read in start-to-end time by PaintRow and MarkAt.
 */
#include "timeline_view.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTime>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kNamesBackground(236, 236, 236);
const QColor kRowBackground[2] = {QColor(252, 252, 252), QColor(244, 244, 246)};
const QColor kRulerBackground(228, 230, 234);
const QColor kText(32, 32, 32);
const QColor kProblemText(180, 20, 20);

// Going through local midnights rather than adding 24 hours lets a day on which the clocks change
// be 23 or 25 hours long.
int64_t LocalMidnight(QDate day) { return QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch(); }

// The tick steps of the ruler, the first that leaves room for its labels is used.
constexpr int64_t kSteps[] = {10'000,    30'000,    60'000,    120'000,   300'000,    600'000,
                              900'000,   1'800'000, 3'600'000, 7'200'000, 10'800'000, 21'600'000};

}  // namespace

// Motion leaves the switch and shares the final return, so a value outside the enum also gets the
// motion colour.
QColor MarkColour(MarkKind kind)
{
    switch (kind) {
    case MarkKind::Person:
        return QColor(214, 39, 40);
    case MarkKind::Object:
        return QColor(148, 83, 189);
    case MarkKind::CameraLost:
        return QColor(96, 96, 96);
    case MarkKind::Tamper:
        return QColor(31, 99, 200);
    case MarkKind::Disarmed:
        return QColor(170, 170, 150);
    case MarkKind::Motion:
        break;
    }
    return QColor(240, 150, 20);
}

// The row must not be negative, as the remainder is used directly as an array index.
QColor RowBackground(int row) { return kRowBackground[row % 2]; }

QString MarkKindText(MarkKind kind)
{
    switch (kind) {
    case MarkKind::Person:
        return QStringLiteral("人物");
    case MarkKind::Object:
        return QStringLiteral("物体");
    case MarkKind::CameraLost:
        return QStringLiteral("カメラ切断");
    case MarkKind::Tamper:
        return QStringLiteral("妨害");
    case MarkKind::Disarmed:
        return QStringLiteral("警戒解除中の動体");
    case MarkKind::Motion:
        break;
    }
    return QStringLiteral("動体");
}

// Mouse tracking delivers moves with no button held, which hovering needs. The opaque attribute
// stops Qt from clearing the widget first, so paintEvent has to cover every pixel itself. SetDay
// comes last and gives the view its first valid range.
TimelineView::TimelineView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("timeline"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::WheelFocus);
    SetDay(QDate::currentDate());
}

// Rebuilds every row, which drops the marks held so far and invalidates pointers got from MarkAt.
// The hovered row is forgotten because its index may now stand for another camera; the hover
// callback is not told.
void TimelineView::SetCameras(const std::vector<std::pair<QString, QString>>& namesAndFolders)
{
    m_cameras.clear();
    m_cameras.reserve(namesAndFolders.size());
    for (const auto& [name, folder] : namesAndFolders)
        m_cameras.push_back(Camera{name, folder, {}});
    m_hoverRow = -1;
    updateGeometry();
    update();
}

// A batch for a row outside the present list is dropped.
void TimelineView::Apply(int row, TimelineBatch batch)
{
    if (row < 0 || row >= Cameras())
        return;
    m_cameras[static_cast<size_t>(row)].row.Apply(std::move(batch));
    update();
}

void TimelineView::SetDay(QDate day)
{
    if (!day.isValid())
        return;
    // The span is zero only before the first day is set, and then the whole day is shown. Later
    // the distance from midnight is carried over: a view of 09:00 to 10:00 opens the new day at
    // 09:00 to 10:00. It must be taken before m_dayStart is overwritten.
    const int64_t intoDay = m_span > 0 ? m_viewStart - m_dayStart : 0;
    m_day = day;
    m_dayStart = LocalMidnight(day);
    m_dayEnd = LocalMidnight(day.addDays(1));
    const int64_t length = m_dayEnd - m_dayStart;
    ShowRange(m_dayStart + intoDay, m_span > 0 ? std::min(m_span, length) : length);
}

// The one place that writes m_span and m_viewStart. The span is clamped first because the latest
// possible start depends on it: with a span of 2 hours in a 24-hour day, a start of 23:00 becomes
// 22:00.
void TimelineView::ShowRange(int64_t startMs, int64_t spanMs)
{
    const int64_t length = m_dayEnd - m_dayStart;
    // Taking the smaller of the minimum and the day's length keeps the lower bound from passing
    // the upper one, which std::clamp requires.
    m_span = std::clamp(spanMs, std::min(kMinSpanMs, length), length);
    m_viewStart = std::clamp(startMs, m_dayStart, m_dayEnd - m_span);
    Changed();
}

void TimelineView::SetSpan(int64_t spanMs, int64_t anchorMs)
{
    // The span is clamped here as well as in ShowRange, since the new start has to be worked out
    // from the span that will really be used.
    const int64_t length = m_dayEnd - m_dayStart;
    const int64_t span = std::clamp(spanMs, std::min(kMinSpanMs, length), length);
    // The anchor keeps its share of the width.
    const double share = m_span > 0 ? std::clamp(static_cast<double>(anchorMs - m_viewStart) / m_span, 0.0, 1.0) : 0.0;
    // From a view of 0 to 24 h with the anchor at 18 h, the share is 0.75; a span of 12 h then
    // starts at 18 - 9 = 9 h. Near the day's edges ShowRange may still shift the start, and the
    // anchor moves with it.
    ShowRange(anchorMs - static_cast<int64_t>(std::llround(share * span)), span);
}

void TimelineView::ZoomAt(int x, double factor)
{
    SetSpan(static_cast<int64_t>(std::llround(m_span * factor)), TimeAtX(x));
}

void TimelineView::PanBy(int dx)
{
    const QRect plot = PlotRect();
    if (plot.width() <= 0)
        return;
    // With a plot 750 pixels wide showing 24 hours, a dx of 75 moves the start 2.4 hours earlier.
    ShowRange(m_viewStart - static_cast<int64_t>(std::llround(static_cast<double>(dx) * m_span / plot.width())), m_span);
}

// Runs after every ShowRange, even when clamping left the range as it was, so a callback that sets
// the range unconditionally would recurse.
void TimelineView::Changed()
{
    update();
    if (m_viewChanged)
        m_viewChanged();
}

QRect TimelineView::PlotRect() const
{
    // The width is at least 1, which keeps the divisions by it in the time and pixel conversions
    // defined when the widget is narrower than the names. With no cameras the height is 0 and the
    // rectangle contains no point.
    return QRect(kNameWidth, kRulerHeight, std::max(width() - kNameWidth, 1), Cameras() * kRowHeight);
}

QRect TimelineView::RowBand(int row) const
{
    const QRect plot = PlotRect();
    return QRect(plot.left(), plot.top() + row * kRowHeight + kMarkInset, plot.width(), kRowHeight - 2 * kMarkInset);
}

// Not clamped: an x left or right of the plot gives a time outside the view. Callers with a whole
// pixel add 0.5 to ask for its centre.
int64_t TimelineView::TimeAtX(double x) const
{
    const QRect plot = PlotRect();
    return m_viewStart + static_cast<int64_t>(std::llround((x - plot.left()) * static_cast<double>(m_span) / plot.width()));
}

double TimelineView::XAtTime(int64_t ms) const
{
    const QRect plot = PlotRect();
    return plot.left() + static_cast<double>(ms - m_viewStart) * plot.width() / static_cast<double>(m_span);
}

// The pointer leads into the row's own marks and holds only until they change. rowOut is written
// only when a mark is found, so callers set it to -1 beforehand.
const TimelineMark* TimelineView::MarkAt(QPoint point, int* rowOut) const
{
    const QRect plot = PlotRect();
    if (!plot.contains(point))
        return nullptr;
    const int row = (point.y() - plot.top()) / kRowHeight;
    if (row < 0 || row >= Cameras())
        return nullptr;
    // A few pixels' slack, so that a mark of one pixel can be pointed at.
    const int64_t slop = std::max<int64_t>(m_span * 3 / plot.width(), 1);
    const TimelineMark* mark = m_cameras[static_cast<size_t>(row)].row.At(TimeAtX(point.x() + 0.5), slop);
    if (mark && rowOut)
        *rowOut = row;
    return mark;
}

QSize TimelineView::sizeHint() const
{
    return QSize(900, kRulerHeight + std::max(Cameras(), 2) * kRowHeight + kLegendHeight);
}

QSize TimelineView::minimumSizeHint() const
{
    return QSize(kNameWidth + 200, kRulerHeight + std::max(Cameras(), 1) * kRowHeight + kLegendHeight);
}

void TimelineView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Covers the whole widget, including the space below the legend that nothing else paints.
    painter.fillRect(rect(), palette().window());
    PaintRuler(painter);
    for (int row = 0; row < Cameras(); ++row)
        PaintRow(painter, row);
    PaintLegend(painter);
}

void TimelineView::PaintRuler(QPainter& painter) const
{
    const QRect plot = PlotRect();
    painter.fillRect(QRect(0, 0, width(), kRulerHeight), kRulerBackground);
    painter.setPen(kText);
    painter.drawText(QRect(6, 0, kNameWidth - 12, kRulerHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     m_day.toString(QStringLiteral("yyyy/MM/dd")));
    const QFontMetrics metrics(painter.font());
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    // The longest step stands if none is wide enough. With labels needing 72 pixels and 24 hours
    // on 750, two hours give 62.5 pixels and three give 93.75, so three hours are taken.
    int64_t step = kSteps[std::size(kSteps) - 1];
    for (const int64_t s : kSteps) {
        if (static_cast<double>(s) * plot.width() / m_span >= labelWidth) {
            step = s;
            break;
        }
    }
    const bool seconds = step < 60'000;
    // Ticks at whole steps of the local clock: counted from midnight.
    const int64_t first = m_dayStart + ((m_viewStart - m_dayStart + step - 1) / step) * step;
    // The end is included, so a whole day also gets the closing midnight at its right edge.
    for (int64_t t = first; t <= m_viewStart + m_span; t += step) {
        const int x = static_cast<int>(std::floor(XAtTime(t)));
        painter.drawLine(x, kRulerHeight - 6, x, kRulerHeight - 1);
        const QString label = QDateTime::fromMSecsSinceEpoch(t).time().toString(seconds ? QStringLiteral("HH:mm:ss")
                                                                                        : QStringLiteral("HH:mm"));
        const int w = metrics.horizontalAdvance(label);
        // Centres the label on its tick but keeps it inside the plot, so the first and last labels
        // are not cut off. The inner max keeps the clamp's bounds in order when the widget is very
        // narrow.
        const int left = std::clamp(x - w / 2, plot.left(), std::max(plot.left(), width() - w - 2));
        painter.drawText(QRect(left, 2, w + 2, kRulerHeight - 8), Qt::AlignLeft | Qt::AlignVCenter, label);
    }
}

void TimelineView::PaintRow(QPainter& painter, int row) const
{
    const Camera& camera = m_cameras[static_cast<size_t>(row)];
    const QRect plot = PlotRect();
    const QRect line(0, plot.top() + row * kRowHeight, width(), kRowHeight);
    const QColor background = RowBackground(row);
    painter.fillRect(QRect(0, line.top(), kNameWidth, kRowHeight), kNamesBackground);
    painter.fillRect(QRect(plot.left(), line.top(), plot.width(), kRowHeight), background);

    // The camera's name, and below it what keeps its marks from being shown.
    QString state;
    if (camera.row.FolderMissing())
        state = QString::fromUtf8(kTimelineFolderMissing);
    else if (!camera.row.Problem().empty())
        state = QString::fromUtf8(kTimelineLogUnreadable);
    else if (!camera.row.Complete())
        state = QString::fromUtf8(kTimelineReading);
    const QRect names(6, line.top(), kNameWidth - 12, kRowHeight);
    painter.setPen(kText);
    const QFontMetrics metrics(painter.font());
    painter.drawText(state.isEmpty() ? names : names.adjusted(0, 2, 0, -kRowHeight / 2), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(camera.name, Qt::ElideMiddle, names.width()));
    if (!state.isEmpty()) {
        painter.setPen(camera.row.FolderMissing() || !camera.row.Problem().empty() ? kProblemText : kText);
        painter.drawText(names.adjusted(0, kRowHeight / 2, 0, -2), Qt::AlignLeft | Qt::AlignVCenter, state);
    }

    const QRect band = RowBand(row);
    const int64_t viewEnd = m_viewStart + m_span;
    const double scale = static_cast<double>(plot.width()) / static_cast<double>(m_span);
    // Marks that fall on the same pixels are drawn as one run.
    bool open = false;
    int runLeft = 0, runRight = 0;
    MarkKind runKind = MarkKind::Motion;
    bool runMissing = false;
    // Paints the run collected so far, if there is one, and closes it.
    const auto flush = [&] {
        if (!open)
            return;
        const QRect r(runLeft, band.top(), runRight - runLeft, band.height());
        const QColor colour = MarkColour(runKind);
        if (runMissing) {
            // A clip that is gone: the kind's colour hatched over the row, framed.
            painter.fillRect(r, QBrush(colour, Qt::BDiagPattern));
            painter.setPen(colour);
            painter.setBrush(Qt::NoBrush);
            // Drawn one smaller each way because a one-pixel outline reaches one pixel beyond the
            // rectangle's width and height.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        } else {
            painter.fillRect(r, colour);
        }
        open = false;
    };
    for (const TimelineMark& m : camera.row.Near(m_viewStart, viewEnd)) {
        // Drops marks wholly outside the view; one that ends exactly at its start is kept.
        if (m.endMs < m_viewStart || m.startMs >= viewEnd)
            continue;
        const double x0 = plot.left() + (static_cast<double>(m.startMs - m_viewStart)) * scale;
        const double x1 = plot.left() + (static_cast<double>(m.endMs - m_viewStart)) * scale;
        // Both edges are cut to the plot, whose exclusive right edge is right() + 1. A mark from
        // 200.4 to 200.9 gives left 200 and right 201, widened to 202 below.
        int left = static_cast<int>(std::floor(std::max<double>(x0, plot.left())));
        int right = static_cast<int>(std::ceil(std::min<double>(x1, plot.right() + 1)));
        right = std::max(right, left + 2);   // an event of a moment is still seen
        // A mark joins only if kind and clip state match and it touches or overlaps the run: after
        // a run ending at 102, one starting at 102 joins and one at 103 starts anew. The run's
        // left edge stays as it was, which relies on marks coming in order of their start.
        if (open && m.kind == runKind && m.clipMissing == runMissing && left <= runRight) {
            runRight = std::max(runRight, right);
            continue;
        }
        flush();
        open = true;
        runLeft = left;
        runRight = right;
        runKind = m.kind;
        runMissing = m.clipMissing;
    }
    // The last run has no following mark to close it, so without this call it would not be
    // painted.
    flush();
}

void TimelineView::PaintLegend(QPainter& painter) const
{
    // With no cameras the empty plot's bottom lies one above its top, so the legend sits directly
    // under the ruler.
    const int top = PlotRect().bottom() + 1;
    const QFontMetrics metrics(painter.font());
    int x = kNameWidth;
    // Draws one swatch with its text and moves x past both, so the items line up in call order.
    const auto item = [&](const QBrush& brush, const QColor& frame, const QString& text) {
        const QRect swatch(x, top + 7, 18, 10);
        painter.fillRect(swatch, brush);
        painter.setPen(frame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        painter.setPen(kText);
        painter.drawText(QRect(x + 22, top, metrics.horizontalAdvance(text) + 4, kLegendHeight), Qt::AlignVCenter, text);
        x += 22 + metrics.horizontalAdvance(text) + 16;
    };
    // Relies on the kinds being numbered from 0 without gaps up to kMarkKinds - 1.
    for (int k = 0; k < kMarkKinds; ++k) {
        const QColor c = MarkColour(static_cast<MarkKind>(k));
        item(c, c, MarkKindText(static_cast<MarkKind>(k)));
    }
    // The hatching is shown once, in the motion colour, though rows hatch a mark of any kind whose
    // clip is missing.
    const QColor motion = MarkColour(MarkKind::Motion);
    item(QBrush(motion, Qt::BDiagPattern), motion, QString::fromUtf8(kTimelineClipMissingText));
}

void TimelineView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll is left unaccepted so that the parent can have it.
    if (delta == 0) {
        event->ignore();
        return;
    }
    // One notch: a quarter closer or farther.
    ZoomAt(static_cast<int>(event->position().x()), std::pow(0.8, delta / 120.0));
    event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressAt = event->position().toPoint();
    // The drag is measured from this start and not from the previous move, so rounding does not
    // add up and returning to the press point restores the view.
    m_pressStart = m_viewStart;
}

void TimelineView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        // Movement below 4 pixels still counts as a click. Once begun, a drag lasts until the
        // release even if the pointer comes back, and hovering is not updated meanwhile.
        if (!m_dragging && (at - m_pressAt).manhattanLength() >= 4)
            m_dragging = true;
        if (m_dragging) {
            const QRect plot = PlotRect();
            const double ms = static_cast<double>(at.x() - m_pressAt.x()) * m_span / plot.width();
            ShowRange(m_pressStart - static_cast<int64_t>(std::llround(ms)), m_span);
            return;
        }
    }
    int row = -1;
    const TimelineMark* mark = MarkAt(at, &row);
    // The mark is recognised by row and offset, since its address can change as marks are added.
    const bool same = mark ? (row == m_hoverRow && mark->offset == m_hoverOffset) : m_hoverRow < 0;
    m_hoverRow = mark ? row : -1;
    m_hoverOffset = mark ? mark->offset : 0;
    setCursor(mark ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Over a mark each move is reported, so the receiver can follow the pointer. Off the marks
    // only the first move is, with row -1 and null.
    if (m_hovered && (!same || mark))
        m_hovered(row, mark, event->globalPosition().toPoint());
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    // The release that ends a drag must not also click the mark beneath it.
    if (m_dragging) {
        m_dragging = false;
        return;
    }
    int row = -1;
    const QPoint at = event->position().toPoint();
    if (const TimelineMark* mark = MarkAt(at, &row); mark && m_clicked) {
        // The slack in MarkAt can find a mark beside the pointer, so the time is brought into it:
        // 10:00:40 on a mark ending at 10:00:05 becomes 10:00:05.
        const int64_t t = std::clamp(TimeAtX(at.x() + 0.5), mark->startMs, mark->endMs);
        // The copy stays valid even if the callback changes the row's marks.
        const TimelineMark copy = *mark;
        m_clicked(row, copy, t);
    }
}

void TimelineView::leaveEvent(QEvent*)
{
    // Reported only if a mark was hovered, so leaving from an empty spot is silent.
    if (m_hoverRow >= 0 && m_hovered)
        m_hovered(-1, nullptr, {});
    m_hoverRow = -1;
}
