// Checks of a built dialog's geometry, as a user sees it: no control crosses the frame or the
// title of the group box it stands in, and every spin's field shows its widest value whole.
#pragma once

#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>

#include <string>
#include <vector>

#include "spin_button.h"

namespace dialog_geometry {

inline std::string Describe(const QWidget* w)
{
    QString what = QString::fromLatin1(w->metaObject()->className());
    if (auto* field = qobject_cast<const QLineEdit*>(w))
        what += QStringLiteral(" \"%1\"").arg(field->text());
    else if (w->property("text").isValid())
        what += QStringLiteral(" \"%1\"").arg(w->property("text").toString());
    const QRect r = w->geometry();
    return QStringLiteral("%1 at %2,%3 %4x%5").arg(what).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// The room a group box leaves for its controls (below its title, inside its frame), in the
// coordinates of its parent.
inline QRect GroupContents(const QGroupBox& box)
{
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box.alignment();
    option.subControls = QStyle::SC_GroupBoxFrame;
    if (!box.title().isEmpty())
        option.subControls |= QStyle::SC_GroupBoxLabel;
    const QRect inside = box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, &box);
    return inside.translated(box.pos());
}

// Every control of the dialog whose middle lies in a group box but which reaches out of the
// room that box leaves for its controls.
inline std::vector<std::string> ControlsCrossingGroupBorders(const QDialog& dialog)
{
    std::vector<std::string> found;
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children) {
        const auto* box = qobject_cast<const QGroupBox*>(child);
        if (!box)
            continue;
        const QRect room = GroupContents(*box);
        for (const QWidget* w : children) {
            if (w == box || qobject_cast<const QGroupBox*>(w) || !box->geometry().contains(w->geometry().center()))
                continue;
            if (!room.contains(w->geometry()))
                found.push_back(Describe(w) + " crosses the border of group \"" + box->title().toStdString() + "\"");
        }
    }
    return found;
}

// Every spin whose field cannot show the widest value of its range whole.
inline std::vector<std::string> SpinFieldsTooNarrow(const QDialog& dialog)
{
    std::vector<std::string> found;
    for (const SpinButton* spin : dialog.findChildren<SpinButton*>()) {
        const QLineEdit* field = spin->Buddy();
        if (!field)
            continue;
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
        // QLineEdit keeps a margin of 2 pixels each side inside its contents.
        const int room = contents.width() - field->textMargins().left() - field->textMargins().right() - 4;
        for (const int value : {spin->Minimum(), spin->Maximum()}) {
            const QString text = spin->FormatValue(value);
            const int needed = field->fontMetrics().horizontalAdvance(text);
            if (needed > room)
                found.push_back(Describe(field) + ": \"" + text.toStdString() + "\" needs " + std::to_string(needed) +
                                " pixels, the field has " + std::to_string(room));
        }
    }
    return found;
}

}  // namespace dialog_geometry
