// The main window's part of MQTT: what the bridge reads of the view and the commands it runs,
// by the same paths as the menu and the command line.
#include <cstdio>

#include "main_frame.h"
#include "mqtt_bridge.h"
#include "peltar_view.h"

void CMainFrame::SubscribeMqtt()
{
    CPeltarView* view = m_pView;
    AppRecord& app = m_app;
    MqttHandlers handlers;
    handlers.armed = [view] { return view->IsArmed(); };
    handlers.setArmed = [view](bool armed) { view->SetArmed(armed); };
    handlers.objects = [view] { return view->CurrentObjects(); };
    handlers.camera = [view] {
        const LiveSource& source = view->Source();
        return std::string(source.Awaited() ? "waiting" : source.IsLost() ? "lost" : "ok");
    };
    handlers.takeStill = [view, &app] {
        // Frames are replaced on this thread only: whether there is one can be seen here.
        const CDibImage& frame = app.m_imgFrame;
        if (!frame.m_pInfoHeader || !frame.m_pBits || frame.Width() <= 0 || frame.Height() <= 0) {
            std::fprintf(stderr, "suvane: MQTT: no camera picture yet: no still saved\n");
            return;
        }
        CStillCaptureDlg& still = view->m_dlgStill;
        if (!still.isVisible())
            still.OnInitDialog();   // the folder the menu's dialog starts with
        const std::wstring path = still.OnCaptureStill();
        if (!path.empty())
            std::fprintf(stderr, "suvane: MQTT: still saved as %s\n", QString::fromStdWString(path).toUtf8().constData());
    };
    handlers.record = [view](bool start) {
        CVideoCaptureDlg& video = view->m_dlgVideo;
        if (start && !video.IsRecording()) {
            if (!video.isVisible()) {
                video.SetCaptureWindow(view->m_hWndCap);
                video.OnInitDialog();   // the file the menu's dialog starts with
            }
            video.OnRecord();
        } else if (!start && video.IsRecording()) {
            video.OnStop();
        }
    };
    handlers.recording = [view] { return view->m_dlgVideo.IsRecording(); };
    m_pMqtt = std::make_unique<MqttBridge>(m_profile, std::move(handlers), &view->Notices());
    // On this thread: the sink only hands its messages to the client's queue, and without a
    // host in [MQTT] no thread runs for MQTT at all.
    view->Events().Subscribe(m_pMqtt->MakeSink(), SinkRole::Alert, ThreadOf(this));
}

void CMainFrame::StartMqtt()
{
    m_pMqtt->Start(QString::fromStdWString(m_pView->Source().Name()).toStdString());
}
