// The events of the running program. It stands between the detection worker and the automatic
// recording: every recording that starts begins an event, the worker's passes feed it, and when
// the clip is over (the recorder says so, ClipEnded) the event with its picture is published to
// the event hub, with the clip's real end: also when the clip was cut short (a camera lost, the
// program ending) or the worker is held up (a settings dialog holds the frame lock). A clip that
// does not exist in the end (it could not be written, it got no frame) has no event: once its
// start was published, its withdrawal is.
// StartAutoCapture, ExtendAutoCapture, AtCycle, AfterPass and PictureComposed run on the worker
// thread; ClipEnded on any thread; Finish once the worker has stopped.
#pragma once

#include <QImage>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "detection_record.h"
#include "event_hub.h"
#include "event_tracker.h"
#include "memory_surface.h"
#include "pass_observer.h"
#include "ports.h"

class LiveEvents : public AutoCaptureStarter, public PassObserver {
public:
    // recorder starts the clip; clipPath then names it (UTF-8 path, empty when nothing records);
    // what happens is published to hub, which outlives this.
    LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
               TickSource& clock, EventHub& hub);
    ~LiveEvents() override;   // Finish

    void StartAutoCapture() override;
    void ExtendAutoCapture(uint32_t remainingMs) override;
    void AtCycle(uint32_t tick) override;
    DrawSurface* AfterPass(const PassFacts& facts) override;
    void PictureComposed() override;

    // The clip at path (UTF-8) has ended at endMs (wall time, ms since the epoch); kept: it
    // stands under that name with at least one frame; preCaptureMs of it lie before the event's
    // start. Any thread; an end that comes before its event has begun is kept for it.
    // namePending: the clip is whole but its folder refused the name for now; the event is held
    // (line, picture, end command and all) until the same clip is told again as kept.
    void ClipEnded(const std::string& path, bool kept, int64_t endMs, int64_t preCaptureMs, bool namePending = false);

    // Ends a running event now (the worker has stopped; the clip is over unless the recorder
    // could not be stopped) and publishes its end.
    void Finish();

    // How long after its planned end an event whose clip was never said to end is ended anyway
    // (its clip then counts as kept when it stands under its name).
    static constexpr uint32_t kUntoldEndGraceMs = 30000;

private:
    struct ClipEnd {
        std::string path;
        bool kept = false;
        int64_t endMs = 0;
        int64_t preCaptureMs = 0;
        bool namePending = false;
    };
    // A finished event whose clip waits for its name.
    struct HeldEvent {
        uint64_t serial = 0;
        std::string path;
        std::string folder;
        EventRecord record;
        QImage picture;
    };
    static constexpr size_t kMostHeld = 16;
    // m_mutex held for these.
    void EndLocked(const ClipEnd& end);
    void EndUntoldLocked();
    void TellStartedLocked();
    // Publishes a record of the running event (serial 0), or of the event serial in folder.
    void PublishLocked(EventKind kind, const EventRecord& record, QImage picture = {}, uint64_t serial = 0,
                       const std::string* folder = nullptr);

    const DetectionRecord& m_app;
    AutoCaptureStarter& m_recorder;
    std::function<std::string()> m_clipPath;
    TickSource& m_clock;
    EventHub& m_hub;

    std::mutex m_mutex;             // guards everything below but m_surface
    EventTracker m_tracker;
    std::string m_path;             // of the running event's clip
    std::string m_folder;           // of the running event's clip
    uint64_t m_serial = 0;          // numbers the events, so a picture is never given to the next one
    uint64_t m_composing = 0;       // the event whose picture is being composed on m_surface
    bool m_startPending = false;    // the start waits for the event's first pass
    bool m_startTold = false;       // the running event's start is published
    int32_t m_toldObjects = 0;      // the peaks last published
    int32_t m_toldRate = 0;
    std::deque<ClipEnd> m_early;    // ends of clips whose event has not begun yet
    std::deque<HeldEvent> m_held;   // events whose clips wait for their names (oldest first)
    QImage m_picture;
    MemorySurface m_surface;        // the picture of the pass with the most moving cells so far (worker)
};

// The wall clock now, ms since the epoch.
int64_t WallClockMs();
