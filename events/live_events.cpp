/*
 * Wraps the real recorder so that each clip it starts also opens an event in the tracker. Passes
 * then feed the tracker, and a pass with more moving cells than before gets a surface to draw on,
 * which PictureComposed takes over as the event's picture. AtCycle closes the event when its time
 * is up, and End passes record and picture to the writer.
 */
#include "live_events.h"

#include <algorithm>
#include <chrono>

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// m_hooks is declared before m_writer, so it is already filled when its written hook is read here.
LiveEvents::LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
                       TickSource& clock, Hooks hooks)
    : m_app(app), m_recorder(recorder), m_clipPath(std::move(clipPath)), m_clock(clock), m_hooks(std::move(hooks)),
      m_writer(m_hooks.written)
{
}

LiveEvents::~LiveEvents() { Finish(); }

void LiveEvents::StartAutoCapture()
{
    m_recorder.StartAutoCapture();
    const std::string path = m_clipPath ? m_clipPath() : std::string();
    if (path.empty())
        return;   // nothing records, so there is no event
    // A running event must end before m_folder and the tracker are overwritten, since End still
    // needs the old values.
    if (m_tracker.Active())
        End();
    const size_t slash = path.rfind('/');
    m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    m_tracker.Begin(EventStartOf(m_app, WallClockMs(), m_clock.GetTickCount(),
                                 slash == std::string::npos ? path : path.substr(slash + 1)));
    m_picture = QImage();
    m_startPending = true;
}

void LiveEvents::ExtendAutoCapture(uint32_t remainingMs)
{
    m_recorder.ExtendAutoCapture(remainingMs);
    m_tracker.Extend(m_clock.GetTickCount(), remainingMs);   // the event lasts as long as its clip
}

void LiveEvents::TellStarted()
{
    m_startPending = false;
    if (m_hooks.started)
        m_hooks.started(m_tracker.Snapshot(), m_folder);
}

void LiveEvents::AtCycle(uint32_t tick)
{
    // If no pass has come since the start, the hook is told here with the counts still at zero.
    if (m_startPending)
        TellStarted();
    if (m_tracker.EndsBy(tick))
        End();
}

DrawSurface* LiveEvents::AfterPass(const PassFacts& facts)
{
    if (!m_tracker.Active())
        return nullptr;
    const bool mostSoFar = m_tracker.TakePass(facts.movingCells, facts.rate, facts.objects, facts.objectCount);
    if (m_startPending)
        TellStarted();   // with the count of the pass that started the recording
    if (!mostSoFar || facts.width <= 0 || facts.height <= 0)
        return nullptr;
    if (m_surface.Width() != facts.width || m_surface.Height() != facts.height)
        m_surface.Resize(facts.width, facts.height);
    return &m_surface;
}

void LiveEvents::PictureComposed() { m_picture = m_surface.Image(); }

void LiveEvents::End()
{
    if (!m_tracker.Active())
        return;
    // An event that ends before a pass or cycle still reports its start, so started comes before
    // written.
    if (m_startPending)
        TellStarted();
    // Without a composed picture the record names none.
    const EventRecord record = m_tracker.Finish(WallClockMs(), !m_picture.isNull());
    m_writer.Write(m_folder, record, m_picture);
    m_picture = QImage();
}

void LiveEvents::Finish()
{
    End();
    m_writer.Drain();
}
