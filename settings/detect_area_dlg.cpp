#include "detect_area_dlg.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "area_mask.h"
#include "dialog_builder.h"
#include "profile_keys.h"
#include "profile_load.h"
#include "resource_ids.h"

namespace pk = profile_keys;

CDetectAreaDlg::CDetectAreaDlg(DetectionRecord& app, SyncLock* frameLock, QWidget* parent)
    : CFramePictureDlg(ids::IDD_DETECT_AREA, app, frameLock, parent)
{
    m_btnClear = DialogItem<QPushButton>(*this, ids::IDC_AREA_CLEAR);
    connect(m_btnOK, &QPushButton::clicked, this, &CDetectAreaDlg::OnOK);
    connect(m_btnClear, &QPushButton::clicked, this, &CDetectAreaDlg::OnClear);
    OnInitDialog();
}

void CDetectAreaDlg::OnInitDialog()
{
    const int W = m_nWidth;
    const int H = m_nHeight;
    // The client area holds the picture at (10, 20) with a margin of 10 on the right and the
    // buttons below it: 40 pixels from the picture to the bottom of OK, 15 more below.
    setFixedSize(W + 2 * PICTURE_LEFT, H + 100);
    const int c = (W + 20) / 2;
    m_btnClear->setGeometry(c - 40, H + 25, 80, 25);
    m_btnOK->setGeometry(c - 85, H + 60, 80, 25);
    m_btnCancel->setGeometry(c + 5, H + 60, 80, 25);

    m_points.clear();
    for (size_t k = 0; k + 1 < m_app.m_areaPoints.size(); k += 2) {
        m_points.push_back(m_app.m_areaPoints[k]);
        m_points.push_back(m_app.m_areaPoints[k + 1]);
    }
}

void CDetectAreaDlg::paintEvent(QPaintEvent*)
{
    // The frame of this moment at scale 1, the rectangles framed on the same surface.
    MemorySurface surface = FrameSurface();
    const GdiColor yellow{255, 255, 0};
    auto frameRect = [&](POINT a, POINT b) {
        surface.FrameRect(RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)},
                          yellow);
    };
    for (size_t k = 0; k + 1 < m_points.size(); k += 2)
        frameRect(m_points[k], m_points[k + 1]);
    if (m_points.size() % 2 == 1)
        frameRect(m_points.back(), m_ptDragCurrent);

    const QImage image = surface.Image();
    if (!image.isNull()) {
        QPainter p(this);
        p.drawImage(PICTURE_LEFT, PICTURE_TOP, image);
    }
}

void CDetectAreaDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // A start whose release never came is dropped.
    if (m_points.size() % 2 == 1)
        m_points.pop_back();
    const POINT pt = PicturePoint(event->position().toPoint());
    m_points.push_back(pt);
    m_ptDragCurrent = pt;
}

void CDetectAreaDlg::mouseMoveEvent(QMouseEvent* event)
{
    // Only a drag with the left button alone, without Shift or Ctrl, moves the rubber band.
    if (event->buttons() != Qt::LeftButton || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    m_ptDragCurrent = PicturePoint(event->position().toPoint());
    update();
}

void CDetectAreaDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mouseReleaseEvent(event);
        return;
    }
    m_points.push_back(PicturePoint(event->position().toPoint()));
    if (m_points.size() % 2 == 1)   // no start was pending
        m_points.pop_back();
    update();
}

void CDetectAreaDlg::OnClear()
{
    m_points.clear();
    update();
}

void CDetectAreaDlg::OnOK()
{
    AcceptUnderFrameLock([this] {
        m_app.m_areaPoints.clear();
        for (size_t k = 0; k + 1 < m_points.size(); k += 2) {
            m_app.m_areaPoints.push_back(m_points[k]);
            m_app.m_areaPoints.push_back(m_points[k + 1]);
        }
        RebuildAreaMask(m_app);
    });
}

bool OnDetectionArea(QWidget* parent, DetectionRecord& app, const ProfileFile& profile, SyncLock& frameLock)
{
    CDetectAreaDlg dlg(app, &frameLock, parent);
    if (dlg.DoModal() != ids::IDOK)
        return false;
    // The points are only replaced on this thread, so they are read here without the lock.
    const std::vector<POINT> points = app.m_areaPoints;
    const int n = static_cast<int>(points.size());
    profile.WriteInt(pk::kConfig, pk::kDetectAreaNum, n);
    profile.WriteInt(pk::kConfig, pk::kWidth, app.m_imgFrame.Width());
    profile.WriteInt(pk::kConfig, pk::kHeight, app.m_imgFrame.Height());
    for (int i = 0; i + 1 < n; i += 2) {
        profile.WriteInt(pk::kConfig, AreaPointKeyX(i), points[i].x);
        profile.WriteInt(pk::kConfig, AreaPointKeyY(i), points[i].y);
        profile.WriteInt(pk::kConfig, AreaPointKeyX(i + 1), points[i + 1].x);
        profile.WriteInt(pk::kConfig, AreaPointKeyY(i + 1), points[i + 1].y);
    }
    return true;
}
