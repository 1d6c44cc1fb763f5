// The storage limit of a recording folder, by events: the oldest events go first, each with its
// clip, its picture and its line in the folder's log, so that no line is left naming a clip
// that is gone and no picture outlives its clip. The pictures count in the limit.
#pragma once

#include <cstdint>
#include <string>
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
                                  ClipNameTest isClip = IsAutomaticClipName);
