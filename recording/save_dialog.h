// The save-as file dialog of the recording commands.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

// Shows a modal save-as dialog owned by parent, opening in the folder of the last file chosen
// in one of them (at first the process's current folder): the name filters (the first one
// chosen), defaultSuffix added to a name typed without one, initialName in the name field, and
// a confirmation before an existing file is replaced. Returns the full path chosen, or an empty
// text when the user cancels. The process's current folder is never changed, so relative
// names elsewhere never depend on the last dialog.
QString AskSaveFileName(QWidget* parent, const QString& defaultSuffix, const QString& initialName,
                        const QStringList& filters);
