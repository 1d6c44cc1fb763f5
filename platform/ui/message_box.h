// The program's message boxes: one OK button, caption "Suvane" unless another is given.
#pragma once

#include <QString>
#include <QWidget>

class QMessageBox;

enum class MessageIcon { Exclamation, None };

// Shows text modally; returns when the user has pressed OK.
void ShowMessage(QWidget* owner, const QString& text, const QString& caption = {},
                 MessageIcon icon = MessageIcon::Exclamation);

// Shows text in a box that does not block: the call returns at once, the box closes itself
// (and is deleted) when the user presses OK. Null when a recorder took the text (see below).
QMessageBox* OpenMessage(QWidget* owner, const QString& text, const QString& caption = {},
                         MessageIcon icon = MessageIcon::Exclamation);

// For tests: instead of showing a box, record the texts (each box then returns at once).
void SetMessageBoxRecorder(QStringList* recorder);
