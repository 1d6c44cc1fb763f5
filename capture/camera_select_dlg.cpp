/*
 * Fills a modal dialog with a list of cameras and hands back the position picked and the state of
 * a check box. The caller sets the counts and names first, since the texts and the list are built
 * from them once, at the first show; DoModal then blocks until the dialog closes. The choice is
 * stored only when OK is pressed, so a cancel leaves the earlier values standing.
 */
#include "camera_select_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "dialog_builder.h"
#include "resource_ids.h"

CCameraSelectDlg::CCameraSelectDlg(QWidget* parent) : QDialog(parent)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_CAMERA_SELECT));
    m_cbCameras = DialogItem<QComboBox>(*this, ids::IDC_CAMERA_LIST);
    m_stFound = DialogItem<QLabel>(*this, ids::IDC_CAMERA_FOUND);
    connect(DialogItem<QPushButton>(*this, ids::IDC_CAMERA_OK), &QPushButton::clicked, this, &CCameraSelectDlg::OnOK);
    connect(DialogItem<QPushButton>(*this, ids::IDC_CAMERA_CANCEL), &QPushButton::clicked, this, &QDialog::reject);
    new EnterEscapeFilter(*this, false);
}

// The upper bound keeps the loop in OnInitDialog inside m_strCameraNames, which has kMaxListed
// entries: a count of 80 becomes 74.
void CCameraSelectDlg::SetCameraCount(int count) { m_nCameraCount = std::clamp(count, 0, kMaxListed); }

void CCameraSelectDlg::SetSourceCount(int count) { m_nSourceCount = std::max(count, 0); }

void CCameraSelectDlg::SetCameraName(int position, const QString& name)
{
    if (position >= 0 && position < static_cast<int>(m_strCameraNames.size()))
        m_strCameraNames[static_cast<size_t>(position)] = name;
}

void CCameraSelectDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CCameraSelectDlg::OnInitDialog()
{
    // The source count has no upper bound of its own; cut here, it can't make the difference below
    // negative. 5 cameras with 2 sources read as 3 found and 2 registered.
    const int sources = std::min(m_nSourceCount, m_nCameraCount);
    m_stFound->setText(sources == 0 ? QStringLiteral("%1 台のカメラが見つかりました。").arg(m_nCameraCount)
                                    : QStringLiteral("%1 台のカメラと登録済みの映像 %2 件があります。")
                                          .arg(m_nCameraCount - sources)
                                          .arg(sources));
    // Appended in slot order: the list keeps the order the cameras were found in.
    m_cbCameras->clear();
    for (int k = 0; k < m_nCameraCount; ++k)
        m_cbCameras->addItem(m_strCameraNames[static_cast<size_t>(k)]);
    m_cbCameras->setCurrentIndex(m_nCameraCount > 0 ? 0 : -1);
    DialogControl(*this, ids::IDC_CAMERA_OK)->setFocus();
}

void CCameraSelectDlg::OnOK()
{
    // -1 when the list is empty.
    m_nSelected = m_cbCameras->currentIndex();
    m_bRemember = DialogItem<QCheckBox>(*this, ids::IDC_CAMERA_REMEMBER)->isChecked();
    accept();
}

int CCameraSelectDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }
