/*
 * Carries the common part of the picture dialogs: it builds the template, fixes the picture size
 * at opening, renders the frame, maps the pointer and applies the result under the lock. A derived
 * dialog connects OK itself and passes its change to AcceptUnderFrameLock.
 */
#include "frame_picture_dlg.h"

#include <QPushButton>
#include <algorithm>
#include <vector>

#include "dialog_builder.h"
#include "dib_painter.h"
#include "resource_ids.h"

CFramePictureDlg::CFramePictureDlg(int templateId, DetectionRecord& app, SyncLock* frameLock, QWidget* parent)
    : QDialog(parent), m_app(app), m_frameLock(frameLock)
{
    // The template must exist, as the result is dereferenced unchecked; the buttons can be looked
    // up only once it is built.
    BuildDialog(*this, *FindDialogTemplate(templateId));
    m_btnOK = DialogItem<QPushButton>(*this, ids::IDOK);
    m_btnCancel = DialogItem<QPushButton>(*this, ids::IDCANCEL);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter presses the default button OK and Escape cancels, as in any dialog: the builder's
    // buttons are no auto-defaults, so Enter always reaches OK.
    m_nWidth = std::clamp(m_app.m_imgFrame.Width(), 0, MemorySurface::kMaxSide);
    m_nHeight = std::clamp(m_app.m_imgFrame.Height(), 0, MemorySurface::kMaxSide);
}

int CFramePictureDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

void CFramePictureDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        m_btnOK->setFocus();
    }
    QDialog::showEvent(event);
}

MemorySurface CFramePictureDlg::FrameSurface(const std::function<void(uint8_t* bits, ptrdiff_t row)>& prepare) const
{
    MemorySurface surface(m_nWidth, m_nHeight);
    const CDibImage& frame = m_app.m_imgFrame;
    // After a change of the camera's size the old layout no longer fits the rows, so the empty
    // surface is returned.
    if (!frame.m_pBits || frame.Width() != m_nWidth || frame.Height() != m_nHeight || m_nWidth <= 0 || m_nHeight <= 0)
        return surface;
    const uint8_t* bits = frame.m_pBits;
    std::vector<uint8_t> copy;
    if (prepare) {
        const ptrdiff_t row = 3 * static_cast<ptrdiff_t>(m_nWidth);
        // prepare works on a copy, so the shared frame keeps its pixels.
        copy.assign(frame.m_pBits, frame.m_pBits + row * m_nHeight);
        prepare(copy.data(), row);
        bits = copy.data();
    }
    CDibPainter painter;
    painter.Init(m_nHeight, m_nWidth);
    painter.Stretch(&surface, 0, 0, 1.0, m_nHeight, m_nWidth, bits);
    return surface;
}

POINT CFramePictureDlg::PicturePoint(const QPoint& client) const
{
    // Both ends are included: with a width of 640, client x 5 gives 0 and x 700 gives 640, one
    // past the last column. RebuildAreaMask clips that to 639.
    return POINT{std::clamp(client.x(), PICTURE_LEFT, m_nWidth + PICTURE_LEFT) - PICTURE_LEFT,
                 std::clamp(client.y(), PICTURE_TOP, m_nHeight + PICTURE_TOP) - PICTURE_TOP};
}

void CFramePictureDlg::AcceptUnderFrameLock(const std::function<void()>& change)
{
    if (m_frameLock && !m_frameLock->Wait(INFINITE))
        return;
    change();
    // The change is complete here, so the worker need not wait for the dialog to close.
    if (m_frameLock)
        m_frameLock->Release();
    accept();
}
