/*
 * Asks the user for a file to save to and hands back its absolute path. The folder of the accepted
 * file is kept in one static shared by all callers, without a lock, so calls belong on a single
 * thread. A cancel leaves that folder as it was.
 */
#include "save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
// The folder of the last file chosen; user-interface thread.
QString& LastChosenFolder()
{
    static QString folder;
    return folder;
}
}  // namespace

QString AskSaveFileName(QWidget* parent, const QString& defaultSuffix, const QString& initialName,
                        const QStringList& filters)
{
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);   // the same dialog on every desktop
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(LastChosenFolder().isEmpty() ? QDir::currentPath() : LastChosenFolder());
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!initialName.isEmpty())
        dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    // Stored only after an accepted choice: picking /a/b/c.bmp makes the next dialog open in /a/b.
    LastChosenFolder() = QFileInfo(path).absolutePath();
    return path;
}
