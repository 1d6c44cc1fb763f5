// The storage limit of a recording folder, by events: the oldest events go first, each with its
// clip, its picture and its line in the folder's log, so that no line is left naming a clip
// that is gone and no picture outlives its clip. The pictures count in the limit, and so do the
// pictures of a camera covered or turned, which go with their lines in time order with the rest;
// the camera's lines that name no file go with the log's oldest part.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip_storage.h"

struct PrunedEvents {
    std::vector<std::string> deleted;   // the paths deleted (clips and pictures)
    bool logUpdated = true;             // their lines are out of the log (false: error says why)
    std::string error;
};

// Deletes the oldest events of folder ("" is the current folder) until they and a clip of
// incomingBytes fit limitBytes (DeleteOldestClipsOverLimit), then removes their lines from the
// folder's event log in one rewrite (RemoveEventsOfFiles: whole lines, under the log's lock,
// replaced in one step). 0 means no limit.
PrunedEvents PruneEventsOverLimit(const std::string& folder, uint64_t limitBytes, uint64_t incomingBytes,
                                  ClipNameTest isClip = IsAutomaticClipName, const std::string& keep = {});

// Runs PruneEventsOverLimit on a thread of its own: with many events the folder's scan, the
// deletions and the log's rewrite take long, and neither the user-interface thread (which paints
// the live picture and passes the recording its frames) nor the clip's start waits for them. The
// next clip is taken to be as large as the newest clip of the folder, and keep (the clip being
// started) is left alone. A request for a folder that already waits replaces it; the destructor
// finishes what was asked.
class StoragePruner {
public:
    StoragePruner();
    ~StoragePruner();
    StoragePruner(const StoragePruner&) = delete;
    StoragePruner& operator=(const StoragePruner&) = delete;
    void Prune(const std::string& folder, uint64_t limitBytes, const std::string& keep);
    // Returns once nothing asked waits or runs.
    void Wait();

private:
    struct Request {
        std::string folder;
        uint64_t limitBytes = 0;
        std::string keep;
    };
    void Run();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Request> m_waiting;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};
