/*
 * Builds the about box from its dialog template and lets the default OK button end it through
 * accept.
 */
#include "about_dlg.h"

#include <QPushButton>

#include "dialog_builder.h"
#include "resource_ids.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_ABOUTBOX));
    // OK, Enter and Escape close it.
    auto* ok = DialogItem<QPushButton>(*this, ids::IDOK);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
