// CDetectAreaDlg: the detection-area dialog. Shows the current camera frame at its real size
// with the area's rectangles framed in yellow; the user drags new rectangles over it, clears
// them, and confirms or cancels. OK replaces the application's area points and rebuilds the
// mask under the frame lock; OnDetectionArea runs it for the view's command.
#pragma once

#include <vector>

#include "frame_picture_dlg.h"
#include "profile_file.h"

class CDetectAreaDlg : public CFramePictureDlg {
    Q_OBJECT
public:
    // frameLock guards the area points and the mask against the worker; null when no worker runs.
    CDetectAreaDlg(DetectionRecord& app, SyncLock* frameLock, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnInitDialog();
    void OnClear();
    void OnOK();

    // Working copy of the area; an odd count means a drag is in progress and the last point is
    // its start.
    std::vector<POINT> m_points;
    POINT m_ptDragCurrent{};   // the rubber band's second corner

    QPushButton* m_btnClear = nullptr;
};

// The area command: runs the dialog and, on OK, writes "DetectAreaNum", "Width", "Height" (the
// current frame's size) and the point keys in their order. Returns whether the dialog ended
// with OK; on cancel nothing has changed.
bool OnDetectionArea(QWidget* parent, DetectionRecord& app, const ProfileFile& profile, SyncLock& frameLock);
