// CFramePictureDlg: what the detection-area and the privacy-mask dialogs share. The current
// camera frame is shown at its real size at (PICTURE_LEFT, PICTURE_TOP) of the client area, to be
// drawn on with the mouse; OK takes its first focus, ｷｬﾝｾﾙ cancels, and OK applies the change
// under the frame lock.
#pragma once

#include <QDialog>
#include <functional>

#include "detection_record.h"
#include "memory_surface.h"

class QPushButton;

class CFramePictureDlg : public QDialog {
public:
    // Top-left corner of the picture in the client area.
    static constexpr int PICTURE_LEFT = 10;
    static constexpr int PICTURE_TOP = 20;

    int DoModal();   // IDOK or IDCANCEL

protected:
    // The dialog of template templateId, with its IDOK and IDCANCEL buttons; the picture has the
    // frame's size of now. frameLock guards what OK changes against the worker; null when no
    // worker runs.
    CFramePictureDlg(int templateId, DetectionRecord& app, SyncLock* frameLock, QWidget* parent);

    void showEvent(QShowEvent* event) override;

    // The frame of this moment at scale 1 on a surface of the picture's size (black while the
    // frame has another size); prepare, when given, may change a copy of its bottom-up rows first.
    MemorySurface FrameSurface(const std::function<void(uint8_t* bits, ptrdiff_t row)>& prepare = {}) const;
    // The pointer's client position pulled onto the picture, in picture coordinates.
    POINT PicturePoint(const QPoint& client) const;
    // OK: runs change with the frame lock held and closes the dialog; without the lock the worker
    // could read a half-built mask, so the dialog stays then.
    void AcceptUnderFrameLock(const std::function<void()>& change);

    DetectionRecord& m_app;
    SyncLock* m_frameLock;
    int m_nWidth = 0;    // frame size when the dialog opened
    int m_nHeight = 0;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnCancel = nullptr;

private:
    bool m_bInitialised = false;
};
