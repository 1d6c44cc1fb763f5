/*
 * Runs the dialog that starts and stops a recording by hand on the capture window. m_bStarted says
 * that this dialog began a recording, DriverRecords whether the window still captures; the first
 * without the second means that the recording ended by itself. A 200 ms timer looks for that, and
 * a stop, the timer and a format change all finish through RecordingOver. FormatChangeBegins and
 * FormatChangeEnded must come as a pair, since the timer's check is off between them.
 */
#include "video_capture_dlg.h"

#include "dialog_builder.h"
#include "message_box.h"
#include "snapshot_files.h"
#include "module_path.h"
#include "program_places.h"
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
    m_stStatus = DialogItem<QLabel>(*this, ids::IDC_VIDEO_STATUS);
    m_watch.setInterval(200);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        // A capture missing during a format change is not yet taken as its end; FormatChangeEnded
        // judges that afterwards, with its own status and message.
        if (m_bStarted && !m_bFormatChanging && !DriverRecords())
            RecordingOver(kVideoEndedStatus);
    });
    new EnterEscapeFilter(*this, /*beep=*/true);
    connect(m_btnRecord, &QPushButton::clicked, this, [this] { OnRecord(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCloseDialog(); });
    connect(DialogItem<QPushButton>(*this, ids::IDC_VIDEO_BROWSE), &QPushButton::clicked, this,
            [this] { OnBrowseFile(); });
}

void CVideoCaptureDlg::OnCameraVideo(QWidget* parent, const CapHandle& window)
{
    // Set before the dialog opens, because OnInitDialog asks the window whether a recording still
    // runs.
    SetCaptureWindow(window);
    ShowModelessOnce(*this, parent, [this] { OnInitDialog(); });
}

void CVideoCaptureDlg::OnInitDialog()
{
    if (IsRecording()) {
        // Closed with its close box while recording: the recording still runs.
        m_editFile->setText(m_recordingName);
        SetButtons(true);
        ShowStatus(QString::fromUtf8(kVideoRecordingStatus) + QString::fromStdWString(m_recordingPath));
        return;
    }
    m_editFile->setText(QString::fromStdString(DefaultVideoFile()));
    SetButtons(false);
    ShowStatus({});
}

void CVideoCaptureDlg::SetButtons(bool recording)
{
    m_btnRecord->setEnabled(!recording);
    m_btnStop->setEnabled(recording);
    m_btnCancel->setEnabled(!recording);
}

void CVideoCaptureDlg::ShowStatus(const QString& text)
{
    if (!m_stStatus)
        return;
    m_stStatus->setText(text);
    m_stStatus->setToolTip(text);   // a long path is cut in the line
}

// Asked of the window each time, not remembered, so an end this dialog did not cause is seen. A
// handle without a window counts as not recording.
bool CVideoCaptureDlg::DriverRecords() const
{
    const CaptureWindow* window = m_hWndCap.Window();
    return window && window->IsCapturing();
}

// A capture started elsewhere on the same window does not count, as m_bStarted is set in OnRecord
// alone.
bool CVideoCaptureDlg::IsRecording() const { return m_bStarted && DriverRecords(); }

void CVideoCaptureDlg::OnRecord()
{
    std::wstring file = m_editFile->text().toStdWString();
    // Cut before the path is resolved, so the limit applies to the typed text without the files
    // folder.
    if (file.size() > static_cast<size_t>(kMaxFileChars))
        file.resize(kMaxFileChars);
    // Record is disabled before the start, so it cannot be pressed again meanwhile; a failed start
    // takes this back below.
    SetButtons(true);

    // A relative name lands in the files folder, not wherever the last dialog left the process.
    const std::wstring path = ResolveAgainstFolder(m_filesFolder, file);
    MakeDefaultFolder(FolderOfPath(QString::fromStdWString(path).toStdString()));
    const bool started =
        StartSequenceRecording(m_hWndCap, path, kManualSequence) != 0;
    m_recordingPath = path;
    if (!started) {
        // Nothing records (the file cannot be created: the driver's error tells why; another
        // recording runs): the dialog stays idle instead of offering a "■" that stops nothing.
        SetButtons(false);
        ShowStatus(QString::fromUtf8(kVideoNotStartedStatus) + QString::fromStdWString(path));
        return;
    }
    // Set only after a successful start: with an idle window, a set flag would read as a recording
    // that has ended.
    m_bStarted = true;
    // The text of the box is kept apart from the resolved path: a reopened dialog shows the first
    // in its box and the second in its status line.
    m_recordingName = QString::fromStdWString(file);
    ShowStatus(QString::fromUtf8(kVideoRecordingStatus) + QString::fromStdWString(path));
    m_watch.start();
}

void CVideoCaptureDlg::OnStop()
{
    SetButtons(false);
    if (IsWindow(m_hWndCap))
        m_hWndCap.Stop();
    // If the timer or a format change has already told the end, m_bStarted is false and their
    // status line stays.
    if (m_bStarted)
        RecordingOver(kVideoStoppedStatus);
}

// Leaves the window alone: callers have stopped it or found it idle. Clearing the flag and
// stopping the timer keep the same end from being told twice.
void CVideoCaptureDlg::RecordingOver(const char* status)
{
    m_bStarted = false;
    m_watch.stop();
    SetButtons(false);
    ShowStatus(QString::fromUtf8(status) + QString::fromStdWString(m_recordingPath));
}

void CVideoCaptureDlg::FormatChangeBegins() { m_bFormatChanging = true; }

void CVideoCaptureDlg::FormatChangeEnded()
{
    // Cleared before the early return, so the timer's check works again when the recording has
    // survived the change.
    m_bFormatChanging = false;
    if (!m_bStarted || DriverRecords())
        return;
    RecordingOver(kVideoFormatEndedStatus);
    // The dialog may be hidden while its recording runs; the message then belongs to the parent
    // window.
    OpenMessage(isVisible() ? this : parentWidget(),
                QString::fromUtf8(kVideoFormatEndedText) + QString::fromStdWString(m_recordingPath));
}

// Only fills the box; the file is named to the driver in OnRecord. The chosen path is absolute, so
// the files folder is not put in front of it.
void CVideoCaptureDlg::OnBrowseFile()
{
    const QString path = AskSaveFileName(this, QStringLiteral("avi"), {},
                                         {QStringLiteral("動画(*.avi)"), QStringLiteral("全て(*.*)")});
    if (!path.isEmpty())
        m_editFile->setText(path);
}

// Neither the recording nor the timer is stopped here, so an end is still noticed while the dialog
// is hidden.
void CVideoCaptureDlg::OnCloseDialog()
{
    hide();
}
