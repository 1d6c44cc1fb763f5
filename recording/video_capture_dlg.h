// CVideoCaptureDlg: the modeless camera video recording dialog (template 132, command 32778).
// "●" records into the AVI file named in the edit box (default "capture.avi") without a time
// limit, "■" ends the recording.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "capture_window.h"

class CVideoCaptureDlg : public QDialog {
public:
    CVideoCaptureDlg();

    // The capture window the dialog records from; the view sets it before every opening.
    void SetCaptureWindow(const CapHandle& window) { m_hWndCap = window; }

    // Command 32778: SetCaptureWindow, then opens the dialog over parent in the idle state, or
    // brings the open one to the front (its state unchanged).
    void OnCameraVideo(QWidget* parent, const CapHandle& window);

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
    CapHandle m_hWndCap;

private:
    void SetButtons(bool recording);
};
