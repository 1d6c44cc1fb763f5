#include "video_capture_dlg.h"

#include "dialog_builder.h"
#include "resource_ids.h"
#include "save_dialog.h"
#include "sequence_start.h"

CVideoCaptureDlg::CVideoCaptureDlg()
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_VIDEO_CAPTURE));
    m_btnStop = DialogItem<QPushButton>(*this, ids::IDC_VIDEO_STOP);
    m_btnRecord = DialogItem<QPushButton>(*this, ids::IDC_VIDEO_RECORD);
    m_btnCancel = DialogItem<QPushButton>(*this, ids::IDC_RECORDING_CANCEL);
    m_editFile = DialogItem<QLineEdit>(*this, ids::IDC_VIDEO_FILE);
    new EnterEscapeFilter(*this, /*beep=*/true);
    connect(m_btnRecord, &QPushButton::clicked, this, [this] { OnRecord(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCloseDialog(); });
    connect(DialogItem<QPushButton>(*this, ids::IDC_VIDEO_BROWSE), &QPushButton::clicked, this,
            [this] { OnBrowseFile(); });
}

void CVideoCaptureDlg::OnCameraVideo(QWidget* parent, const CapHandle& window)
{
    SetCaptureWindow(window);
    ShowModelessOnce(*this, parent, [this] { OnInitDialog(); });
}

void CVideoCaptureDlg::OnInitDialog()
{
    m_editFile->setText(QStringLiteral("capture.avi"));
    SetButtons(false);
}

void CVideoCaptureDlg::SetButtons(bool recording)
{
    m_btnRecord->setEnabled(!recording);
    m_btnStop->setEnabled(recording);
    m_btnCancel->setEnabled(!recording);
}

void CVideoCaptureDlg::OnRecord()
{
    std::wstring file = m_editFile->text().toStdWString();
    if (file.size() > static_cast<size_t>(kMaxFileChars))
        file.resize(kMaxFileChars);
    SetButtons(true);

    StartSequenceRecording(m_hWndCap, file, kManualSequence);
}

void CVideoCaptureDlg::OnStop()
{
    SetButtons(false);
    if (IsWindow(m_hWndCap))
        m_hWndCap.Stop();
}

void CVideoCaptureDlg::OnBrowseFile()
{
    const QString path = AskSaveFileName(this, QStringLiteral("avi"), {},
                                         {QStringLiteral("動画(*.avi)"), QStringLiteral("全て(*.*)")});
    if (!path.isEmpty())
        m_editFile->setText(path);
}

void CVideoCaptureDlg::OnCloseDialog()
{
    hide();
}
