#include "live_events.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// Ends of clips kept for events not begun yet: a recording ends at once only when it fails
// straight away, so a few are plenty.
constexpr size_t kEarlyEnds = 4;
}  // namespace

LiveEvents::LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
                       TickSource& clock, EventHub& hub)
    : m_app(app), m_recorder(recorder), m_clipPath(std::move(clipPath)), m_clock(clock), m_hub(hub)
{
}

LiveEvents::~LiveEvents() { Finish(); }

void LiveEvents::StartAutoCapture()
{
    // Not under the lock: the recorder is served on the user-interface thread, which may be
    // ending the last clip meanwhile (ClipEnded).
    m_recorder.StartAutoCapture();
    const std::string path = m_clipPath ? m_clipPath() : std::string();
    if (path.empty())
        return;   // nothing records, so there is no event
    std::lock_guard lock(m_mutex);
    if (m_tracker.Active())
        EndUntoldLocked();
    const size_t slash = path.rfind('/');
    m_path = path;
    m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    m_tracker.Begin(EventStartOf(m_app, WallClockMs(), m_clock.GetTickCount(),
                                 slash == std::string::npos ? path : path.substr(slash + 1)));
    ++m_serial;
    m_picture = QImage();
    m_startPending = true;
    m_startTold = false;
    const auto early = std::find_if(m_early.begin(), m_early.end(), [&](const ClipEnd& e) { return e.path == path; });
    if (early != m_early.end()) {
        const ClipEnd end = *early;
        m_early.erase(early);
        EndLocked(end);
    }
}

void LiveEvents::ExtendAutoCapture(uint32_t remainingMs)
{
    m_recorder.ExtendAutoCapture(remainingMs);
    std::lock_guard lock(m_mutex);
    m_tracker.Extend(m_clock.GetTickCount(), remainingMs);   // the event lasts as long as its clip
}

void LiveEvents::PublishLocked(EventKind kind, const EventRecord& record, QImage picture, uint64_t serial,
                               const std::string* folder)
{
    EventNotice notice;
    notice.kind = kind;
    notice.event = serial != 0 ? serial : m_serial;
    notice.record = record;
    notice.folder = folder ? *folder : m_folder;
    notice.picture = std::move(picture);
    m_hub.Publish(notice);
}

void LiveEvents::TellStartedLocked()
{
    m_startPending = false;
    m_startTold = true;
    const EventRecord record = m_tracker.Snapshot();
    m_toldObjects = record.peakObjects;
    m_toldRate = record.peakRate;
    PublishLocked(EventKind::MotionStarted, record);
}

void LiveEvents::AtCycle(uint32_t tick)
{
    std::lock_guard lock(m_mutex);
    if (m_startPending)
        TellStartedLocked();
    // The recorder tells every end; this only keeps an event from waiting for ever should it not.
    if (m_tracker.EndsBy(tick - kUntoldEndGraceMs))
        EndUntoldLocked();
}

DrawSurface* LiveEvents::AfterPass(const PassFacts& facts)
{
    std::lock_guard lock(m_mutex);
    if (!m_tracker.Active())
        return nullptr;
    const bool mostSoFar = m_tracker.TakePass(facts.movingCells, facts.rate, facts.objects, facts.objectCount,
                                              facts.width, facts.height);
    if (m_startPending) {
        TellStartedLocked();   // with the count of the pass that started the recording
    } else if (m_startTold) {
        const EventRecord record = m_tracker.Snapshot();
        if (record.peakObjects != m_toldObjects || record.peakRate != m_toldRate) {
            m_toldObjects = record.peakObjects;
            m_toldRate = record.peakRate;
            PublishLocked(EventKind::MotionUpdated, record);
        }
    }
    if (!mostSoFar || facts.width <= 0 || facts.height <= 0)
        return nullptr;
    if (m_surface.Width() != facts.width || m_surface.Height() != facts.height)
        m_surface.Resize(facts.width, facts.height);
    m_composing = m_serial;
    return &m_surface;
}

void LiveEvents::PictureComposed()
{
    QImage picture = m_surface.Image();
    std::lock_guard lock(m_mutex);
    if (m_tracker.Active() && m_composing == m_serial)
        m_picture = std::move(picture);
}

void LiveEvents::ClipEnded(const std::string& path, bool kept, int64_t endMs, int64_t preCaptureMs, bool namePending)
{
    std::lock_guard lock(m_mutex);
    const ClipEnd end{path, kept, endMs, preCaptureMs, namePending};
    const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const HeldEvent& h) { return h.path == path; });
    if (held != m_held.end() && kept) {
        // The folder took the clip's name at last: its event is written as it was when it ended.
        PublishLocked(EventKind::MotionEnded, held->record, held->picture, held->serial, &held->folder);
        m_held.erase(held);
        return;
    }
    if (m_tracker.Active() && path == m_path) {
        EndLocked(end);
        return;
    }
    m_early.push_back(end);   // the recorder was faster than the event's start, or it is no event's clip
    while (m_early.size() > kEarlyEnds)
        m_early.pop_front();
}

void LiveEvents::EndLocked(const ClipEnd& end)
{
    if (!m_tracker.Active())
        return;
    if (!end.kept && end.namePending) {
        // Whole, but not under its name yet: the event waits for it (ClipEnded again, kept).
        if (m_startPending)
            TellStartedLocked();
        const int64_t startMs = m_tracker.Start().startMs;
        HeldEvent held{m_serial, m_path, m_folder,
                       m_tracker.Finish(std::max(end.endMs, startMs), !m_picture.isNull()), std::move(m_picture)};
        m_startTold = false;   // its end follows once the clip has its name
        if (end.preCaptureMs > 0)
            held.record.clipStartMs = startMs - end.preCaptureMs;
        m_picture = QImage();
        m_held.push_back(std::move(held));
        while (m_held.size() > kMostHeld)
            m_held.pop_front();   // the start-up repair rebuilds the line of one named later
        return;
    }
    if (!end.kept) {
        // No clip: no event, no picture, no end command; a start already told is taken back.
        // The failure itself is told by the recorder.
        m_startPending = false;
        const EventRecord record = m_tracker.Finish(end.endMs, false);
        m_picture = QImage();
        if (std::exchange(m_startTold, false))
            PublishLocked(EventKind::MotionWithdrawn, record);
        return;
    }
    if (m_startPending)
        TellStartedLocked();
    const int64_t startMs = m_tracker.Start().startMs;
    EventRecord record = m_tracker.Finish(std::max(end.endMs, startMs), !m_picture.isNull());
    if (end.preCaptureMs > 0)
        record.clipStartMs = startMs - end.preCaptureMs;
    m_startTold = false;
    PublishLocked(EventKind::MotionEnded, record, std::exchange(m_picture, QImage()));
}

void LiveEvents::EndUntoldLocked()
{
    std::error_code ec;
    EndLocked(ClipEnd{m_path, std::filesystem::is_regular_file(m_path, ec), WallClockMs(), 0});
}

void LiveEvents::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_tracker.Active())
            EndUntoldLocked();
    }
}
