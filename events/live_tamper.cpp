#include "live_tamper.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// The numbers of the tamper events, apart from the motion events' and the camera's lost and back.
constexpr uint64_t kFirstTamperEvent = (uint64_t{1} << 62) + (uint64_t{1} << 61);

// "camera-covered-2027-01-03-09-41-31-045.jpg": the kind and the local time it began.
std::string TamperPictureName(const std::string& kind, int64_t ms)
{
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&t, &local);
    char name[96];
    std::snprintf(name, sizeof name, "%s-%04d-%02d-%02d-%02d-%02d-%02d-%03d.jpg", kind.c_str(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return name;
}

}  // namespace

LiveTamper::LiveTamper(DetectionRecord& app, EventHub& hub) : m_app(app), m_hub(hub), m_event(kFirstTamperEvent) {}

void LiveTamper::SetPlace(std::string folder, std::string camera)
{
    std::lock_guard lock(m_placeMutex);
    m_folder = std::move(folder);
    m_camera = std::move(camera);
}

bool LiveTamper::Observe(const PassFacts& facts, int64_t nowMs)
{
    if (m_startPending)
        PublishStart({});   // its picture never came
    if (m_app.m_bTamperAlarm.load(std::memory_order_relaxed) != 1) {
        // Switched off: what went on ends now, and the watch starts afresh when switched on again.
        if (m_running)
            End(nowMs);
        if (std::exchange(m_watching, false))
            m_watch.Reset();
        return false;
    }
    const CDibImage* frame = facts.frame;
    const int W = facts.width, H = facts.height;
    if (!frame || !frame->m_pBits || W <= 0 || H <= 0 || frame->Width() != W || frame->Height() != H)
        return false;
    m_watching = true;
    // The frame is stored bottom-up: its top row is the last.
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(W) * 3;
    const BgrView picture{frame->m_pBits + row * (H - 1), -row, W, H};
    const std::optional<TamperChange> change =
        m_watch.Observe(picture, facts.tick, m_app.m_nTamperTime.load(std::memory_order_relaxed));
    if (!change)
        return false;
    // The change is dated when its condition began (a start) or the picture was normal again (an end).
    const int64_t atMs = nowMs - static_cast<int64_t>(static_cast<uint32_t>(facts.tick - change->tick));
    if (m_running)
        End(atMs);
    if (!change->started)
        return false;
    Start(change->kind, atMs);
    return true;
}

void LiveTamper::Start(TamperKind kind, int64_t atMs)
{
    m_kind = kind;
    m_running = true;
    m_startPending = true;
    m_start = EventNotice{};
    m_start.kind = EventKind::TamperStarted;
    m_start.event = ++m_event;
    EventRecord& r = m_start.record;
    r.kind = kind == TamperKind::Covered ? kKindCameraCovered : kKindCameraMoved;
    r.startMs = r.endMs = atMs;
    r.picture = TamperPictureName(r.kind, atMs);
    {
        std::lock_guard lock(m_placeMutex);
        r.camera = m_camera;
        m_start.folder = m_folder;
    }
    m_start.disarmed = m_app.m_bArmed.load(std::memory_order_relaxed) == 0;
    // Drawn from this pass's picture on, the one of the start included.
    m_app.m_nTamperShown.store(kind == TamperKind::Covered ? kTamperShownCovered : kTamperShownMoved,
                               std::memory_order_relaxed);
}

void LiveTamper::PictureComposed(QImage picture)
{
    if (m_startPending)
        PublishStart(std::move(picture));
}

void LiveTamper::PublishStart(QImage picture)
{
    m_startPending = false;
    EventNotice notice = m_start;
    if (picture.isNull())
        notice.record.picture.clear();
    notice.picture = std::move(picture);
    m_hub.Publish(notice);
}

void LiveTamper::End(int64_t atMs)
{
    if (m_startPending)
        PublishStart({});
    m_running = false;
    m_app.m_nTamperShown.store(kTamperShownNone, std::memory_order_relaxed);
    EventNotice notice = m_start;
    notice.kind = EventKind::TamperEnded;
    notice.record.picture.clear();
    notice.record.ended = true;
    notice.record.endMs = std::max(atMs, notice.record.startMs);
    notice.record.awayMs = notice.record.endMs - notice.record.startMs;
    m_hub.Publish(notice);
}

void LiveTamper::Finish(int64_t nowMs)
{
    if (m_startPending)
        PublishStart({});
    if (m_running)
        End(nowMs);
}
