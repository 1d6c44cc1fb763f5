// CStillCaptureDlg: the modeless camera still-image dialog (template 131, command 32777).
// Every press of "キャプチャ" saves the current camera frame as a 24-bit BMP file under a
// time-stamped name in the folder of the edit box.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "condition_notices.h"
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
    // Where a still that cannot be written is told once per folder (kCameraStillCondition) and
    // shown in the picture until a still is written again; without it, every failure shows its
    // box.
    void SetNotices(ConditionNotices* notices) { m_notices = notices; }
    // The folder a relative or empty folder text is taken from (an absolute folder ending in
    // "/"); empty: the process's current folder.
    void SetFilesFolder(std::wstring folder) { m_filesFolder = std::move(folder); }

    void OnInitDialog();
    void OnBrowseFolder();
    // Returns the path written, or an empty text when nothing was saved. The status line then
    // says where the still went, or which file could not be written.
    std::wstring OnCaptureStill();
    void OnCloseDialog();

    QLineEdit* m_editFolder = nullptr;   // 1011
    QLabel* m_stStatus = nullptr;        // 1018
    DetectionRecord* m_pApp = nullptr;

private:
    void ShowStatus(const QString& text);

    SyncLock* m_frameLock = nullptr;
    ConditionNotices* m_notices = nullptr;
    std::wstring m_filesFolder;
};

// The condition of camera stills that cannot be written, and its line in the picture.
inline constexpr const char* kCameraStillCondition = "camera still";
inline constexpr const char* kCameraStillFailedLine = "Still failed: folder not writable";
// The status line after a still: "保存しました: PATH" or "保存できませんでした: PATH".
inline constexpr const char* kStillSavedStatus = "保存しました: ";
inline constexpr const char* kStillNotSavedStatus = "保存できませんでした: ";

// Shown when the camera still is asked for before a camera delivered any picture.
inline constexpr const char* kNoCameraPictureText = "カメラが接続されていないため、静止画を保存できません。";
