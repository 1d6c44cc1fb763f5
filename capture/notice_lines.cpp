/*
 * Draws each notice on its own row, leaving the painter's font and pen as they were.
 */
#include "notice_lines.h"

#include <QFontMetrics>
#include <QPainter>

#include "drawing_resources.h"
#include "memory_surface.h"

void DrawNoticeLines(QPainter& painter, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    const QFont font = MakeCellFont(DrawingResources{}.largeFont);
    const QFontMetrics metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(kNoticeLineColor);
    int top = kNoticeLinesTop;
    for (const QString& line : lines) {
        // drawText takes the baseline, so adding the ascent makes top the row's upper edge: 20,
        // 36, 52.
        painter.drawText(kNoticeLinesLeft, top + metrics.ascent(), line);
        top += kNoticeLineStep;
    }
    painter.restore();
}
