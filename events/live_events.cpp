#include "live_events.h"

#include "live_tamper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// How long a found box stays framed in the live picture after its check's pass.
constexpr uint32_t kLiveBoxMs = 1000;
// How long a tone waits for an event to begin (the alarm comes before the recording's start).
constexpr uint32_t kAlarmWaitMs = 1000;
// Pictures kept of checks still under way (one waits while one runs).
constexpr size_t kCheckPictures = 3;
// Ends of clips kept for events not begun yet: a recording ends at once only when it fails
// straight away, so a few are plenty.
constexpr size_t kEarlyEnds = 4;
}  // namespace

LiveEvents::LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
                       TickSource& clock, EventHub& hub)
    : m_app(app), m_recorder(recorder), m_clipPath(std::move(clipPath)), m_clock(clock), m_hub(hub)
{
}

LiveEvents::~LiveEvents()
{
    Finish();
    std::unique_ptr<ObjectCheckThread> checker;
    {
        std::lock_guard lock(m_mutex);
        checker = std::move(m_checker);
    }
}

void LiveEvents::SetConfirmation(std::function<ConfirmSetup()> setup, std::function<void(const std::string&)> failed,
                                 std::function<void()> alarm)
{
    std::lock_guard lock(m_mutex);
    m_setup = std::move(setup);
    m_failed = std::move(failed);
    m_alarm = std::move(alarm);
}

void LiveEvents::DrainChecks()
{
    ObjectCheckThread* checker = nullptr;
    {
        std::lock_guard lock(m_mutex);
        checker = m_checker.get();
    }
    if (checker)
        checker->Drain();
}

Confirmation LiveEvents::ConfirmationLocked() const
{
    if (m_filter == 0)
        return Confirmation::NotAsked;
    return m_filter == 2 && !m_confirm.Confirmed() ? Confirmation::Awaited : Confirmation::Confirmed;
}

EventRecord LiveEvents::SnapshotLocked() const
{
    EventRecord record = m_tracker.Snapshot();
    if (m_filter != 0)
        FillConfirmation(record, m_confirm);
    return record;
}

bool LiveEvents::HoldsAlarm()
{
    std::lock_guard lock(m_mutex);
    const bool active = m_tracker.Active() && !m_setupPending;
    const int32_t filter = active ? m_filter
                           : (m_setup && m_detectorFailed.load(std::memory_order_relaxed) == 0 ? m_setup().filter : 0);
    if (filter != 2 || (active && m_confirm.Confirmed()))
        return false;
    m_alarmOwed = true;
    m_alarmOwedTick = m_clock.GetTickCount();
    return true;
}

void LiveEvents::FailOpenLocked()
{
    if (std::exchange(m_failOpenDone, true))
        return;
    const bool held = m_tracker.Active() && m_filter == 2;
    m_filter = 0;
    m_liveBoxes.clear();
    m_checkPictures.clear();
    if (held && m_startTold)
        PublishLocked(EventKind::MotionUpdated, SnapshotLocked());   // lets the held alerts through
    if (std::exchange(m_alarmOwed, false) && m_alarm)
        m_alarm();
}

void LiveEvents::TakeChecksLocked(uint32_t tick)
{
    if (m_detectorFailed.load(std::memory_order_relaxed) != 0)
        FailOpenLocked();
    if (m_alarmOwed && !m_tracker.Active() && tick - m_alarmOwedTick > kAlarmWaitMs)
        m_alarmOwed = false;   // no event came to confirm it
    if (!m_checker || m_filter == 0)
        return;
    for (const CheckDone& done : m_checker->TakeDone()) {
        if (!m_tracker.Active() || done.serial != m_serial)
            continue;   // a check of an event that is over
        const EventConfirmation::Taken taken = m_confirm.Take(done);
        std::vector<LabelledBox> labelled;
        for (const FoundObject& f : done.found)
            labelled.push_back({f.box, ConfirmationLabel(f)});
        if (!labelled.empty()) {
            m_liveBoxes = labelled;
            m_liveBoxesTick = done.tick;
        }
        if (taken.best) {
            const auto picture = std::find_if(m_checkPictures.begin(), m_checkPictures.end(),
                                              [&](const CheckPicture& p) { return p.tick == done.tick; });
            if (picture != m_checkPictures.end() && picture->surface.Width() > 0) {
                MemorySurface surface = picture->surface;
                DrawConfirmedBoxes(surface, m_resources, labelled);
                m_picture = surface.Image();
                m_pictureConfirmed = true;
            }
        }
        if (taken.confirms) {
            if (m_startPending)
                TellStartedLocked();
            PublishLocked(EventKind::MotionConfirmed, SnapshotLocked());
            if (std::exchange(m_alarmOwed, false) && m_alarm)
                m_alarm();
        }
    }
}

bool LiveEvents::CheckPassLocked(const PassFacts& facts)
{
    if (m_filter == 0 || facts.lightChange || !facts.frame || !facts.frame->m_pBits ||
        facts.frame->Width() != facts.width || facts.frame->Height() != facts.height || !m_confirm.Due(facts.tick))
        return false;
    const std::vector<RECT> boxes = BoxesToCheck(facts.objects, facts.objectCount, facts.minObjectCells);
    if (boxes.empty())
        return false;   // nothing that counts moves: nothing is looked at
    if (!m_checker || m_checkerSettings.model != m_confirmSetup.detector.model ||
        m_checkerSettings.classes != m_confirmSetup.detector.classes ||
        m_checkerSettings.confidence != m_confirmSetup.detector.confidence) {
        m_checker.reset();
        m_checkerSettings = m_confirmSetup.detector;
        m_checker = std::make_unique<ObjectCheckThread>(m_checkerSettings, [this](const std::string& why) {
            m_detectorFailed.store(1, std::memory_order_relaxed);
            if (m_failed)
                m_failed(why);
        });
    }
    CheckJob job = MakeCheckJob(BgrPicture{facts.frame->m_pBits, facts.width, facts.height}, boxes);
    job.serial = m_serial;
    job.tick = facts.tick;
    job.wallMs = WallClockMs();
    if (!m_checker->Submit(std::move(job)))
        return false;
    m_confirm.Checked(facts.tick);
    return true;
}

std::vector<LabelledBox> LiveEvents::ConfirmedBoxes(uint32_t tick)
{
    std::lock_guard lock(m_mutex);
    if (!m_tracker.Active() || m_filter == 0 || tick - m_liveBoxesTick > kLiveBoxMs)
        return {};
    return m_liveBoxes;
}

bool LiveEvents::Running()
{
    std::lock_guard lock(m_mutex);
    return m_tracker.Active();
}

void LiveEvents::SetDisarmedFolder(std::string folder)
{
    std::lock_guard lock(m_mutex);
    m_disarmedFolder = std::move(folder);
}

void LiveEvents::StartAutoCapture()
{
    if (m_app.m_bArmed.load(std::memory_order_relaxed) == 0) {
        // Disarmed: nothing records; the motion is an event of its own, without clip or picture,
        // that lasts as long as its clip would have.
        std::lock_guard lock(m_mutex);
        if (m_tracker.Active())
            EndUntoldLocked();
        m_path.clear();
        m_folder = m_disarmedFolder;
        m_tracker.Begin(EventStartOf(m_app, WallClockMs(), m_clock.GetTickCount(), std::string()));
        ++m_serial;
        m_picture = QImage();
        m_disarmed = true;
        m_startPending = true;
        m_startTold = false;
        return;
    }
    // Not under the lock: the recorder is served on the user-interface thread, which may be
    // ending the last clip meanwhile (ClipEnded).
    m_recorder.StartAutoCapture();
    const std::string path = m_clipPath ? m_clipPath() : std::string();
    if (path.empty())
        return;   // nothing records, so there is no event
    std::lock_guard lock(m_mutex);
    if (m_tracker.Active())
        EndUntoldLocked();
    m_disarmed = false;
    const size_t slash = path.rfind('/');
    m_path = path;
    m_folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    m_tracker.Begin(EventStartOf(m_app, WallClockMs(), m_clock.GetTickCount(),
                                 slash == std::string::npos ? path : path.substr(slash + 1)));
    ++m_serial;
    m_picture = QImage();
    m_startPending = true;
    m_startTold = false;
    m_setupPending = true;
    m_filter = 0;
    m_confirm.Reset();
    m_pictureConfirmed = false;
    m_liveBoxes.clear();
    m_checkPictures.clear();
    if (m_alarmOwed && m_clock.GetTickCount() - m_alarmOwedTick > kAlarmWaitMs)
        m_alarmOwed = false;
    const auto early = std::find_if(m_early.begin(), m_early.end(), [&](const ClipEnd& e) { return e.path == path; });
    if (early != m_early.end()) {
        const ClipEnd end = *early;
        m_early.erase(early);
        EndLocked(end);
    }
}

void LiveEvents::ExtendAutoCapture(uint32_t remainingMs)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_disarmed && m_tracker.Active()) {
            m_tracker.Extend(m_clock.GetTickCount(), remainingMs);
            return;
        }
    }
    m_recorder.ExtendAutoCapture(remainingMs);
    std::lock_guard lock(m_mutex);
    m_tracker.Extend(m_clock.GetTickCount(), remainingMs);   // the event lasts as long as its clip
}

void LiveEvents::PublishLocked(EventKind kind, const EventRecord& record, QImage picture, uint64_t serial,
                               const std::string* folder, Confirmation confirmation)
{
    EventNotice notice;
    notice.kind = kind;
    notice.event = serial != 0 ? serial : m_serial;
    notice.record = record;
    if (m_disarmed && serial == 0)
        notice.record.kind = kDisarmedKind;   // the gate holds back every alert of it
    notice.folder = folder ? *folder : m_folder;
    notice.picture = std::move(picture);
    notice.confirmation = serial != 0 ? confirmation : ConfirmationLocked();
    m_hub.Publish(notice);
}

void LiveEvents::TellStartedLocked()
{
    m_startPending = false;
    m_startTold = true;
    const EventRecord record = SnapshotLocked();
    m_toldObjects = record.peakObjects;
    m_toldRate = record.peakRate;
    PublishLocked(EventKind::MotionStarted, record);
}

void LiveEvents::AtCycle(uint32_t tick)
{
    std::lock_guard lock(m_mutex);
    TakeChecksLocked(tick);
    if (m_startPending)
        TellStartedLocked();
    if (m_disarmed && m_tracker.EndsBy(tick)) {
        EndDisarmedLocked();
        return;
    }
    // The recorder tells every end; this only keeps an event from waiting for ever should it not.
    if (m_tracker.EndsBy(tick - kUntoldEndGraceMs))
        EndUntoldLocked();
}

DrawSurface* LiveEvents::AfterPass(const PassFacts& facts)
{
    int32_t counted = 0;
    for (int32_t k = 0; !facts.lightChange && facts.objects && k < facts.objectCount; ++k)
        counted += facts.objects[k].nCells >= facts.minObjectCells ? 1 : 0;
    m_currentObjects.store(counted, std::memory_order_relaxed);
    m_tamperPicture = m_tamper && m_tamper->Observe(facts, WallClockMs());
    m_tamperOnly = false;
    DrawSurface* surface = MotionAfterPass(facts);
    if (!m_tamperPicture || surface)
        return surface;   // one picture serves both
    if (facts.width <= 0 || facts.height <= 0) {
        m_tamperPicture = false;
        m_tamper->PictureComposed({});
        return nullptr;
    }
    if (m_tamperSurface.Width() != facts.width || m_tamperSurface.Height() != facts.height)
        m_tamperSurface.Resize(facts.width, facts.height);
    m_tamperOnly = true;
    return &m_tamperSurface;
}

DrawSurface* LiveEvents::MotionAfterPass(const PassFacts& facts)
{
    std::lock_guard lock(m_mutex);
    if (!m_tracker.Active())
        return nullptr;
    if (std::exchange(m_setupPending, false)) {
        m_confirmSetup = m_setup && m_detectorFailed.load(std::memory_order_relaxed) == 0 ? m_setup() : ConfirmSetup{};
        m_filter = std::clamp(m_confirmSetup.filter, 0, 2);
    }
    TakeChecksLocked(facts.tick);
    const bool mostSoFar = m_tracker.TakePass(facts.movingCells, facts.rate, facts.objects, facts.objectCount,
                                              facts.width, facts.height);
    const bool checked = CheckPassLocked(facts);
    if (m_startPending) {
        TellStartedLocked();   // with the count of the pass that started the recording
    } else if (m_startTold) {
        const EventRecord record = SnapshotLocked();
        if (record.peakObjects != m_toldObjects || record.peakRate != m_toldRate) {
            m_toldObjects = record.peakObjects;
            m_toldRate = record.peakRate;
            PublishLocked(EventKind::MotionUpdated, record);
        }
    }
    if (m_disarmed)
        return nullptr;   // nothing of a disarmed event is kept but its line
    // Once confirmed, the picture is that of the best confirmation.
    m_composingMost = mostSoFar && !m_pictureConfirmed;
    m_composingCheck = checked;
    if ((!m_composingMost && !checked) || facts.width <= 0 || facts.height <= 0)
        return nullptr;
    if (m_surface.Width() != facts.width || m_surface.Height() != facts.height)
        m_surface.Resize(facts.width, facts.height);
    m_composing = m_serial;
    if (checked) {
        // The check's pass, kept for the picture should the check be the event's best.
        m_checkPictures.push_back(CheckPicture{facts.tick, {}});
        while (m_checkPictures.size() > kCheckPictures)
            m_checkPictures.pop_front();
    }
    return &m_surface;
}

void LiveEvents::PictureComposed()
{
    if (std::exchange(m_tamperPicture, false)) {
        if (m_tamperOnly) {
            m_tamper->PictureComposed(m_tamperSurface.Image());
            return;
        }
        m_tamper->PictureComposed(m_surface.Image());
    }
    QImage picture = m_surface.Image();
    std::lock_guard lock(m_mutex);
    if (!m_tracker.Active() || m_composing != m_serial)
        return;
    if (m_composingCheck && !m_checkPictures.empty())
        m_checkPictures.back().surface = m_surface;
    if (m_composingMost)
        m_picture = std::move(picture);
}

void LiveEvents::ClipEnded(const std::string& path, bool kept, int64_t endMs, int64_t preCaptureMs, bool namePending)
{
    std::lock_guard lock(m_mutex);
    const ClipEnd end{path, kept, endMs, preCaptureMs, namePending};
    const auto held = std::find_if(m_held.begin(), m_held.end(), [&](const HeldEvent& h) { return h.path == path; });
    if (held != m_held.end() && kept) {
        if (held->dropped) {
            // Its event ended unconfirmed where a confirmation was required: now that the clip
            // stands under its name it goes, as it would have at once in a writable folder.
            std::error_code ec;
            std::filesystem::remove(std::filesystem::u8path(path), ec);
        } else {
            // The folder took the clip's name at last: its event is written as it was when it ended.
            PublishLocked(EventKind::MotionEnded, held->record, held->picture, held->serial, &held->folder,
                          held->confirmation);
        }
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
        TakeChecksLocked(m_clock.GetTickCount());
        if (m_filter == 2 && !m_confirm.Confirmed() && !m_confirmSetup.keep) {
            // Required and never confirmed: the clip is to go, but the folder that refused its
            // name refuses its removal as well; it is removed once it has its name. Its event
            // ends now, with nothing of it written.
            HeldEvent held{m_serial, m_path, m_folder, {}, {}};
            held.dropped = true;
            DropUnconfirmedLocked(end.endMs);
            m_held.push_back(std::move(held));
            while (m_held.size() > kMostHeld)
                m_held.pop_front();
            return;
        }
        if (m_startPending)
            TellStartedLocked();
        const int64_t startMs = m_tracker.Start().startMs;
        HeldEvent held{m_serial, m_path, m_folder,
                       m_tracker.Finish(std::max(end.endMs, startMs), !m_picture.isNull()), std::move(m_picture)};
        if (m_filter != 0)
            FillConfirmation(held.record, m_confirm);
        held.confirmation = ConfirmationLocked();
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
    TakeChecksLocked(m_clock.GetTickCount());
    if (m_filter == 2 && !m_confirm.Confirmed() && !m_confirmSetup.keep) {
        // Required and never confirmed: the clip goes, with no picture and no line.
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(end.path), ec);
        DropUnconfirmedLocked(end.endMs);
        return;
    }
    if (m_startPending)
        TellStartedLocked();
    const int64_t startMs = m_tracker.Start().startMs;
    EventRecord record = m_tracker.Finish(std::max(end.endMs, startMs), !m_picture.isNull());
    if (m_filter != 0)
        FillConfirmation(record, m_confirm);
    if (end.preCaptureMs > 0)
        record.clipStartMs = startMs - end.preCaptureMs;
    m_startTold = false;
    m_alarmOwed = false;
    PublishLocked(EventKind::MotionEnded, record, std::exchange(m_picture, QImage()));
}

void LiveEvents::DropUnconfirmedLocked(int64_t endMs)
{
    // A start already told is taken back (its alerts were held and are dropped).
    m_startPending = false;
    const EventRecord record = m_tracker.Finish(endMs, false);
    m_picture = QImage();
    m_alarmOwed = false;
    if (std::exchange(m_startTold, false))
        PublishLocked(EventKind::MotionWithdrawn, record);
}

void LiveEvents::EndDisarmedLocked()
{
    if (m_startPending)
        TellStartedLocked();
    // It ends when its clip would have: its length is counted on the clock of the passes.
    const EventStart& start = m_tracker.Start();
    const int32_t lasted = static_cast<int32_t>(m_clock.GetTickCount() - start.tick);
    EventRecord record = m_tracker.Finish(start.startMs + std::max(lasted, 0), false);
    record.clip.clear();
    record.kind = kDisarmedKind;
    m_startTold = false;
    m_disarmed = false;
    PublishLocked(EventKind::MotionEnded, record);
}

void LiveEvents::EndUntoldLocked()
{
    if (m_disarmed) {
        EndDisarmedLocked();
        return;
    }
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
