// The view's commands for the capture driver's own dialogs, and the format change that follows
// a new frame size.
#include <QLayout>

#include <cmath>

#include "area_mask.h"
#include "camera_controls.h"
#include "message_box.h"
#include "peltar_view.h"
#include "setting_table.h"

namespace {
const QString kNotSupported = QStringLiteral("カメラがサポートしていません");
}

void CPeltarView::AttachCaptureCallbacks()
{
    m_hWndCap.SetCallbackError(
        [this](CapHandle w, int32_t n, const std::wstring& t) { return ErrorCallbackProc(w, n, t); });
    m_hWndCap.SetCallbackFrame([this](CapHandle w, VIDEOHDR* h) { return FrameCallbackProc(w, h); });
}

void CPeltarView::OnVideoSource()
{
    CAPDRIVERCAPS caps{};   // a missing capture window reads as a driver without dialogs
    m_hWndCap.DriverGetCaps(&caps, sizeof caps);
    if (caps.fHasDlgVideoSource == 0) {
        ShowMessage(this, kNotSupported);
        return;
    }
    m_hWndCap.DlgVideoSource();
}

void CPeltarView::OnVideoDisplay()
{
    CAPDRIVERCAPS caps{};
    m_hWndCap.DriverGetCaps(&caps, sizeof caps);
    if (caps.fHasDlgVideoDisplay == 0) {
        ShowMessage(this, kNotSupported);
        return;
    }
    m_hWndCap.DlgVideoDisplay();
}

void CPeltarView::OnVideoCompression()
{
    const RecordingCodec before = CurrentRecordingCodec();
    if (!m_hWndCap.IsWindow() || m_hWndCap.DlgVideoCompression() == 0) {
        ShowMessage(this, QStringLiteral("エラー"));
        return;
    }
    // The codec and both qualities are kept for the next start.
    const RecordingCodec after = CurrentRecordingCodec();
    if (after.codec != before.codec) {
        m_app.m_strVideoCodec = QString::fromLatin1(CodecKeyword(after.codec)).toStdWString();
        WriteSetting(m_profile, SettingOf("VideoCodec"), m_app);
    }
    if (after.h264Quality != before.h264Quality) {
        m_app.m_nVideoQuality = static_cast<int32_t>(after.h264Quality);
        WriteSetting(m_profile, SettingOf("VideoQuality"), m_app);
    }
    if (after.quality != before.quality) {
        m_app.m_nJpegQuality = after.quality;
        WriteSetting(m_profile, SettingOf("JpegQuality"), m_app);
    }
}

void CPeltarView::OnVideoFormat()
{
    CAPDRIVERCAPS caps{};
    m_hWndCap.DriverGetCaps(&caps, sizeof caps);
    if (caps.fHasDlgVideoFormat == 0) {
        ShowMessage(this, kNotSupported);
        return;
    }
    // The picture stands still while the dialog is open: the worker's next pass waits for the
    // frame lock, and no frame is stored since the frame callback is detached.
    // A new format connects the camera anew, which ends a manual recording: the video dialog
    // then says so instead of showing a recording that no longer runs.
    m_dlgVideo.FormatChangeBegins();
    if (m_hFrameMutex->Wait(INFINITE)) {
        m_hWndCap.SetCallbackFrame({});
        m_hWndCap.SetCallbackError({});
        if (m_hWndCap.DlgVideoFormat() != 0)
            AdaptToVideoFormat();
        m_hFrameMutex->Release();
    }
    // Every way out attaches both callbacks again.
    AttachCaptureCallbacks();
    m_dlgVideo.FormatChangeEnded();
}

void CPeltarView::AdaptToVideoFormat()
{
    CAPSTATUS status{};
    if (m_hWndCap.GetStatus(&status, sizeof status) == 0)
        return;
    const int W = static_cast<int>(status.uiImageWidth);
    const int H = static_cast<int>(status.uiImageHeight);
    // A driver that lost its camera reports no size: keep every buffer as it is rather than
    // shrink them to nothing.
    if (W <= 0 || H <= 0)
        return;
    m_nFrameWidth = W;
    m_nFrameHeight = H;
    const int oldWidth = m_pApp->m_imgFrame.Width();
    const int oldHeight = m_pApp->m_imgFrame.Height();
    if (oldWidth <= 0 || oldHeight <= 0)
        return;     // nothing has been made yet
    const double xs = static_cast<double>(W) / oldWidth;
    const double ys = static_cast<double>(H) / oldHeight;
    if (xs == 1.0 && ys == 1.0)
        return;

    SizeFrameBuffers();     // takes the draw lock; m_imgFrame shows its own white storage until the next frame

    QWidget* frame = window();
    frame->setMinimumSize(0, 0);
    frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    frame->resize(W, H);
    frame->raise();
    GrowWindowToFrame();

    for (POINT& p : m_pApp->m_areaPoints) {
        p.x = static_cast<int32_t>(std::trunc(p.x * xs));
        p.y = static_cast<int32_t>(std::trunc(p.y * ys));
    }
    FitPrivacyMasksToFrame();
    RebuildAreaMask(*m_pApp);
}
