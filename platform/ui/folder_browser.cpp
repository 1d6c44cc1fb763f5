/*
 * Lets a settable function answer folder requests, falling back to Qt's directory dialog while
 * none is set.
 */
#include "folder_browser.h"

#include <QDir>
#include <QFileDialog>

namespace {
FolderBrowser& Replacement()
{
    // Built on first use, so initialisation order cannot matter.
    static FolderBrowser browser;
    return browser;
}
}  // namespace

void SetFolderBrowser(FolderBrowser browser) { Replacement() = std::move(browser); }

QString BrowseForFolder(QWidget* owner, const QString& title)
{
    if (Replacement())
        return Replacement()(owner, title);
    return QFileDialog::getExistingDirectory(owner, title, QDir::rootPath(), QFileDialog::ShowDirsOnly);
}
