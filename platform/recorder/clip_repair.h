// The start-up repair of clips that a kill, a crash or a power cut left unfinished.
//
// An unfinished clip (clip_file.h) found in a folder is made whole and given its final name:
// an AVI file keeps every whole frame and gets its index rebuilt (RepairAvi, headers only); a
// Matroska file, which plays as it is cut but tells no length, is copied once through
// matroskademux ! h264parse ! matroskamux, a few buffers at a time, and the copy takes its
// place. One that holds no frame at all is removed: it plays nothing. One that cannot be
// rewritten now (a full disk) keeps its unfinished name for the next start.
//
// Only clip files of the folder's own are repaired (clip_file.h): an entry with an unfinished
// clip's name that is a symbolic link, has another hard link or is no regular file is left
// exactly as it is and listed with leftAlone set, so that the caller can say so. A repaired clip
// never replaces a file: when its final name is taken it gets the next free one
// (AlternativeClipPath).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RepairedClip {
    std::string path;        // the final path (or the unfinished one when it could not be finished)
    bool finished = false;   // it now carries its final name
    bool removed = false;    // it held nothing and was removed
    uint32_t frames = 0;     // frames kept
    bool leftAlone = false;  // not a clip file of the folder's own: path is the entry, untouched
    std::string why;         // for leftAlone: what stands there, in a few English words
};

// Repairs every unfinished clip in folder ("" is the current folder). Blocks while it works:
// reading the chunk headers of an AVI file, or copying a Matroska file.
std::vector<RepairedClip> RepairUnfinishedClips(const std::string& folder);

// Copies a Matroska file with H.264 video through a fresh muxer to `to`, which must not exist
// yet (it is made anew, never through a link); the frames copied, or -1 (with *error) when it
// cannot be read or written.
int64_t RemuxMatroska(const std::string& from, const std::string& to, std::string* error);
