/*
 * Runs the camera still dialog: each press of the capture button builds a path from the folder
 * box, writes the current frame and tells the result. The frame lock covers both the check of the
 * frame and the write. Boxes and notices wait until it is released, so that nobody waiting for the
 * lock depends on the user closing a message. Closing the dialog only hides it, and the next
 * opening fills it anew.
 */
#include "still_capture_dlg.h"

#include <QFileDialog>

#include "dialog_builder.h"
#include "message_box.h"
#include "program_places.h"
#include "resource_ids.h"
#include "snapshot_files.h"

// The controls are looked up by id, so BuildDialog has to run first. Only a pointer to app is
// kept, so app must outlive the dialog.
CStillCaptureDlg::CStillCaptureDlg(DetectionRecord& app, SyncLock* frameLock)
    : m_pApp(&app), m_frameLock(frameLock)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_STILL_CAPTURE));
    m_editFolder = DialogItem<QLineEdit>(*this, ids::IDC_STILL_FOLDER);
    m_stStatus = DialogItem<QLabel>(*this, ids::IDC_STILL_STATUS);
    new EnterEscapeFilter(*this, /*beep=*/true);
    connect(DialogItem<QPushButton>(*this, ids::IDC_STILL_BROWSE), &QPushButton::clicked, this,
            [this] { OnBrowseFolder(); });
    connect(DialogItem<QPushButton>(*this, ids::IDC_STILL_CAPTURE), &QPushButton::clicked, this,
            [this] { OnCaptureStill(); });
    connect(DialogItem<QPushButton>(*this, ids::IDC_RECORDING_CANCEL), &QPushButton::clicked, this,
            [this] { OnCloseDialog(); });
}

void CStillCaptureDlg::OnCameraStill(QWidget* parent)
{
    ShowModelessOnce(*this, parent, [this] { OnInitDialog(); });
}

void CStillCaptureDlg::OnInitDialog()
{
    m_editFolder->setText(QString::fromStdString(DefaultStillFolder()));
    ShowStatus({});
}

void CStillCaptureDlg::ShowStatus(const QString& text)
{
    if (!m_stStatus)
        return;
    m_stStatus->setText(text);
    m_stStatus->setToolTip(text);   // a long path is cut in the line
}

void CStillCaptureDlg::OnBrowseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("画像を保存するフォルダを選択"), QStringLiteral("/"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // A cancelled picker returns an empty text, and the box keeps its folder.
    if (!folder.isEmpty())
        m_editFolder->setText(folder);
}

std::wstring CStillCaptureDlg::OnCaptureStill()
{
    const std::wstring folder = m_editFolder->text().toStdWString();
    MakeDefaultFolder(m_editFolder->text().toStdString());
    // With "/data/" as files folder, "cam" in the box gives "/data/cam/" plus the name, an empty
    // box gives "/data/" plus the name, and "/stills" is used as it stands.
    const std::wstring path = ResolveAgainstFolder(m_filesFolder, JoinFolderAndName(folder, MakeTimestampName(L".bmp")));
    // Remembers whether the wait succeeded, so that Release is called only for a lock really held.
    const bool locked = m_frameLock && m_frameLock->Wait(INFINITE);
    const CDibImage& frame = m_pApp->m_imgFrame;
    int written = 0;
    // SaveBmp returns 0 without a report when headers or pixels are absent, and would write a file
    // without rows for a size of 0, so both cases are told here.
    if (!frame.m_pInfoHeader || !frame.m_pBits || frame.Width() <= 0 || frame.Height() <= 0) {
        if (locked)
            m_frameLock->Release();
        ShowMessage(this, QString::fromUtf8(kNoCameraPictureText));
        return {};
    }
    std::string failure;   // shown after the lock is given back
    // SaveBmp calls back while the lock is held, so the callback only stores the text.
    written = SaveBmp(frame, Utf8Path(path), [&](const std::string& text) { failure = text; });
    if (locked)
        m_frameLock->Release();
    const QString shownPath = QString::fromStdWString(path);
    if (written) {
        ShowStatus(QString::fromUtf8(kStillSavedStatus) + shownPath);
        if (m_notices)
            m_notices->Clear(kCameraStillCondition);
        return path;
    }
    ShowStatus(QString::fromUtf8(kStillNotSavedStatus) + shownPath);
    if (!failure.empty()) {
        const QString text = QString::fromStdString(failure);
        // The folder is reported, not the file: the name changes with the time, so by file every
        // failure would count as a new one.
        if (m_notices)
            m_notices->Report(kCameraStillCondition, Utf8Path(ResolveAgainstFolder(m_filesFolder, folder)), text,
                              QString::fromUtf8(kCameraStillFailedLine), ConditionNotices::Lasting::UntilCleared,
                              MessageIcon::None);
        else
            ShowMessage(this, text, {}, MessageIcon::None);
    }
    return {};
}

void CStillCaptureDlg::OnCloseDialog()
{
    hide();
}
