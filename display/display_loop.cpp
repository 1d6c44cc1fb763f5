/*
 * Paces the worker's cycles, runs a detection pass when one is due, and composes and publishes the
 * picture unless it would equal the last one. Each cycle sleeps first, then looks at the stop
 * flag, then lets the pass update the state that drawing reads. Drawing holds the frame lock and
 * then the draw lock, and compares a key of the picture's inputs with the key of the last composed
 * picture. Begin must come before the first cycle, which calls it itself if needed; End gives back
 * what the loop and the record hold.
 */
#include "display_loop.h"

#include <algorithm>
#include <iterator>

uint32_t PacingSleepMs(uint32_t lastCycle, uint32_t now, uint32_t cycleMs)
{
    // With a cycle of 67, lastCycle 1000 and now 1020 leave 47 ms; now 1100 wraps to 4294967263,
    // above 67, and gives 1. A tick count that wraps does no harm: lastCycle 4294967290 and now 10
    // leave 51.
    const uint32_t remaining = lastCycle + cycleMs - now;
    return remaining >= 1 && remaining <= cycleMs ? remaining : 1;
}

DisplayLoop::DisplayLoop(const DisplayView& view, const DisplayPorts& ports)
    : m_view(view), m_ports(ports), m_triggerPorts{ports.clock, ports.alarm, ports.autoCapture}
{
    // From here on m_view points at the loop's own wrapper, so every wait in this class, and the
    // lock handed to the detection pass, can end on the stop flag. The pointers lead into this
    // object, which therefore must not be copied.
    if (view.frameLock)
        m_view.frameLock = &m_frameLock.emplace(*view.frameLock, view.bStopThread);
    if (view.drawLock)
        m_view.drawLock = &m_drawLock.emplace(*view.drawLock, view.bStopThread);
}

void DisplayLoop::Begin()
{
    m_state = PassState::AtLoopStart(m_ports.clock.GetTickCount());
    m_lastPass = PassOutcome::NotDue;
    m_resources.emplace();
    m_lastKey.reset();
}

void DisplayLoop::Pace()
{
    const bool paused = m_view.bPaused && m_view.bPaused->load(std::memory_order_relaxed) == 1;
    m_ports.sleeper.Sleep(PacingSleepMs(m_state.dwLastCycle, m_ports.clock.GetTickCount(),
                                        paused ? kPausedCycleMs : kDisplayCycleMs));
    // Read again after the sleep: the next cycle is measured from the real wake-up, so a late one
    // is not made up for by shorter cycles. This tick also stands for the cycle in Draw and for
    // the observer.
    m_state.dwLastCycle = m_ports.clock.GetTickCount();
}

CycleOutcome DisplayLoop::RunOneCycle()
{
    if (!m_resources)
        Begin();
    // The stop flag is read after the sleep, so a stop asked for while sleeping ends the loop
    // before any more work.
    Pace();
    if (m_view.bStopThread.load(std::memory_order_relaxed) == 1)
        return CycleOutcome::Stopped;
    if (m_ports.observer)
        m_ports.observer->AtCycle(m_state.dwLastCycle);

    // While the camera is lost the picture is a frozen one: nothing can move in it.
    if (m_view.bPaused && m_view.bPaused->load(std::memory_order_relaxed) == 1) {
        // Keeps Draw from counting an earlier pass again and telling the observer of it twice.
        m_lastPass = PassOutcome::NotDue;
        return Draw();
    }
    m_lastPass = RunDetectionPassIfDue(m_view.analyzer, m_view.ring,
                                       m_view.frameWidth.load(std::memory_order_relaxed),
                                       m_view.frameHeight.load(std::memory_order_relaxed), m_state,
                                       m_view.frameLock, m_triggerPorts, m_view.feed);
    return Draw();
}

CycleOutcome DisplayLoop::Draw()
{
    SyncLock* frameLock = m_view.frameLock;
    SyncLock* drawLock = m_view.drawLock;
    if (frameLock && !frameLock->Wait(INFINITE))
        return CycleOutcome::LockFailed;
    if (drawLock && !drawLock->Wait(INFINITE)) {
        // A lock already taken must be given back here, since the releases at the end are not
        // reached.
        if (frameLock)
            frameLock->Release();
        return CycleOutcome::LockFailed;
    }

    // Comes before the surface is looked at, so passes are counted and told even while the window
    // is hidden.
    if (m_lastPass == PassOutcome::Ran) {
        ++m_passesRan;
        if (m_ports.observer)
            TellObserver();
    }

    CycleOutcome outcome = CycleOutcome::NoSurface;
    if (m_view.bShown && m_view.bShown->load(std::memory_order_relaxed) == 0) {
        // What the window shows once it comes back is composed then.
        m_lastKey.reset();
        outcome = CycleOutcome::Hidden;
    } else if (DrawSurface* surface = m_view.front.OffscreenSurface()) {
        const DetectionRecord& app = *m_view.analyzer.m_pApp;
        PictureKey key;
        key.view = PictureView{m_view.frameWidth.load(std::memory_order_relaxed),
                               m_view.frameHeight.load(std::memory_order_relaxed),
                               m_view.bDiff.load(std::memory_order_relaxed),
                               m_view.bBack.load(std::memory_order_relaxed)};
        key.confirmed =
            m_ports.observer ? m_ports.observer->ConfirmedBoxes(m_state.dwLastCycle) : std::vector<LabelledBox>{};
        key.time = m_ports.localClock.Now();
        // Without a feed there is no count of stored frames to tell a new picture by, so the rest
        // of the key stays at its defaults and is not compared.
        if (m_view.feed) {
            key.frame = m_view.feed->stored.load();
            key.passes = m_passesRan;
            key.redraw = m_redraw.load(std::memory_order_relaxed);
            // A new or resized surface does not hold the last picture, so it has to be composed
            // again even if all else is equal.
            key.surface = surface;
            key.surfaceWidth = surface->Width();
            key.surfaceHeight = surface->Height();
            const auto flag = [](const std::atomic<int32_t>& f) { return f.load(std::memory_order_relaxed); };
            key.flags[0] = flag(app.m_bMotion);
            key.flags[1] = flag(app.m_bMotionArea);
            key.flags[2] = flag(app.m_bObject);
            key.flags[3] = flag(app.m_bTrace);
            key.flags[4] = flag(app.m_bEasyInfo);
            key.flags[5] = flag(app.m_nLatticeSize);
            key.flags[6] = flag(app.m_nMinObjectCells);
            key.flags[7] = flag(app.m_nTamperShown);
        }
        if (m_view.feed && SameAsLast(key)) {
            outcome = CycleOutcome::Unchanged;
        } else {
            // Draws from the key's own view, time and boxes, so the key kept below describes what
            // was drawn; it may be moved from only after this call.
            ComposePicture(m_painter, *surface, *m_resources, app, key.view, m_state, key.time, key.confirmed);
            m_view.front.Publish(*surface);
            m_lastComposed = m_state.dwLastCycle;
            m_lastKey = std::move(key);
            outcome = CycleOutcome::Drawn;
        }
    }

    if (drawLock)
        drawLock->Release();
    if (frameLock)
        frameLock->Release();
    return outcome;
}

bool DisplayLoop::PictureKey::operator==(const PictureKey& o) const
{
    return frame == o.frame && passes == o.passes && redraw == o.redraw && view == o.view && surface == o.surface &&
           surfaceWidth == o.surfaceWidth && surfaceHeight == o.surfaceHeight &&
           std::equal(std::begin(flags), std::end(flags), std::begin(o.flags)) && time == o.time &&
           confirmed == o.confirmed;
}

bool DisplayLoop::SameAsLast(const PictureKey& key) const
{
    // The unsigned difference stays right when the tick count wraps between the two cycles.
    return m_lastKey && *m_lastKey == key && m_state.dwLastCycle - m_lastComposed < kLongestUnchangedMs;
}

void DisplayLoop::TellObserver()
{
    const DetectionRecord& app = *m_view.analyzer.m_pApp;
    const int32_t W = m_view.frameWidth.load(std::memory_order_relaxed);
    const int32_t H = m_view.frameHeight.load(std::memory_order_relaxed);
    PassFacts facts;
    facts.tick = m_ports.clock.GetTickCount();
    facts.width = W;
    facts.height = H;
    facts.movingCells = m_state.nMovingCells;
    facts.rate = MovingRate(app.m_nLatticeSize.load(std::memory_order_relaxed), m_state.nMovingCells,
                            app.m_imgDiff.Width(), app.m_imgDiff.Height());
    // Borrowed from the record, like the frame below: the pointers are covered by the frame lock
    // that Draw holds during this call.
    facts.objects = app.m_pObjects.get();
    // With nLabelEnd 5 and FIRST_LABEL 2 there are 3 objects; a smaller nLabelEnd gives 0, not a
    // negative count.
    facts.objectCount = facts.objects ? std::max(m_state.nLabelEnd - FIRST_LABEL, 0) : 0;
    facts.lightChange = m_state.bLightChange;
    facts.frame = &app.m_imgFrame;
    facts.minObjectCells = app.m_nMinObjectCells.load(std::memory_order_relaxed);
    if (DrawSurface* surface = m_ports.observer->AfterPass(facts)) {
        // The same drawing as the window's, over the camera picture whatever the window shows.
        ComposePicture(m_observerPainter, *surface, *m_resources, app, PictureView{W, H, 0, 0}, m_state,
                       m_ports.localClock.Now());
        m_ports.observer->PictureComposed();
    }
}

void DisplayLoop::End()
{
    m_resources.reset();
    SyncLock* frameLock = m_view.frameLock;
    // Without the lock (another copy of the program holds it while this loop stops) the table
    // stays with the record, which still owns it; the next loop's first pass with detection on
    // replaces it.
    if (frameLock && !frameLock->Wait(INFINITE))
        return;
    // Freed under the frame lock, because drawing reads the table under that same lock.
    m_view.analyzer.m_pApp->m_pObjects.reset();
    if (frameLock)
        frameLock->Release();
}

void DisplayLoop::Run()
{
    Begin();
    // A failed lock or a missing surface does not end the loop. A wait given up because of the
    // stop flag returns LockFailed, and the next cycle then sees the flag and returns Stopped.
    while (RunOneCycle() != CycleOutcome::Stopped) {
    }
    End();
}
