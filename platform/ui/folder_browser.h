// The folder browser: lets the user pick a folder of the file system.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// Shows a folder chooser owned by owner, with the given title, starting at the root of the file
// system and offering folders only. The chosen folder's path, or an empty text when the user
// cancels.
QString BrowseForFolder(QWidget* owner, const QString& title);

// For tests: answers every BrowseForFolder with browser instead of showing a chooser; an empty
// function restores the real one.
using FolderBrowser = std::function<QString(QWidget* owner, const QString& title)>;
void SetFolderBrowser(FolderBrowser browser);
