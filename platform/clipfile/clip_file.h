// Clip files that a crash cannot leave half-written under their own names.
//
// A clip is written under its unfinished name (its final name + ".part"). Only when it is
// complete is it flushed to the disk and renamed to its final name, so a file under a final
// name is always whole. An unfinished clip left by a crash, a kill or a power cut is repaired
// at the next start (RepairUnfinishedClips in the capture layer) and then gets its final name.
//
// Anyone who may write into a recording folder (a shared or network folder, /tmp) may also
// put things there that only look like clips. What the repair rewrites and the storage limit
// counts or deletes is only a clip file of the folder's own: a regular file, not a symbolic
// link, with no other name (one hard link). Such a file is opened without following a link and
// checked again on the descriptor, so nothing outside the folder is ever changed through it.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

inline constexpr const char* kUnfinishedClipSuffix = ".part";

// The name a clip carries while it is written.
std::string UnfinishedClipPath(const std::string& finalPath);
// The final name of an unfinished clip's path; empty when path is not one.
std::string FinalClipPath(const std::string& unfinishedPath);

// Flushes the file's data to the disk (fsync); false when it cannot be opened or synced.
bool SyncFile(const std::string& path);
// Gives the complete clip at unfinishedPath its final name: the file is synced, renamed, and the
// folder synced so the new name survives a power cut. False, with *error set (and errno saying
// why), when a step fails; the file then keeps its unfinished name. A file already under finalPath is replaced
// (a manual recording to a fixed name replaces the last one).
bool FinishClipFile(const std::string& unfinishedPath, const std::string& finalPath, std::string* error);

// What a folder entry is, as far as the repair and the storage limit are concerned.
enum class ClipFileKind {
    Own,            // a regular file with one name: may be repaired, counted and deleted
    Link,           // a symbolic link (dangling or not)
    SeveralNames,   // a regular file with another hard link elsewhere
    NotAFile,       // a folder, FIFO, device or socket
    Missing,        // nothing there, or it cannot be looked at
};
ClipFileKind KindOfClipFile(const struct stat& st);
// The entry itself, never what a link points at (lstat); *st filled when given.
ClipFileKind KindOfClipPath(const std::string& path, struct stat* st = nullptr);
// A few English words for a kind that is not Own.
const char* ClipFileKindText(ClipFileKind kind);

// Opens path with flags (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added, so that neither a
// link nor a FIFO can be opened through it) and checks the open file with fstat: the
// descriptor of a clip file of the folder's own, or -1 with *kind saying what stands there.
int OpenOwnClipFile(const std::string& path, int flags, ClipFileKind* kind = nullptr, struct stat* st = nullptr);

// Renames from to to only when nothing is at to (renameat2 with RENAME_NOREPLACE; where the
// file system lacks it, a hard link and an unlink). False with errno EEXIST when to is taken.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// The n-th name tried for a clip when path is taken (n = 0 is path itself): a time-stamped clip
// name "YYYY-MM-DD-hh-mm-ss-mmm.ext" moves on by n milliseconds while that stays within its
// second, so it keeps its shape and its place in time order; any other name, and one whose
// milliseconds run out, gets "-2", "-3", ... before its extension.
std::string AlternativeClipPath(const std::string& path, unsigned n);

// Gives the complete clip at unfinishedPath a final name no file has yet: finalPath when it is
// free, else the first free AlternativeClipPath. Never replaces a file. Synced as
// FinishClipFile does. The name given, or empty (with *error) when it could not be renamed;
// the file then keeps its unfinished name.
std::string FinishClipFileUnderFreeName(const std::string& unfinishedPath, const std::string& finalPath,
                                        std::string* error);
