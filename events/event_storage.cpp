#include "event_storage.h"

#include "event_log.h"

PrunedEvents PruneEventsOverLimit(const std::string& folder, uint64_t limitBytes, uint64_t incomingBytes,
                                  ClipNameTest isClip)
{
    PrunedEvents pruned;
    pruned.deleted = DeleteOldestClipsOverLimit(folder, limitBytes, incomingBytes, {}, isClip);
    if (pruned.deleted.empty())
        return pruned;
    std::vector<std::string> names;
    names.reserve(pruned.deleted.size());
    for (const std::string& path : pruned.deleted) {
        const size_t slash = path.rfind('/');
        names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    pruned.logUpdated = RemoveEventsOfFiles(EventLogPath(folder), names, pruned.error);
    return pruned;
}
