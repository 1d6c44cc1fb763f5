/*
 * Lets the user draw, reshape, select and delete privacy polygons over the live frame. Clicks
 * collect points in m_drawing until ClosePolygon moves them to m_polygons, the working copy that
 * painting, hit tests and deletion use. m_selected and the drag indices point into that copy, so
 * they have to be reset when a polygon is removed. The application's masks change only in OnOK,
 * under the frame lock and together with the detection mask; OnPrivacyMask then writes them to the
 * profile.
 */
#include "privacy_mask_dlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>

#include "area_mask.h"
#include "dialog_builder.h"
#include "privacy_profile.h"
#include "resource_ids.h"

namespace {

// The reach is a square, not a circle: with radius 5, an offset of (5, 5) still counts as near.
bool Near(POINT a, POINT b, int radius) { return std::abs(a.x - b.x) <= radius && std::abs(a.y - b.y) <= radius; }

}  // namespace

CPrivacyMaskDlg::CPrivacyMaskDlg(DetectionRecord& app, SyncLock* frameLock, QWidget* parent)
    : CFramePictureDlg(ids::IDD_PRIVACY_MASK, app, frameLock, parent)
{
    m_btnDelete = DialogItem<QPushButton>(*this, ids::IDC_PRIVACY_DELETE);
    m_radioBlack = DialogItem<QRadioButton>(*this, ids::IDC_PRIVACY_BLACK);
    m_radioPixelate = DialogItem<QRadioButton>(*this, ids::IDC_PRIVACY_PIXELATE);
    connect(m_btnOK, &QPushButton::clicked, this, &CPrivacyMaskDlg::OnOK);
    connect(m_btnDelete, &QPushButton::clicked, this, &CPrivacyMaskDlg::OnDelete);
    // Connected to clicked, which setChecked does not emit, so showing a polygon's mode in Select
    // does not run OnMode.
    connect(m_radioBlack, &QRadioButton::clicked, this, [this] { OnMode(kPrivacyBlack); });
    connect(m_radioPixelate, &QRadioButton::clicked, this, [this] { OnMode(kPrivacyPixelated); });
    // Without tracking, moves arrive only while a button is held, and the line to the pointer
    // would not follow between clicks.
    setMouseTracking(true);
    OnInitDialog();
}

void CPrivacyMaskDlg::OnInitDialog()
{
    const int W = m_nWidth;
    const int H = m_nHeight;
    // The picture at (10, 20), the mode and 削除 below it, then OK and ｷｬﾝｾﾙ.
    setFixedSize(std::max(W + 2 * PICTURE_LEFT, 300), H + 100);
    // Half of the same width as set above. The minimum of 300 makes room for the mode row: with c
    // = 150 it runs from 10 to 290.
    const int c = std::max(W + 20, 300) / 2;
    m_radioBlack->setGeometry(c - 140, H + 27, 80, 22);
    m_radioPixelate->setGeometry(c - 55, H + 27, 90, 22);
    m_btnDelete->setGeometry(c + 60, H + 25, 80, 25);
    m_btnOK->setGeometry(c - 85, H + 60, 80, 25);
    m_btnCancel->setGeometry(c + 5, H + 60, 80, 25);
    m_radioBlack->setChecked(true);
    // A working copy in coordinates of the shown picture; cancelling simply discards it.
    m_polygons = ScaledPrivacyMasks(m_app.m_privacyMasks, W, H).polygons;
}

size_t CPrivacyMaskDlg::PointCount() const
{
    // Points of the unfinished polygon count too, so the total limit already holds before it is
    // closed.
    size_t n = m_drawing.size();
    for (const PrivacyPolygon& p : m_polygons)
        n += p.points.size();
    return n;
}

void CPrivacyMaskDlg::paintEvent(QPaintEvent*)
{
    // The frame of this moment at scale 1 with the finished polygons masked as they will be.
    MemorySurface surface = FrameSurface([this](uint8_t* bits, ptrdiff_t row) {
        // The rows are bottom-up, so the raster gets the last row as its start and a negative
        // step: at height 480 it begins at row 479 and walks back to 0.
        PrivacyRaster(PrivacyMasks{m_nWidth, m_nHeight, m_polygons}, m_nWidth, m_nHeight)
            .Apply(bits + (m_nHeight - 1) * row, -row);
    });
    const QImage image = surface.Image();
    if (image.isNull())
        return;
    QPainter p(this);
    p.drawImage(PICTURE_LEFT, PICTURE_TOP, image);
    // Clipping keeps lines and point handles at the edge off the controls. The translation follows
    // the image, so polygon points can be drawn in picture coordinates.
    p.setClipRect(PICTURE_LEFT, PICTURE_TOP, m_nWidth, m_nHeight);
    p.translate(PICTURE_LEFT, PICTURE_TOP);
    auto outline = [&](const std::vector<POINT>& points, bool closed, const QColor& colour) {
        p.setPen(colour);
        // A closed outline has one more edge, from the last point to the first: four points give i
        // = 0..3, and i = 3 joins point 3 to point 0. An open one stops at i = 2.
        for (size_t i = 0; i + 1 < points.size() + (closed ? 1 : 0); ++i) {
            const POINT a = points[i], b = points[(i + 1) % points.size()];
            p.drawLine(a.x, a.y, b.x, b.y);
        }
        for (const POINT& pt : points)
            p.drawRect(pt.x - 2, pt.y - 2, 4, 4);
    };
    for (size_t k = 0; k < m_polygons.size(); ++k)
        outline(m_polygons[k].points, true, static_cast<int>(k) == m_selected ? QColor(255, 0, 0) : QColor(255, 255, 0));
    if (!m_drawing.empty()) {
        outline(m_drawing, false, QColor(0, 255, 255));
        p.drawLine(m_drawing.back().x, m_drawing.back().y, m_ptHover.x, m_ptHover.y);
    }
}

// Takes an index into m_polygons, or -1 for no selection, which leaves the radio buttons as they
// are.
void CPrivacyMaskDlg::Select(int index)
{
    m_selected = index;
    if (index >= 0) {
        const bool pixelated = m_polygons[static_cast<size_t>(index)].mode == kPrivacyPixelated;
        m_radioPixelate->setChecked(pixelated);
        m_radioBlack->setChecked(!pixelated);
    }
}

void CPrivacyMaskDlg::ClosePolygon()
{
    // Two points enclose nothing, and a full list takes no more polygons; in both cases the
    // drawing is still cleared below. A new polygon becomes the selected one, so a mode click
    // right afterwards applies to it.
    if (m_drawing.size() >= 3 && m_polygons.size() < kMaxPrivacyPolygons) {
        m_polygons.push_back({m_drawing, m_mode});
        Select(static_cast<int>(m_polygons.size()) - 1);
    }
    m_drawing.clear();
    update();
}

void CPrivacyMaskDlg::mousePressEvent(QMouseEvent* event)
{
    const POINT pt = PicturePoint(event->position().toPoint());
    m_ptHover = pt;
    if (event->button() == Qt::RightButton && !m_drawing.empty()) {
        ClosePolygon();   // fewer than three points are dropped
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // While a polygon is being drawn, a left click either closes it or adds a point; finished
    // polygons cannot be picked until it ends.
    if (!m_drawing.empty()) {
        if (m_drawing.size() >= 3 && Near(pt, m_drawing.front(), kPickRadius))
            ClosePolygon();
        else if (m_drawing.size() < kMaxPrivacyPolygonPoints && PointCount() < kMaxPrivacyPoints)
            m_drawing.push_back(pt);
        update();
        return;
    }
    // A point of a finished polygon, the newest first: dragged.
    for (int k = static_cast<int>(m_polygons.size()) - 1; k >= 0; --k) {
        // Points are tested before interiors, so a corner lying inside another polygon can still
        // be grabbed.
        const std::vector<POINT>& points = m_polygons[static_cast<size_t>(k)].points;
        for (size_t i = 0; i < points.size(); ++i)
            if (Near(pt, points[i], kPickRadius)) {
                Select(k);
                m_dragPolygon = k;
                m_dragPoint = static_cast<int>(i);
                update();
                return;
            }
    }
    // Inside a polygon: selected.
    for (int k = static_cast<int>(m_polygons.size()) - 1; k >= 0; --k)
        if (PrivacyPolygonCovers(m_polygons[static_cast<size_t>(k)], pt.x, pt.y)) {
            Select(k);
            update();
            return;
        }
    // Elsewhere: a new polygon begins.
    Select(-1);
    // At either limit the click only removes the selection.
    if (m_polygons.size() < kMaxPrivacyPolygons && PointCount() < kMaxPrivacyPoints)
        m_drawing.push_back(pt);
    update();
}

void CPrivacyMaskDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The first click of the two has added its point already. Two quick clicks at points apart
    // are two points, not a double click.
    const POINT pt = PicturePoint(event->position().toPoint());
    // With A and B set, a double click at C adds C by its first press and closes ABC here by its
    // second. Anything else is handled as an ordinary press.
    if (event->button() == Qt::LeftButton && m_drawing.size() >= 3 && Near(pt, m_drawing.back(), kPickRadius)) {
        ClosePolygon();
        return;
    }
    mousePressEvent(event);
}

void CPrivacyMaskDlg::mouseMoveEvent(QMouseEvent* event)
{
    const POINT pt = PicturePoint(event->position().toPoint());
    // The indices stay valid during a drag because the paths that remove a polygon reset them.
    if (m_dragPolygon >= 0 && (event->buttons() & Qt::LeftButton)) {
        m_polygons[static_cast<size_t>(m_dragPolygon)].points[static_cast<size_t>(m_dragPoint)] = pt;
        update();
        return;
    }
    if (!m_drawing.empty()) {
        m_ptHover = pt;
        update();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CPrivacyMaskDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragPolygon >= 0) {
        // The release position is final, even when no move event reported it.
        m_polygons[static_cast<size_t>(m_dragPolygon)].points[static_cast<size_t>(m_dragPoint)] =
            PicturePoint(event->position().toPoint());
        m_dragPolygon = m_dragPoint = -1;
        update();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void CPrivacyMaskDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        OnDelete();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Drops the unfinished polygon first; the selected one is erased only when nothing is being drawn.
void CPrivacyMaskDlg::OnDelete()
{
    if (!m_drawing.empty()) {
        m_drawing.clear();
    } else if (m_selected >= 0 && m_selected < static_cast<int>(m_polygons.size())) {
        m_polygons.erase(m_polygons.begin() + m_selected);
        // After the erase the old index would name the next polygon, or lie past the end.
        m_selected = -1;
    }
    // The Delete key can arrive in the middle of a drag; the following move or release must not
    // index the erased polygon.
    m_dragPolygon = m_dragPoint = -1;
    update();
}

void CPrivacyMaskDlg::OnMode(int32_t mode)
{
    // The mode is kept for the next polygon and also given to the selected one, if there is one.
    m_mode = mode;
    if (m_selected >= 0 && m_selected < static_cast<int>(m_polygons.size()))
        m_polygons[static_cast<size_t>(m_selected)].mode = mode;
    update();
}

void CPrivacyMaskDlg::OnOK()
{
    // A polygon still being drawn is kept when it has a shape: nothing the user drew is lost.
    ClosePolygon();
    AcceptUnderFrameLock([this] {
        // The picture size is stored with the points, as they have meaning only relative to it.
        m_app.m_privacyMasks = PrivacyMasks{m_nWidth, m_nHeight, m_polygons};
        if (m_polygons.empty())
            m_app.m_privacyMasks = PrivacyMasks{};
        // Rebuilt under the same lock, so the worker does not meet new polygons with the old
        // detection mask.
        RebuildAreaMask(m_app);
    });
}

// DoModal returns IDOK only after OnOK has replaced the masks, so the profile receives the new
// ones; on cancel neither the record nor the profile is written.
bool OnPrivacyMask(QWidget* parent, DetectionRecord& app, const ProfileFile& profile, SyncLock& frameLock)
{
    CPrivacyMaskDlg dlg(app, &frameLock, parent);
    if (dlg.DoModal() != ids::IDOK)
        return false;
    // The masks are only replaced on this thread, so they are read here without the lock.
    PrivacyMasks saved = app.m_privacyMasks;
    saved.width = app.m_imgFrame.Width();
    saved.height = app.m_imgFrame.Height();
    WritePrivacyMasks(profile, saved);
    return true;
}
