// The lines of the conditions that last (a folder that cannot be written, ...), drawn over the
// window's picture below the time stamp, in the picture's own font.
#pragma once

#include <QColor>
#include <QStringList>

class QPainter;

// Red, unlike every other text and frame of the picture.
inline const QColor kNoticeLineColor(255, 48, 48);
// Where the first line stands (below the time stamp) and how far apart the lines are.
inline constexpr int kNoticeLinesLeft = 5;
inline constexpr int kNoticeLinesTop = 20;
inline constexpr int kNoticeLineStep = 16;

void DrawNoticeLines(QPainter& painter, const QStringList& lines);
