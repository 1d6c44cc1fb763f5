// Turns a dialog template into Qt widgets placed by dialog units, each control findable by its id.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "dialog_template.h"

// Pixels per 4 horizontal and per 8 vertical dialog units for a dialog font.
struct DialogBaseUnits {
    int x = 6;
    int y = 12;
};
DialogBaseUnits BaseUnitsFor(const QFont& font);

// Builds the template's controls as children of dialog, sizes the dialog and sets its caption
// and font. Controls get their id as object name.
void BuildDialog(QDialog& dialog, const DialogTemplate& tmpl);

// Shows a modeless dialog owned by parent, initialising it with init first; one already shown
// is only brought to the front, so a command never opens a second window.
void ShowModelessOnce(QDialog& dialog, QWidget* parent, const std::function<void()>& init);

// The control of a dialog with the given id, or null.
QWidget* DialogControl(const QWidget& dialog, int id);
template <class T>
T* DialogItem(const QWidget& dialog, int id)
{
    return qobject_cast<T*>(DialogControl(dialog, id));
}

// The platform's default beep.
void DefaultBeep();
// For tests: DefaultBeep calls beep instead of sounding; an empty function restores the sound.
void SetDefaultBeep(std::function<void()> beep);

// Eats key presses of Enter and Escape addressed to a dialog or any of its controls, so neither
// closes it; with beep, Enter sounds the default beep (Escape stays silent).
class EnterEscapeFilter : public QObject {
public:
    EnterEscapeFilter(QDialog& dialog, bool beep);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog& m_dialog;
    bool m_beep;
};
