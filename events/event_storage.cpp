/*
 * Deletes a folder's oldest clips over a size limit and then takes their lines out of its log, on
 * the caller's thread or on a worker. Prune queues a request, Run handles them one at a time, and
 * Wait blocks until none is queued or running. m_mutex guards the queue and both flags; the disk
 * work runs without it, so Prune is not held up.
 */
#include "event_storage.h"

#include "event_log.h"

#include <algorithm>

PrunedEvents PruneEventsOverLimit(const std::string& folder, uint64_t limitBytes, uint64_t incomingBytes,
                                  ClipNameTest isClip, const std::string& keep)
{
    PrunedEvents pruned;
    pruned.deleted = DeleteOldestClipsOverLimit(folder, limitBytes, incomingBytes, keep, isClip);
    if (pruned.deleted.empty())
        return pruned;
    std::vector<std::string> names;
    names.reserve(pruned.deleted.size());
    // The log is searched by file name, so "/rec/a.avi" becomes "a.avi".
    for (const std::string& path : pruned.deleted) {
        const size_t slash = path.rfind('/');
        names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    pruned.logUpdated = RemoveEventsOfFiles(EventLogPath(folder), names, pruned.error);
    return pruned;
}

// m_thread is declared last in the class, so the mutex, queue and flags exist before Run uses
// them.
StoragePruner::StoragePruner() : m_thread([this] { Run(); }) {}

StoragePruner::~StoragePruner()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StoragePruner::Prune(const std::string& folder, uint64_t limitBytes, const std::string& keep)
{
    {
        std::lock_guard lock(m_mutex);
        Request request{folder, limitBytes, keep};
        // The replacement keeps its place in the queue. A request already running has left the
        // queue, so a new one for its folder is added.
        auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Request& r) { return r.folder == folder; });
        if (same != m_waiting.end())
            *same = std::move(request);
        else
            m_waiting.push_back(std::move(request));
    }
    m_wake.notify_all();
}

void StoragePruner::Wait()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_waiting.empty() && !m_busy; });
}

void StoragePruner::Run()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;   // stopping, and everything asked is done
            request = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Set under the same lock as the pop, so Wait cannot see an empty queue while a
            // request is in hand.
            m_busy = true;
        }
        // The newest clip before the one being started gives the size of the next.
        const std::vector<StoredClip> clips = ListAutomaticClips(request.folder);
        const size_t slash = request.keep.rfind('/');
        const std::string keptName = slash == std::string::npos ? request.keep : request.keep.substr(slash + 1);
        // Stays 0 when the folder has no clip besides the kept one.
        uint64_t incoming = 0;
        for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
            if (it->name != keptName) {
                incoming = it->bytes;
                break;
            }
        }
        PruneEventsOverLimit(request.folder, request.limitBytes, incoming, IsAutomaticClipName, request.keep);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
}
