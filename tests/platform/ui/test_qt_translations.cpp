// Qt's own dialogs speak Japanese once the program has loaded Qt's translations: the buttons
// and labels of a real save-as dialog are read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "qt_translations.h"

namespace {

// Searches all descendants, but only buttons held by a QDialogButtonBox count, so the dialog's
// navigation tool buttons stay out of the list.
QStringList ButtonTexts(const QFileDialog& dialog)
{
    QStringList texts;
    for (const QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>())
        for (const QAbstractButton* button : box->buttons())
            texts << button->text();
    return texts;
}

QStringList LabelTexts(const QFileDialog& dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

}  // namespace

TEST(QtJapaneseTranslations, SaveAsDialogShowsJapaneseButtonsAndLabels)
{
    // Comes before the dialog is built, so that its texts are looked up with the translations
    // already in place; a failed load ends the test here.
    ASSERT_TRUE(InstallQtJapaneseTranslations(*QCoreApplication::instance()))
        << "qtbase_ja is missing: scripts/setup-debian.sh installs qt6-translations-l10n";

    QFileDialog dialog;
    // A native dialog would leave no Qt child widgets whose texts could be read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // In save mode the accept button reads as Save instead of Open, which the 保存 check below
    // relies on.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const QStringList buttons = ButtonTexts(dialog);
    // filter() matches substrings, so a label with a mnemonic, such as "キャンセル(&C)", still counts.
    EXPECT_TRUE(buttons.filter(QStringLiteral("キャンセル")).size() == 1) << buttons.join('|').toStdString();
    EXPECT_TRUE(buttons.filter(QStringLiteral("保存")).size() == 1) << buttons.join('|').toStdString();
    EXPECT_TRUE(buttons.filter(QStringLiteral("Cancel")).isEmpty());
    // "Look in:" and "File name:" of the English dialog.
    const QStringList labels = LabelTexts(dialog);
    EXPECT_TRUE(labels.filter(QStringLiteral("Look in")).isEmpty()) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.filter(QStringLiteral("File name")).isEmpty()) << labels.join('|').toStdString();
    // The two checks above would also pass on an empty list; this one needs a Japanese label to be
    // found.
    EXPECT_FALSE(labels.filter(QStringLiteral("ファイル")).isEmpty()) << labels.join('|').toStdString();
}
