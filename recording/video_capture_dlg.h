// CVideoCaptureDlg: the modeless camera video recording dialog (template 132, command 32778).
// "●" records into the AVI file named in the edit box (default "capture.avi") without a time
// limit, "■" ends the recording.
//
// The buttons always show the true state of the dialog's recording: reopened after its close
// box, the dialog shows the recording that still runs (and "■" stops it); a recording that the
// driver ends by itself (Esc, a full disk, a format change) brings the dialog back to idle, and
// the status line says why.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <string>

#include "capture_window.h"

class CVideoCaptureDlg : public QDialog {
public:
    CVideoCaptureDlg();

    // The capture window the dialog records from; the view sets it before every opening.
    void SetCaptureWindow(const CapHandle& window) { m_hWndCap = window; }

    // Command 32778: SetCaptureWindow, then opens the dialog over parent, or brings the open one
    // to the front (its state unchanged). A dialog opened anew is idle with "capture.avi",
    // unless its recording still runs: then it shows that one.
    void OnCameraVideo(QWidget* parent, const CapHandle& window);
    // The folder a relative file name is taken from (an absolute folder ending in "/"); empty:
    // the process's current folder.
    void SetFilesFolder(std::wstring folder) { m_filesFolder = std::move(folder); }

    // Whether a recording started by this dialog runs now.
    bool IsRecording() const;
    // Around a change of the video format, which ends a running recording (the camera is
    // connected anew): after it, a recording of the dialog that ended is told as ended by the
    // format change, in the status line and a message that does not block.
    void FormatChangeBegins();
    void FormatChangeEnded();

    void OnInitDialog();
    void OnRecord();
    void OnStop();
    void OnBrowseFile();
    void OnCloseDialog();

    // Longest file name passed to the driver; a longer text is cut there.
    static constexpr int kMaxFileChars = 510;

    QPushButton* m_btnStop = nullptr;     // 1017
    QPushButton* m_btnRecord = nullptr;   // 1016
    QPushButton* m_btnCancel = nullptr;   // 1003
    QLineEdit* m_editFile = nullptr;      // 1014
    QLabel* m_stStatus = nullptr;         // 1019
    CapHandle m_hWndCap;

private:
    void SetButtons(bool recording);
    void ShowStatus(const QString& text);
    // The dialog's recording is over (ended by the driver or by "■"): idle, with status.
    void RecordingOver(const char* status);
    bool DriverRecords() const;

    std::wstring m_filesFolder;
    bool m_bStarted = false;              // a recording of the dialog runs, as far as it knows
    std::wstring m_recordingPath;         // the file it writes
    QString m_recordingName;              // the name as typed for it
    bool m_bFormatChanging = false;
    QTimer m_watch;                       // while recording: sees the driver end it
};

// Texts of the status line and of the message after a format change.
inline constexpr const char* kVideoRecordingStatus = "録画中: ";
inline constexpr const char* kVideoStoppedStatus = "録画を終了しました: ";
inline constexpr const char* kVideoEndedStatus = "録画が終了しました: ";
inline constexpr const char* kVideoNotStartedStatus = "録画を開始できませんでした: ";
inline constexpr const char* kVideoFormatEndedStatus = "ビデオフォーマットの変更で録画を終了しました: ";
inline constexpr const char* kVideoFormatEndedText =
    "ビデオフォーマットが変更されたため、録画を終了しました。\n録画したファイル: ";
