// Qt's own texts in Japanese: the standard dialogs (file dialogs, message boxes) and their
// buttons speak the program's language.
#pragma once

class QCoreApplication;

// Loads Qt's Japanese translations (qtbase_ja from Qt's translations folder, Debian package
// qt6-translations-l10n) into app. False when they are not installed: Qt's texts stay English.
bool InstallQtJapaneseTranslations(QCoreApplication& app);
