// The view's privacy masks: the stage every camera picture passes, the masks of the profile,
// the record's copy for detection and the dialog.
#include "peltar_view.h"

#include "privacy_mask_dlg.h"
#include "privacy_profile.h"

void CPeltarView::InstallPrivacyStage()
{
    CaptureWindow* w = m_hWndCap.Window();
    if (!w)
        return;
    // Right after the conversion: the display, the stills, the recordings and the pre-capture
    // ring only ever see the masked picture. Without polygons the stage is idle and the camera's
    // pictures take the path they take without it.
    w->AddFrameStage(
        "privacy mask",
        [filter = m_privacy](const StagePicture& picture, const FrameFacts&) {
            return filter->Apply(picture.rows.top, picture.rows.rowStep, picture.width, picture.height);
        },
        [filter = m_privacy] { return filter->Empty(); });
}

void CPeltarView::LoadPrivacyMasks(const ProfileSnapshot& profile) { m_privacy->Set(ReadPrivacyMasks(profile, 0, 0)); }

void CPeltarView::FitPrivacyMasksToFrame()
{
    const int w = m_pApp->m_imgFrame.Width(), h = m_pApp->m_imgFrame.Height();
    const PrivacyMasks masks = m_privacy->Masks();
    m_pApp->m_privacyMasks = masks.Empty() || w <= 0 || h <= 0 ? PrivacyMasks{} : ScaledPrivacyMasks(masks, w, h);
}

bool CPeltarView::OnPrivacyMask()
{
    if (!::OnPrivacyMask(this, *m_pApp, m_profile, *m_hFrameMutex))
        return false;
    // The record's masks are replaced on this thread only, so they are read here without the lock.
    m_privacy->Set(m_pApp->m_privacyMasks);
    return true;
}
