// CStillCaptureDlg: the modeless camera still-image dialog (template 131, command 32777).
// Every press of "キャプチャ" saves the current camera frame as a 24-bit BMP file under a
// time-stamped name in the folder of the edit box.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "detection_record.h"
#include "ports.h"

class CStillCaptureDlg : public QDialog {
public:
    // frameLock, when given, is held while the frame is written (frames are replaced on the
    // user-interface thread only, so the lock only keeps the worker's view consistent).
    explicit CStillCaptureDlg(DetectionRecord& app, SyncLock* frameLock = nullptr);

    // Command 32777: opens the dialog over parent, or brings the open one to the front. Every
    // opening starts again from the program's folder.
    void OnCameraStill(QWidget* parent);
    // The lock held while a frame is written (the view's frame lock, made after the dialog).
    void SetFrameLock(SyncLock* frameLock) { m_frameLock = frameLock; }

    void OnInitDialog();
    void OnBrowseFolder();
    // Returns the path written, or an empty text when nothing was saved.
    std::wstring OnCaptureStill();
    void OnCloseDialog();

    QLineEdit* m_editFolder = nullptr;   // 1011
    DetectionRecord* m_pApp = nullptr;

private:
    SyncLock* m_frameLock = nullptr;
};

// Shown when the camera still is asked for before a camera delivered any picture.
inline constexpr const char* kNoCameraPictureText = "カメラが接続されていないため、静止画を保存できません。";
