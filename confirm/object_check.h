// One check of a pass's moving objects by the detector, what an event gathers from its checks,
// and the thread the live program runs the checks on.
//
// A check is made of copies of the regions around the objects (taken while the pass's frame
// is held, a few hundred KB at most), so the detector never reads the camera's buffers and the
// frame lock is held only for the copy. The live program hands its checks to ObjectCheckThread,
// never running the detector on the user-interface thread or the detection worker; the replay
// runs the same checks in line, so both find the same.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "check_regions.h"
#include "detected_object.h"
#include "object_detector.h"

// How often a running event's objects are checked: a few times a second, never more.
inline constexpr uint32_t kCheckIntervalMs = 250;
// An event is confirmed by the second check that finds something: a single look that takes a
// shape for a person (the demo camera's shapes, a shadow) is not enough.
inline constexpr int32_t kConfirmingChecks = 2;

struct CheckJob {
    uint64_t serial = 0;          // the caller's number of the event or pass it belongs to
    uint32_t tick = 0;            // of the pass
    int64_t wallMs = 0;           // of the pass, ms since the epoch
    struct Crop {
        RECT region{};            // where it lies in the picture
        std::vector<uint8_t> bits;   // its rows of width x 3 bytes, the bottom row first
    };
    std::vector<Crop> crops;
};

struct CheckDone {
    uint64_t serial = 0;
    uint32_t tick = 0;
    int64_t wallMs = 0;
    std::vector<RECT> regions;    // where the detector looked
    std::vector<FoundObject> found;   // best first, in picture pixels
};

// The text drawn beside a confirmed box: "person 0.87".
std::string ConfirmationLabel(const FoundObject& found);

// The boxes of the counted objects of a pass (objects of fewer than minCells cells left out).
std::vector<RECT> BoxesToCheck(const DetectedObject* objects, int32_t count, int32_t minCells);
// Copies the regions around boxes out of the picture; no crop when nothing moves.
CheckJob MakeCheckJob(const BgrPicture& picture, std::span<const RECT> boxes);
// Runs the detector on the job's crops.
CheckDone RunCheck(ObjectDetector& detector, const CheckJob& job);

// What one event has gathered from its checks.
class EventConfirmation {
public:
    void Reset() { *this = EventConfirmation{}; }
    // Whether a check is due at tick (the first pass, then every kCheckIntervalMs).
    bool Due(uint32_t tick) const;
    // The check begun at tick: the next is due kCheckIntervalMs later.
    void Checked(uint32_t tick);
    struct Taken {
        bool confirms = false;   // this check confirmed the event
        bool best = false;       // the event is confirmed and this is its best check so far (its pass gives the picture)
    };
    Taken Take(const CheckDone& done);

    bool Confirmed() const { return m_first.has_value(); }
    int32_t Checks() const { return m_checks; }
    int32_t Hits() const { return m_hits; }
    // The check that confirmed the event: its time and best box.
    const std::optional<CheckDone>& First() const { return m_first; }
    float BestScore() const { return m_bestScore; }
    // Every class seen, with its best score.
    const std::map<std::string, float>& Classes() const { return m_classes; }

private:
    std::optional<uint32_t> m_lastCheck;
    int32_t m_checks = 0;
    int32_t m_hits = 0;               // checks that found something
    std::optional<CheckDone> m_first;
    float m_bestScore = 0;
    std::map<std::string, float> m_classes;
};

// The detector's thread. The detector is made there at the first check (a model may take a
// while to load). A check handed over while one waits replaces the waiting one: the newest
// pass is the one worth looking at. With nothing handed over the thread sleeps.
class ObjectCheckThread {
public:
    // failed is called once, on the check thread, when the detector cannot be made or fails;
    // from then on the thread takes no checks (Failed() is true).
    ObjectCheckThread(DetectorSettings settings, std::function<void(const std::string&)> failed,
                      std::function<void()> done = {});
    ~ObjectCheckThread();   // stops and joins
    ObjectCheckThread(const ObjectCheckThread&) = delete;
    ObjectCheckThread& operator=(const ObjectCheckThread&) = delete;

    // Any thread. False (and nothing queued) once the detector has failed.
    bool Submit(CheckJob job);
    // Finished checks since the last call, oldest first. Any thread.
    std::vector<CheckDone> TakeDone();
    bool Failed() const { return m_failed.load(std::memory_order_relaxed) != 0; }
    // Waits until no check waits or runs (for tests and the end of the program).
    void Drain();
    // Checks run so far.
    int64_t ChecksRun() const { return m_run.load(std::memory_order_relaxed); }

private:
    void Loop();

    DetectorSettings m_settings;
    std::function<void(const std::string&)> m_failedHook;
    std::function<void()> m_doneHook;
    std::mutex m_mutex;                   // guards m_pending, m_done, m_busy, m_stop
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<CheckJob> m_pending;
    std::deque<CheckDone> m_done;
    bool m_busy = false;
    bool m_stop = false;
    std::atomic<int32_t> m_failed{0};
    std::atomic<int64_t> m_run{0};
    std::unique_ptr<ObjectDetector> m_detector;   // check thread only
    std::thread m_thread;                 // last: starts once the rest is made
};
