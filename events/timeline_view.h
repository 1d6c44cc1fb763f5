// The timeline itself: one row per camera across one day, every event a mark from its start to
// its end in the colour of its kind (a clip that is gone hatched), the hours along the top.
// The wheel zooms about the pointer from the whole day to one minute, dragging pans, hovering a
// mark and clicking it are told to the window. Painting walks only the marks of the time shown,
// found by binary search in each row's marks, and joins those that fall on the same pixels.
#pragma once

#include <QColor>
#include <QDate>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "timeline_marks.h"

QColor MarkColour(MarkKind kind);
// The background of a row where it has no mark (rows alternate).
QColor RowBackground(int row);

class TimelineView : public QWidget {
public:
    static constexpr int kNameWidth = 150;     // the cameras' names on the left
    static constexpr int kRulerHeight = 28;    // the hours on top
    static constexpr int kRowHeight = 40;
    static constexpr int kMarkInset = 6;       // between a row's edge and its marks
    static constexpr int kLegendHeight = 24;
    static constexpr int64_t kMinSpanMs = 60'000;

    struct Camera {
        QString name;
        QString folder;
        TimelineRow row;
    };

    explicit TimelineView(QWidget* parent = nullptr);

    // The cameras, in row order; their marks start empty.
    void SetCameras(const std::vector<std::pair<QString, QString>>& namesAndFolders);
    int Cameras() const { return static_cast<int>(m_cameras.size()); }
    Camera& CameraAt(int row) { return m_cameras[static_cast<size_t>(row)]; }
    const Camera& CameraAt(int row) const { return m_cameras[static_cast<size_t>(row)]; }
    // Takes what a camera's loader found and paints it.
    void Apply(int row, TimelineBatch batch);

    // The day shown (local time), keeping the span and the time of day shown where it can.
    void SetDay(QDate day);
    QDate Day() const { return m_day; }
    int64_t DayStartMs() const { return m_dayStart; }
    int64_t DayEndMs() const { return m_dayEnd; }
    // The time shown: [ViewStartMs, ViewStartMs + SpanMs), within the day.
    int64_t ViewStartMs() const { return m_viewStart; }
    int64_t SpanMs() const { return m_span; }
    // Shows spanMs (from one minute to the whole day) with anchorMs staying where it is drawn.
    void SetSpan(int64_t spanMs, int64_t anchorMs);
    // Shows [startMs, startMs + spanMs), moved into the day.
    void ShowRange(int64_t startMs, int64_t spanMs);
    // Zooms by factor (below 1: closer) about the time under x.
    void ZoomAt(int x, double factor);
    // Moves the time shown by dx pixels (positive: earlier times come in from the left).
    void PanBy(int dx);

    // Where the marks are drawn; its left edge is the view's start, its right edge its end.
    QRect PlotRect() const;
    // The band of a camera's row in which its marks are drawn.
    QRect RowBand(int row) const;
    int64_t TimeAtX(double x) const;
    double XAtTime(int64_t ms) const;
    // The mark under a point; null when none.
    const TimelineMark* MarkAt(QPoint point, int* row) const;

    void SetViewChanged(std::function<void()> f) { m_viewChanged = std::move(f); }
    // A mark hovered (null: none any more), at the global position.
    void SetHovered(std::function<void(int row, const TimelineMark* mark, QPoint global)> f) { m_hovered = std::move(f); }
    // A mark clicked at atMs (within the mark).
    void SetClicked(std::function<void(int row, const TimelineMark& mark, int64_t atMs)> f) { m_clicked = std::move(f); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PaintRuler(QPainter& painter) const;
    void PaintRow(QPainter& painter, int row) const;
    void PaintLegend(QPainter& painter) const;
    void Changed();

    std::vector<Camera> m_cameras;
    QDate m_day;
    int64_t m_dayStart = 0;
    int64_t m_dayEnd = 0;
    int64_t m_viewStart = 0;
    int64_t m_span = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressAt;
    int64_t m_pressStart = 0;
    int m_hoverRow = -1;            // the mark hovered: its row and line (marks move as they come)
    uint64_t m_hoverOffset = 0;
    std::function<void()> m_viewChanged;
    std::function<void(int, const TimelineMark*, QPoint)> m_hovered;
    std::function<void(int, const TimelineMark&, int64_t)> m_clicked;
};

// The kinds' names in the legend and the hover.
QString MarkKindText(MarkKind kind);
inline constexpr const char* kTimelineClipMissingText = "クリップなし";
inline constexpr const char* kTimelineFolderMissing = "フォルダがありません";
inline constexpr const char* kTimelineLogUnreadable = "記録を読めません";
inline constexpr const char* kTimelineReading = "読み込み中";
