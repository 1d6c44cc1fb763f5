// The program's message boxes: one OK button, caption "Suvane" unless another is given.
#pragma once

#include <QString>
#include <QWidget>

enum class MessageIcon { Exclamation, None };

// Shows text modally; returns when the user has pressed OK.
void ShowMessage(QWidget* owner, const QString& text, const QString& caption = {},
                 MessageIcon icon = MessageIcon::Exclamation);

// For tests: instead of showing a box, record the texts (each box then returns at once).
void SetMessageBoxRecorder(QStringList* recorder);
