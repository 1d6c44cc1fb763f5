// CPrivacyMaskDlg: the privacy-mask dialog. Shows the current camera frame at its real size with
// the masks applied as they will be and their outlines in yellow (the selected one in red). A
// click on the picture starts a polygon and every further click adds a point; a click on its
// first point, a double click or the right button closes it (the right button drops a polygon of
// fewer than three points). A point of a finished polygon is dragged to move it; a click inside
// a polygon selects it; 削除 (or the Delete key) removes the selected polygon or the one being
// drawn; 黒塗り and モザイク set the mode of the selected polygon and of the next ones. OK
// replaces the application's masks and rebuilds the detection mask under the frame lock.
#pragma once

#include <vector>

#include "frame_picture_dlg.h"
#include "privacy_mask.h"
#include "profile_file.h"

class QRadioButton;

class CPrivacyMaskDlg : public CFramePictureDlg {
    Q_OBJECT
public:
    // How near (in pixels, either way) a click must come to a point to take it.
    static constexpr int kPickRadius = 5;

    // frameLock guards the masks and the detection mask against the worker; null when no worker runs.
    CPrivacyMaskDlg(DetectionRecord& app, SyncLock* frameLock, QWidget* parent = nullptr);

    // The polygons as they stand in the dialog, and the one being drawn.
    const std::vector<PrivacyPolygon>& Polygons() const { return m_polygons; }
    const std::vector<POINT>& Drawing() const { return m_drawing; }
    int Selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    void OnDelete();
    void OnMode(int32_t mode);
    void OnOK();
    void ClosePolygon();
    void Select(int index);
    size_t PointCount() const;

    std::vector<PrivacyPolygon> m_polygons;
    std::vector<POINT> m_drawing;      // the polygon being drawn
    POINT m_ptHover{};                 // where the pointer is, for the line to the next point
    int m_selected = -1;
    int m_dragPolygon = -1;            // the point being dragged
    int m_dragPoint = -1;
    int32_t m_mode = kPrivacyBlack;    // for the next polygon

    QPushButton* m_btnDelete = nullptr;
    QRadioButton* m_radioBlack = nullptr;
    QRadioButton* m_radioPixelate = nullptr;
};

// The privacy-mask command: runs the dialog and, on OK, writes the [PrivacyMask] section (at
// the current frame's size). Returns whether the dialog ended with OK; on cancel nothing has
// changed.
bool OnPrivacyMask(QWidget* parent, DetectionRecord& app, const ProfileFile& profile, SyncLock& frameLock);
