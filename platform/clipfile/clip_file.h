// Clip files that a crash cannot leave half-written under their own names.
//
// A clip is written under its unfinished name (its final name + ".part"). Only when it is
// complete is it flushed to the disk and renamed to its final name, so a file under a final
// name is always whole. An unfinished clip left by a crash, a kill or a power cut is repaired
// at the next start (RepairUnfinishedClips in the capture layer) and then gets its final name.
#pragma once

#include <string>

inline constexpr const char* kUnfinishedClipSuffix = ".part";

// The name a clip carries while it is written.
std::string UnfinishedClipPath(const std::string& finalPath);
// The final name of an unfinished clip's path; empty when path is not one.
std::string FinalClipPath(const std::string& unfinishedPath);

// Flushes the file's data to the disk (fsync); false when it cannot be opened or synced.
bool SyncFile(const std::string& path);
// Gives the complete clip at unfinishedPath its final name: the file is synced, renamed, and the
// folder synced so the new name survives a power cut. False, with *error set, when a step
// fails; the file then keeps its unfinished name.
bool FinishClipFile(const std::string& unfinishedPath, const std::string& finalPath, std::string* error);
