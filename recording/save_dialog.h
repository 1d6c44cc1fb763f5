// The save-as file dialog of the recording commands.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

// Shows a modal save-as dialog owned by parent, opening in the current directory: the name
// filters (the first one chosen), defaultSuffix added to a name typed without one, initialName
// in the name field, and a confirmation before an existing file is replaced. Returns the full
// path chosen, or an empty text when the user cancels. After a choice the process's current
// directory is the chosen file's folder (later relative names resolve there).
QString AskSaveFileName(QWidget* parent, const QString& defaultSuffix, const QString& initialName,
                        const QStringList& filters);
