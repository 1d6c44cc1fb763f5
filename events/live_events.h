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

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compose_picture.h"
#include "confirmation_record.h"
#include "detection_record.h"
#include "drawing_resources.h"
#include "event_hub.h"
#include "object_check.h"
#include "event_tracker.h"
#include "memory_surface.h"
#include "pass_observer.h"
#include "ports.h"

class LiveTamper;

// How an event's moving objects are confirmed by an object detector, read at the event's
// first pass (the settings dialog holds the frame lock while it changes them).
struct ConfirmSetup {
    int32_t filter = 0;        // 0 off, 1 mark, 2 require
    bool keep = false;         // with 2: an unconfirmed event's clip is kept (marked) instead of removed
    DetectorSettings detector;
};

class LiveEvents : public AutoCaptureStarter, public PassObserver {
public:
    // recorder starts the clip; clipPath then names it (UTF-8 path, empty when nothing records);
    // what happens is published to hub, which outlives this.
    LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
               TickSource& clock, EventHub& hub);
    ~LiveEvents() override;   // Finish

    // Confirmation by an object detector: setup is asked at each event's first pass (worker
    // thread, frame lock held); failed is told once, on the detector's thread, when the detector
    // cannot be made or fails (from then on the filter is off); alarm plays the tone held for a
    // confirmation. Before the worker starts.
    void SetConfirmation(std::function<ConfirmSetup()> setup, std::function<void(const std::string&)> failed,
                         std::function<void()> alarm);
    // The tamper watch, told of every pass before the events of motion (null: none). Before the
    // worker starts; it outlives the worker.
    void SetTamper(LiveTamper* tamper) { m_tamper = tamper; }

    // The trigger's alarm (worker thread): true when it waits for the running (or starting)
    // event's confirmation, false when it is to sound now.
    bool HoldsAlarm();
    // Waits for the checks handed over so far (tests).
    void DrainChecks();

    void StartAutoCapture() override;
    void ExtendAutoCapture(uint32_t remainingMs) override;
    void AtCycle(uint32_t tick) override;
    DrawSurface* AfterPass(const PassFacts& facts) override;
    void PictureComposed() override;
    std::vector<LabelledBox> ConfirmedBoxes(uint32_t tick) override;

    // The clip at path (UTF-8) has ended at endMs (wall time, ms since the epoch); kept: it
    // stands under that name with at least one frame; preCaptureMs of it lie before the event's
    // start. Any thread; an end that comes before its event has begun is kept for it.
    // namePending: the clip is whole but its folder refused the name for now; the event is held
    // (line, picture, end command and all) until the same clip is told again as kept.
    void ClipEnded(const std::string& path, bool kept, int64_t endMs, int64_t preCaptureMs, bool namePending = false);

    // Where the events seen while disarmed are logged (the clips' folder, UTF-8). Any thread.
    void SetDisarmedFolder(std::string folder);

    // Whether an event runs now (recorded or seen while disarmed). Any thread.
    bool Running();
    // The objects that count in the last pass (none after a change of light). Any thread.
    int32_t CurrentObjects() const { return m_currentObjects.load(std::memory_order_relaxed); }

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
        Confirmation confirmation = Confirmation::NotAsked;
        bool dropped = false;   // required and never confirmed: the clip goes once it has its name
    };
    static constexpr size_t kMostHeld = 16;
    // AfterPass for the events of motion.
    DrawSurface* MotionAfterPass(const PassFacts& facts);
    // m_mutex held for these.
    void EndLocked(const ClipEnd& end);
    void EndUntoldLocked();
    void EndDisarmedLocked();
    void TellStartedLocked();
    // Publishes a record of the running event (serial 0), or of the event serial in folder.
    void PublishLocked(EventKind kind, const EventRecord& record, QImage picture = {}, uint64_t serial = 0,
                       const std::string* folder = nullptr, Confirmation confirmation = Confirmation::NotAsked);
    // The running event's confirmation state, as its records carry it.
    Confirmation ConfirmationLocked() const;
    // The running event's record so far, with its confirmation.
    EventRecord SnapshotLocked() const;
    // Takes the finished checks of the running event; tick: now.
    void TakeChecksLocked(uint32_t tick);
    // Hands a check of this pass to the detector's thread when one is due; true when it did.
    bool CheckPassLocked(const PassFacts& facts);
    // The detector failed: the filter is off from now on, what it held is let through.
    void FailOpenLocked();
    // The running event ends required and never confirmed: no picture, no line, a start already
    // told taken back, its held alerts dropped. Its clip is removed by the caller.
    void DropUnconfirmedLocked(int64_t endMs);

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
    std::string m_disarmedFolder;   // of the events seen while disarmed
    bool m_disarmed = false;        // the running event was begun while disarmed
    bool m_startPending = false;    // the start waits for the event's first pass
    bool m_startTold = false;       // the running event's start is published
    int32_t m_toldObjects = 0;      // the peaks last published
    int32_t m_toldRate = 0;
    std::deque<ClipEnd> m_early;    // ends of clips whose event has not begun yet
    std::deque<HeldEvent> m_held;   // events whose clips wait for their names (oldest first)
    QImage m_picture;
    MemorySurface m_surface;        // the picture of the pass with the most moving cells so far (worker)

    // Confirmation (worker thread, m_mutex held, but the hooks).
    std::function<ConfirmSetup()> m_setup;
    std::function<void(const std::string&)> m_failed;
    std::function<void()> m_alarm;
    ConfirmSetup m_confirmSetup;                // of the running event
    int32_t m_filter = 0;                       // of the running event: 0 when off or failed
    bool m_setupPending = false;                // read at the event's first pass
    std::unique_ptr<ObjectCheckThread> m_checker;
    DetectorSettings m_checkerSettings;         // those m_checker was made with
    std::atomic<int32_t> m_detectorFailed{0};
    std::atomic<int32_t> m_currentObjects{0};
    bool m_failOpenDone = false;
    EventConfirmation m_confirm;
    bool m_pictureConfirmed = false;            // the picture is the best confirmation's pass
    bool m_alarmOwed = false;                   // a tone waits for the confirmation
    uint32_t m_alarmOwedTick = 0;
    std::vector<LabelledBox> m_liveBoxes;       // of the last check that found something
    uint32_t m_liveBoxesTick = 0;
    struct CheckPicture {
        uint32_t tick = 0;
        MemorySurface surface;
    };
    std::deque<CheckPicture> m_checkPictures;   // of the checks handed over, oldest first
    bool m_composingCheck = false;              // this pass's picture belongs to a check
    bool m_composingMost = false;               // ... and is the event's most moving pass
    DrawingResources m_resources;

    // The tamper watch (worker thread).
    LiveTamper* m_tamper = nullptr;
    bool m_tamperPicture = false;   // this pass's picture is a tamper's start
    bool m_tamperOnly = false;      // ... composed on m_tamperSurface: the events of motion did not want it
    MemorySurface m_tamperSurface;
};

// The wall clock now, ms since the epoch.
int64_t WallClockMs();
