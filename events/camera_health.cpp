#include "camera_health.h"

#include <QDateTime>

#include "event_hub.h"

namespace {

// The numbers of the camera's events, apart from those of the motion events (which count from 1).
constexpr uint64_t kFirstCameraEvent = uint64_t{1} << 62;

}  // namespace

CameraHealth::CameraHealth(EventHub& hub, std::function<std::string()> folder, std::function<int32_t()> tellAfterMs,
                           QObject* parent)
    : QObject(parent), m_event(kFirstCameraEvent), m_hub(hub), m_folder(std::move(folder)),
      m_tellAfterMs(std::move(tellAfterMs))
{
    m_tell.setSingleShot(true);
    connect(&m_tell, &QTimer::timeout, this, [this] { Tell(); });
}

void CameraHealth::Lost()
{
    if (m_away)
        return;
    m_away = true;
    m_told = false;
    m_waited = false;
    m_lostDisarmed = m_disarmed && m_disarmed();
    ++m_event;
    m_lostMs = QDateTime::currentMSecsSinceEpoch();
    m_awayFor.start();
    m_lostFolder = m_folder ? m_folder() : std::string();
    EventNotice notice;
    notice.kind = EventKind::CameraLost;
    notice.event = m_event;
    notice.disarmed = m_lostDisarmed;   // the hub's gates judge the loss by its first record
    notice.record.kind = kKindCameraLost;
    notice.record.camera = m_camera;
    notice.record.startMs = m_lostMs;
    notice.record.endMs = m_lostMs;
    notice.folder = m_lostFolder;
    m_hub.Publish(notice);
    m_tell.start(std::max<int32_t>(m_tellAfterMs ? m_tellAfterMs() : 0, 0));
}

void CameraHealth::Tell()
{
    if (!m_away || m_waited)
        return;
    m_waited = true;
    m_told = !m_lostDisarmed;
    EventNotice notice;
    notice.kind = EventKind::CameraLostTold;
    notice.disarmed = m_lostDisarmed;
    notice.event = m_event;
    notice.record.kind = kKindCameraLost;
    notice.record.camera = m_camera;
    notice.record.startMs = m_lostMs;
    notice.record.endMs = m_lostMs;
    notice.record.awayMs = m_awayFor.elapsed();
    notice.folder = m_lostFolder;
    m_hub.Publish(notice);
}

void CameraHealth::Back()
{
    if (!m_away)
        return;
    m_tell.stop();
    // A loss that outlasted the wait while the timer could not fire (a busy loop) is told now,
    // so its return is never told without it.
    if (!m_waited && m_awayFor.elapsed() >= std::max<int32_t>(m_tellAfterMs ? m_tellAfterMs() : 0, 0))
        Tell();
    m_away = false;
    EventNotice notice;
    notice.kind = EventKind::CameraBack;
    notice.event = m_event;
    notice.disarmed = m_lostDisarmed;
    notice.told = m_told;
    notice.record.kind = kKindCameraBack;
    notice.record.camera = m_camera;
    notice.record.startMs = m_lostMs;
    notice.record.awayMs = m_awayFor.elapsed();
    notice.record.endMs = m_lostMs + notice.record.awayMs;
    notice.folder = m_lostFolder;
    m_hub.Publish(notice);
}
