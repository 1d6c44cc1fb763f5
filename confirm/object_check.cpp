/*
 * Cuts the regions worth checking out of a picture, runs the object detector on them, and decides
 * from several checks whether an event is confirmed. MakeCheckJob() copies the pixels,
 * ObjectCheckThread runs the jobs through RunCheck() on its own thread, and the results wait there
 * for TakeDone(). EventConfirmation::Take() then adds them up. The thread's pending job, results
 * and busy flag are shared under m_mutex.
 */
#include "object_check.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string ConfirmationLabel(const FoundObject& found)
{
    char score[16];
    std::snprintf(score, sizeof score, "%.2f", static_cast<double>(std::clamp(found.score, 0.0f, 1.0f)));
    return found.label + " " + score;
}

// Null objects give an empty list, whatever count says.
std::vector<RECT> BoxesToCheck(const DetectedObject* objects, int32_t count, int32_t minCells)
{
    std::vector<RECT> boxes;
    for (int32_t k = 0; objects && k < count; ++k)
        if (objects[k].nCells >= minCells)
            boxes.push_back(objects[k].rcBox);
    return boxes;
}

CheckJob MakeCheckJob(const BgrPicture& picture, std::span<const RECT> boxes)
{
    CheckJob job;
    if (!picture.bits || picture.width <= 0 || picture.height <= 0)
        return job;
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    for (const RECT& r : CheckRegions(boxes, picture.width, picture.height)) {
        CheckJob::Crop crop;
        crop.region = r;
        const size_t w = static_cast<size_t>(r.right - r.left) * 3;
        crop.bits.resize(w * static_cast<size_t>(r.bottom - r.top));
        // Stored bottom row first, as the picture: picture row y is stored row H - 1 - y.
        uint8_t* out = crop.bits.data();
        // With a picture height of 100 and a region from 10 to 30, y runs from 29 down to 10 and
        // reads the stored rows 70 to 89.
        for (int32_t y = r.bottom - 1; y >= r.top; --y, out += w)
            std::memcpy(out, picture.bits + static_cast<size_t>(picture.height - 1 - y) * rowBytes +
                                 static_cast<size_t>(r.left) * 3, w);
        job.crops.push_back(std::move(crop));
    }
    return job;
}

CheckDone RunCheck(ObjectDetector& detector, const CheckJob& job)
{
    CheckDone done{job.serial, job.tick, job.wallMs, {}, {}};
    for (const CheckJob::Crop& crop : job.crops) {
        done.regions.push_back(crop.region);
        const BgrPicture picture{crop.bits.data(), crop.region.right - crop.region.left,
                                 crop.region.bottom - crop.region.top};
        const RECT whole{0, 0, picture.width, picture.height};
        for (FoundObject f : detector.Find(picture, std::span<const RECT>(&whole, 1))) {
            // From crop to picture coordinates: left 5 in a crop that starts at 100 becomes 105.
            f.box = RECT{f.box.left + crop.region.left, f.box.top + crop.region.top, f.box.right + crop.region.left,
                         f.box.bottom + crop.region.top};
            done.found.push_back(std::move(f));
        }
    }
    // Best score first: Take() reads found.front() as the best of the check.
    std::stable_sort(done.found.begin(), done.found.end(),
                     [](const FoundObject& a, const FoundObject& b) { return a.score > b.score; });
    return done;
}

bool EventConfirmation::Due(uint32_t tick) const
{
    // The first check is due at once. Unsigned subtraction survives the wrap of the tick: from
    // 0xFFFFFF00 to 0x00000100 gives 512 ms.
    return !m_lastCheck || tick - *m_lastCheck >= kCheckIntervalMs;
}

void EventConfirmation::Checked(uint32_t tick)
{
    m_lastCheck = tick;
}

EventConfirmation::Taken EventConfirmation::Take(const CheckDone& done)
{
    Taken taken;
    ++m_checks;
    if (done.found.empty())
        return taken;
    ++m_hits;
    for (const FoundObject& f : done.found) {
        float& best = m_classes[f.label];
        best = std::max(best, f.score);
    }
    // Hits need not follow one another, as an empty check does not reset them. Classes found
    // before the threshold are already counted above.
    if (m_hits < kConfirmingChecks)
        return taken;
    // Holds the check that reached the threshold, not the first hit; its found list is not empty,
    // which FillConfirmation() relies on.
    if (!m_first) {
        m_first = done;
        taken.confirms = true;
    }
    // The confirming check starts the best score, whatever earlier hits had. If it has 0.60, a
    // later 0.55 changes nothing and 0.70 becomes the best.
    if (taken.confirms || done.found.front().score > m_bestScore) {
        m_bestScore = done.found.front().score;
        taken.best = true;
    }
    return taken;
}

// Loop() may start before this constructor returns, so m_thread has to be declared after every
// member Loop() uses. Both hooks are called on that thread.
ObjectCheckThread::ObjectCheckThread(DetectorSettings settings, std::function<void(const std::string&)> failed,
                                     std::function<void()> done)
    : m_settings(std::move(settings)), m_failedHook(std::move(failed)), m_doneHook(std::move(done)),
      m_thread([this] { Loop(); })
{
}

// A check already running is finished first; a job still pending is dropped.
ObjectCheckThread::~ObjectCheckThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Keeps one pending job: a newer one replaces it, so a slow detector builds no backlog, and the
// replaced job gives no result.
bool ObjectCheckThread::Submit(CheckJob job)
{
    if (Failed())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(job);
    }
    m_wake.notify_one();
    return true;
}

std::vector<CheckDone> ObjectCheckThread::TakeDone()
{
    std::lock_guard lock(m_mutex);
    std::vector<CheckDone> out(std::make_move_iterator(m_done.begin()), std::make_move_iterator(m_done.end()));
    m_done.clear();
    return out;
}

void ObjectCheckThread::Drain()
{
    std::unique_lock lock(m_mutex);
    // Loop() empties m_pending and sets m_busy under one lock, so a job taken but not finished is
    // not missed here. The done hook may still be to come when this returns.
    m_idle.wait(lock, [&] { return m_stop || (!m_pending && !m_busy); });
}

void ObjectCheckThread::Loop()
{
    pthread_setname_np(pthread_self(), "suvane-objects");
    for (;;) {
        CheckJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_pending.has_value(); });
            if (m_stop)
                break;
            job = std::move(*m_pending);
            m_pending.reset();
            m_busy = true;
        }
        std::string failure;
        // Made on this thread with the first job, so the constructor does not wait for it. After a
        // failure it is not tried again.
        if (!m_detector && !Failed()) {
            m_detector = MakeObjectDetector(m_settings, failure);
            if (!m_detector && failure.empty())
                failure = "the detector cannot be made";
        }
        std::optional<CheckDone> done;
        if (m_detector && failure.empty()) {
            done = RunCheck(*m_detector, job);
            m_run.fetch_add(1, std::memory_order_relaxed);
            if (!m_detector->Failure().empty()) {
                failure = m_detector->Failure();
                done.reset();
            }
        }
        // exchange() returns the old value, so only the first failure calls the hook.
        const bool firstFailure = !failure.empty() && m_failed.exchange(1, std::memory_order_relaxed) == 0;
        if (firstFailure && m_failedHook)
            m_failedHook(failure);
        {
            std::lock_guard lock(m_mutex);
            if (done)
                m_done.push_back(std::move(*done));
            // Submit() tests Failed() before it takes the mutex, so a job may have slipped in;
            // left there, it would be run for nothing.
            if (Failed())
                m_pending.reset();
            m_busy = false;
        }
        m_idle.notify_all();
        // Moving the content out leaves the optional engaged, so done still tells that there was a
        // result. The hook runs without the mutex and may call TakeDone().
        if (done && m_doneHook)
            m_doneHook();
    }
    m_idle.notify_all();
}
