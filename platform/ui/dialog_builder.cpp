/*
 * Builds a dialog's child widgets from a template measured in font-dependent units, and holds the
 * helpers that work on such a dialog afterwards. BuildDialog sets the font first, derives the base
 * units from it, then creates, places and links the controls in template order; that order also
 * decides the tab order and which edit field a spin button serves. A control's id becomes its
 * object name, which is how DialogControl finds it again. EnterEscapeFilter attaches itself to the
 * children that exist when it is made, so it has to be created after BuildDialog.
 */
#include "dialog_builder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <functional>

#include "app_icon.h"
#include "spin_button.h"

DialogBaseUnits BaseUnitsFor(const QFont& font)
{
    // As the dialog manager measures a font: the mean width of the Latin letters, rounded,
    // and the character cell height.
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits units;
    // The string has 52 letters, so dividing by 26 gives twice the mean width, and adding 1 before
    // halving rounds it: 364 pixels give 14 and then 7, 390 give 15 and then 8. The lower limit of
    // 1 keeps sizes from collapsing to zero.
    units.x = std::max(1, (alphabet / 26 + 1) / 2);
    units.y = std::max(1, metrics.height());
    return units;
}

namespace {

// Horizontal template units are quarters of u.x, vertical ones eighths of u.y. Multiplying before
// dividing keeps the precision: with u.x = 7, x = 10 gives 70 / 4 = 17, where 7 / 4 first would
// give 10.
QRect ToPixels(const DialogBaseUnits& u, int x, int y, int cx, int cy)
{
    return QRect(x * u.x / 4, y * u.y / 8, cx * u.x / 4, cy * u.y / 8);
}

QWidget* MakeControl(QDialog& dialog, const ControlTemplate& c)
{
    const QString text = QString::fromUtf8(c.text.c_str());
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* b = new QPushButton(text, &dialog);
        // In a QDialog, a push button is auto-default unless told otherwise and would take over
        // Enter when focused; switched off, the default stays with the DefPushButton.
        b->setAutoDefault(false);
        b->setDefault(c.kind == ControlKind::DefPushButton);
        return b;
    }
    case ControlKind::StaticText: {
        auto* l = new QLabel(text, &dialog);
        l->setAlignment((c.style & kRightAlign) ? Qt::AlignRight : (c.style & kCentered) ? Qt::AlignHCenter : Qt::AlignLeft);
        return l;
    }
    case ControlKind::Icon:   // the pixmap follows once the control's size is known
        return new QLabel(&dialog);
    case ControlKind::ComboBoxDropList:
        return new QComboBox(&dialog);
    case ControlKind::Edit: {
        auto* e = new QLineEdit(text, &dialog);
        if (c.style & kRightAlign)
            e->setAlignment(Qt::AlignRight);
        return e;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, &dialog);
    case ControlKind::RadioButton:
        return new QRadioButton(text, &dialog);
    case ControlKind::GroupBox:
        return new QGroupBox(text, &dialog);
    case ControlKind::Slider: {
        auto* s = new QSlider(Qt::Horizontal, &dialog);
        s->setTickPosition(QSlider::NoTicks);
        return s;
    }
    case ControlKind::Spin:
        return new SpinButton(&dialog, !(c.style & kNoThousands));
    }
    return new QWidget(&dialog);
}

}  // namespace

void BuildDialog(QDialog& dialog, const DialogTemplate& tmpl)
{
    QFont font(QString::fromUtf8(tmpl.fontFace.c_str()));
    font.setPointSize(tmpl.fontPointSize);
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromUtf8(tmpl.caption.c_str()));
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
    const DialogBaseUnits units = BaseUnitsFor(font);

    QWidget* previous = nullptr;
    QWidget* lastMade = nullptr;
    int right = 0;   // the right edge of the widest control, in pixels
    for (const ControlTemplate& c : tmpl.controls) {
        QWidget* w = MakeControl(dialog, c);
        w->setFont(font);
        if (c.id != kNoId)
            w->setObjectName(QString::number(c.id));
        QRect r = ToPixels(units, c.x, c.y, c.cx, c.cy);
        if (c.kind == ControlKind::ComboBoxDropList)   // the template height is that of the open list
            r.setHeight(std::max(w->sizeHint().height(), units.y + 8));
        if (c.kind == ControlKind::CheckBox || c.kind == ControlKind::RadioButton)   // their text is never cut
            r.setWidth(std::max(r.width(), w->sizeHint().width()));
        if (c.kind == ControlKind::StaticText && !(c.style & (kRightAlign | kCentered)))   // nor a left-aligned text's
            r.setWidth(std::max(r.width(), w->sizeHint().width()));
        w->setGeometry(r);
        if (c.kind == ControlKind::Icon) {
            const int side = std::min(r.width(), r.height());
            static_cast<QLabel*>(w)->setPixmap(AppIcon().pixmap(side, side));
        }
        // QRect::right() is x + width - 1, hence the 1 to get the edge just past the control.
        right = std::max(right, r.right() + 1);
        // When the control before it is not a line edit, or there is none, the cast yields null
        // and SetBuddy receives that.
        if (auto* spin = qobject_cast<SpinButton*>(w))   // the field just before is its partner
            spin->SetBuddy(qobject_cast<QLineEdit*>(lastMade));
        lastMade = w;
        w->setEnabled(!(c.style & kDisabled));
        const bool focusable = c.kind != ControlKind::StaticText && c.kind != ControlKind::Icon && c.kind != ControlKind::GroupBox;
        // Without kTabStop a control still takes the focus by a click, but Tab passes over it.
        w->setFocusPolicy(focusable ? ((c.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus) : Qt::NoFocus);
        if (focusable) {
            if (previous)
                QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    // A control grown to its text widens the dialog with it, by the template's own margin.
    const int width = tmpl.cx * units.x / 4;
    // The margin is the smallest gap the template leaves to the right of a control, never below 0.
    // With units.x = 7, a dialog 200 wide is 350 pixels; if its rightmost control ends at 190, the
    // margin is 70 / 4 = 17, and a control grown to pixel 345 widens the dialog to 362.
    int margin = width;
    for (const ControlTemplate& c : tmpl.controls)
        margin = std::min(margin, std::max(0, (tmpl.cx - c.x - c.cx) * units.x / 4));
    dialog.setFixedSize(std::max(width, right + margin), tmpl.cy * units.y / 8);
}

// init runs at each opening, before the dialog appears; a call while it is visible only brings it
// to the front, so what the user has entered there is not reset.
void ShowModelessOnce(QDialog& dialog, QWidget* parent, const std::function<void()>& init)
{
    if (!dialog.isVisible()) {
        // The flags are passed along because setParent with a parent alone would clear the window
        // flags and embed the dialog in its parent.
        if (dialog.parentWidget() != parent)
            dialog.setParent(parent, dialog.windowFlags());
        init();
        dialog.show();
    }
    dialog.raise();
    dialog.activateWindow();
}

// Null when no control has the id. The search stays with direct children, so an equal id inside a
// nested dialog does not match.
QWidget* DialogControl(const QWidget& dialog, int id)
{
    return dialog.findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

namespace {
std::function<void()>& BeepReplacement()
{
    static std::function<void()> beep;
    return beep;
}
}  // namespace

// An empty function brings back the application's own beep, since DefaultBeep tests the stored one
// before calling it.
void SetDefaultBeep(std::function<void()> beep) { BeepReplacement() = std::move(beep); }

void DefaultBeep()
{
    if (BeepReplacement())
        BeepReplacement()();
    else
        QApplication::beep();
}

// The dialog is the filter's parent and deletes it. Children added later are not filtered.
EnterEscapeFilter::EnterEscapeFilter(QDialog& dialog, bool beep) : QObject(&dialog), m_dialog(dialog), m_beep(beep)
{
    dialog.installEventFilter(this);
    for (QWidget* child : dialog.findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool EnterEscapeFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends ShortcutOverride ahead of the key press to ask whether the widget wants the key;
    // accepting it keeps a shortcut from taking it. Both events are swallowed, so the dialog
    // neither accepts nor rejects, while the beep is tied to KeyPress to sound once per press.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            if (m_beep && key != Qt::Key_Escape && event->type() == QEvent::KeyPress)
                DefaultBeep();
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
