// The tamper watch of the running program: on the detection worker, after each pass, the
// picture the pass compared is given to the watch (TamperAlarm 1; nothing at all is done with
// it off). A camera covered or turned is an event of its own kind: its start is published with
// the pass's picture, drawn with "CAMERA COVERED" or "CAMERA MOVED" (the text stands in every
// picture while it lasts), and its end when the picture is normal again, with how long it
// lasted. Seen while disarmed it is kept (its lines) and told to no one (the gate).
// Observe and PictureComposed run on the worker thread; SetPlace on any thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <mutex>
#include <string>

#include "detection_record.h"
#include "event_hub.h"
#include "pass_observer.h"
#include "tamper_watch.h"

// What the picture's text shows (DetectionRecord::m_nTamperShown).
inline constexpr int32_t kTamperShownNone = 0;
inline constexpr int32_t kTamperShownCovered = 1;
inline constexpr int32_t kTamperShownMoved = 2;

class LiveTamper {
public:
    LiveTamper(DetectionRecord& app, EventHub& hub);

    // Where the lines and pictures go (the clips' folder, UTF-8) and the camera's name. Any thread.
    void SetPlace(std::string folder, std::string camera);

    // After a pass, with the frame lock held; nowMs: the wall clock at facts.tick. True when a
    // tamper starts with this pass: its picture is wanted, and PictureComposed is to follow.
    bool Observe(const PassFacts& facts, int64_t nowMs);
    // The picture of the pass that started it (null: none could be composed); its start is published.
    void PictureComposed(QImage picture);
    // The program ends (the worker has stopped): a start not yet published is published, and a
    // tamper still going on ends at nowMs (the wall clock), its end line spanning the time it
    // lasted up to then, as the last motion event ends with the program.
    void Finish(int64_t nowMs);

    TamperKind Current() const { return m_running ? m_kind : TamperKind::None; }

private:
    void Start(TamperKind kind, int64_t atMs);
    void End(int64_t atMs);
    void PublishStart(QImage picture);

    DetectionRecord& m_app;
    EventHub& m_hub;
    TamperWatch m_watch;
    bool m_watching = false;       // the watch has seen pictures since it was last reset
    bool m_running = false;        // a tamper goes on
    bool m_startPending = false;   // its start waits for its picture
    TamperKind m_kind = TamperKind::None;
    uint64_t m_event = 0;
    EventNotice m_start;           // of the tamper going on
    std::mutex m_placeMutex;       // guards the two below
    std::string m_folder;
    std::string m_camera;
};
