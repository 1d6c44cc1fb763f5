// The events of the running program. It stands between the detection worker and the automatic
// recording: every recording that starts begins an event, the worker's passes feed it, and when
// the clip is over the event with its picture goes to the writer thread. All of it but Finish
// runs on the worker thread.
#pragma once

#include <QImage>

#include <functional>
#include <string>

#include "detection_record.h"
#include "event_tracker.h"
#include "event_writer.h"
#include "memory_surface.h"
#include "pass_observer.h"
#include "ports.h"

class LiveEvents : public AutoCaptureStarter, public PassObserver {
public:
    struct Hooks {
        // The event began (its first pass seen): the record so far and the clip's folder.
        std::function<void(const EventRecord& record, const std::string& folder)> started;
        // The event's files are written (on the writer's thread).
        EventWriter::Written written;
    };
    // recorder starts the clip; clipPath then names it (UTF-8 path, empty when nothing records).
    LiveEvents(const DetectionRecord& app, AutoCaptureStarter& recorder, std::function<std::string()> clipPath,
               TickSource& clock, Hooks hooks);
    ~LiveEvents() override;   // finishes an event still running and writes what is queued

    void StartAutoCapture() override;
    void ExtendAutoCapture(uint32_t remainingMs) override;
    void AtCycle(uint32_t tick) override;
    DrawSurface* AfterPass(const PassFacts& facts) override;
    void PictureComposed() override;

    // Ends a running event now (the worker has stopped); then waits for the writer.
    void Finish();
    void Drain() { m_writer.Drain(); }

private:
    void End();
    void TellStarted();

    const DetectionRecord& m_app;
    AutoCaptureStarter& m_recorder;
    std::function<std::string()> m_clipPath;
    TickSource& m_clock;
    Hooks m_hooks;
    EventTracker m_tracker;
    std::string m_folder;           // of the running event's clip
    bool m_startPending = false;    // the started hook waits for the event's first pass
    MemorySurface m_surface;        // the picture of the pass with the most moving cells so far
    QImage m_picture;
    EventWriter m_writer;
};

// The wall clock now, ms since the epoch.
int64_t WallClockMs();
