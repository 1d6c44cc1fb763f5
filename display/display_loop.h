// The worker thread's loop: display cycles of 67 ms, each paced, checked for the stop flag,
// with a detection pass when one is due, and the picture composed on the off-screen surface
// and handed to the window. DisplayLoop runs one cycle at a time, so tests can drive it
// against a fake clock; DisplayWorker runs it on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "compose_picture.h"
#include "detection_pass.h"
#include "dib_painter.h"
#include "drawing_resources.h"
#include "frame_ring.h"
#include "object_analyzer.h"
#include "pass_observer.h"
#include "ports.h"

inline constexpr uint32_t kDisplayCycleMs = 67;
// While the camera is lost nothing moves in the picture and no pass runs: cycles of 500 ms
// still show every second of the time stamp, and wake the worker twice a second, not 15 times.
inline constexpr uint32_t kPausedCycleMs = 500;

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for ms milliseconds.
    virtual void Sleep(uint32_t ms) = 0;
};

class LocalClock {
public:
    virtual ~LocalClock() = default;
    // The local time now, for the time stamp.
    virtual LocalTime Now() = 0;
};

// What the view gives the loop for its picture: the off-screen surface and the copy to the
// window. Both are called on the worker thread while it holds the frame lock and the draw lock.
class FrontBuffer {
public:
    virtual ~FrontBuffer() = default;
    // The surface to compose on (the view's m_dcMem); null while there is none, and then the
    // cycle draws nothing.
    virtual DrawSurface* OffscreenSurface() = 0;
    // The picture on surface is finished: copy it into the front image and ask the window for
    // a repaint (queued; no widget may be touched here).
    virtual void Publish(const DrawSurface& surface) = 0;
};

// The view's state the loop reads and writes. The view owns all of it and keeps it alive
// while the loop runs.
struct DisplayView {
    CObjectAnalyzer& analyzer;               // its m_pApp is the detection record
    FrameRing& ring;                         // m_ring
    const std::atomic<int32_t>& frameWidth;  // m_nFrameWidth, read anew every cycle
    const std::atomic<int32_t>& frameHeight; // m_nFrameHeight
    const std::atomic<int32_t>& bDiff;       // m_bDiff
    const std::atomic<int32_t>& bBack;       // m_bBack
    std::atomic<int32_t>& bStopThread;       // m_bStopThread: 1 ends the loop
    SyncLock* frameLock;                     // m_hFrameMutex (null: no locking)
    SyncLock* drawLock;                      // m_hDrawMutex (null: no locking)
    FrontBuffer& front;
    const std::atomic<int32_t>* bPaused = nullptr;   // 1: no detection pass (the camera is lost); null: never
    FrameFeed* feed = nullptr;               // the camera's frames as stored (null: every due pass runs,
                                             // and every cycle composes its picture)
    // 0 while the window shows nothing of the picture (hidden, minimised, covered): no picture is
    // composed then, while passes, triggers and the observer go on; null: always shown.
    const std::atomic<int32_t>* bShown = nullptr;
};

// The clocks and starters the loop needs besides the view.
struct DisplayPorts {
    TickSource& clock;
    Sleeper& sleeper;
    LocalClock& localClock;
    AlarmStarter& alarm;
    AutoCaptureStarter& autoCapture;
    PassObserver* observer = nullptr;        // told of every cycle and pass; may be null
};

// How one display cycle went, for the caller and for tests.
enum class CycleOutcome {
    Stopped,        // the stop flag was seen: the loop is over
    Drawn,          // the picture was composed and published
    Unchanged,      // nothing the picture shows changed since the last one: it stands as it is
    Hidden,         // the window shows nothing: no picture composed
    NoSurface,      // both locks held, but the view had no surface
    LockFailed,     // the frame lock or the draw lock could not be taken: nothing drawn
};

// One of the view's locks as the loop takes it: a wait without limit gives up once the stop
// flag is set, so that the loop can end while another copy of the program holds the lock.
class StoppableLock final : public SyncLock {
public:
    StoppableLock(SyncLock& lock, const std::atomic<int32_t>& stop) : m_lock(lock), m_stop(stop) {}
    bool Wait(uint32_t timeoutMs) override
    {
        return timeoutMs == INFINITE ? m_lock.WaitUnlessStopped(m_stop) : m_lock.Wait(timeoutMs);
    }
    void Release() override { m_lock.Release(); }

private:
    SyncLock& m_lock;
    const std::atomic<int32_t>& m_stop;
};

class DisplayLoop {
public:
    DisplayLoop(const DisplayView& view, const DisplayPorts& ports);
    DisplayLoop(const DisplayLoop&) = delete;
    DisplayLoop& operator=(const DisplayLoop&) = delete;

    // Set-up: the pass state from the tick count now and the drawing resources. The stop flag
    // is left as it is: whoever starts the loop clears it before (ClearStop), so a stop asked
    // for while the loop is still setting up is never overwritten.
    void Begin();
    // One display cycle: pacing, stop check, detection pass when due, drawing.
    CycleOutcome RunOneCycle();
    // End: drops the drawing resources and releases the object table under the frame lock.
    void End();
    // Begin, cycles until the stop flag is seen, End.
    void Run();

    // Asks the loop to end; it sees the flag at the start of its next cycle.
    void RequestStop() { m_view.bStopThread.store(1, std::memory_order_relaxed); }
    // Sets the stop flag to 0; call it before the loop is started.
    void ClearStop() { m_view.bStopThread.store(0, std::memory_order_relaxed); }
    // The next cycle composes the picture whatever changed (the window shows again, or
    // something drawn over it came or went). Any thread.
    void RequestRedraw() { m_redraw.fetch_add(1, std::memory_order_relaxed); }

    // The worker's own state; read it only from the thread that runs the loop (or after it).
    const PassState& State() const { return m_state; }
    PassOutcome LastPass() const { return m_lastPass; }

private:
    // Pacing of one cycle: the remaining time of the cycle (a longer one while the camera is
    // lost), or 1 ms when it is used up.
    void Pace();
    CycleOutcome Draw();
    // The pass of this cycle for the observer, under both locks.
    void TellObserver();

    // Everything the picture is composed from, as far as it can change between two cycles:
    // a picture of the same key is the same picture.
    struct PictureKey {
        uint64_t frame = 0;          // frames stored so far
        uint64_t passes = 0;         // passes run so far
        uint32_t redraw = 0;         // redraws asked for so far
        PictureView view{};
        const DrawSurface* surface = nullptr;
        int surfaceWidth = 0;
        int surfaceHeight = 0;
        int32_t flags[8]{};          // the record's switches and figures the drawing reads
        LocalTime time{};
        std::vector<LabelledBox> confirmed;
        bool operator==(const PictureKey&) const;
    };
    // A key that equals the last composed one within a second of it: nothing to compose. A
    // picture is composed at least once a second all the same.
    bool SameAsLast(const PictureKey& key) const;

    DisplayView m_view;
    DisplayPorts m_ports;
    std::optional<StoppableLock> m_frameLock;   // the view's locks, when it has them
    std::optional<StoppableLock> m_drawLock;
    TriggerPorts m_triggerPorts;
    PassState m_state;
    PassOutcome m_lastPass = PassOutcome::NotDue;
    CDibPainter m_painter;
    CDibPainter m_observerPainter;               // for the observer's pictures
    std::optional<DrawingResources> m_resources;   // from Begin to End
    std::atomic<uint32_t> m_redraw{0};
    uint64_t m_passesRan = 0;
    std::optional<PictureKey> m_lastKey;         // of the picture last composed; none: compose
    uint32_t m_lastComposed = 0;                 // tick of the cycle that composed it
};

// At most this long a picture stands before it is composed again, changed or not.
inline constexpr uint32_t kLongestUnchangedMs = 1000;

// The sleep of one cycle's pacing: remaining = dwLastCycle + cycle - now as an unsigned 32-bit
// number; that when it lies in 1..cycle, else 1 ms (the cycle overran, or the clock went back).
uint32_t PacingSleepMs(uint32_t lastCycle, uint32_t now, uint32_t cycleMs = kDisplayCycleMs);
