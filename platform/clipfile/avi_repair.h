// Makes an AVI file whose writing stopped part-way (a full disk, a killed process, a power cut)
// readable again, in place and in bounded memory: only the chunk headers of the movie list are
// read, never the pictures, so a clip of any size needs the same few kilobytes.
//
// Only a clip file of the folder's own is touched (clip_file.h): a symbolic link, a file with
// another hard link or anything but a regular file is refused and left as it is.
//
// What is kept: every whole chunk of the movie list but empty video chunks, which hold no
// frame and are taken out; a cut last chunk and anything after it are cut off. The frame counts and sizes in the headers are written anew. With
// AviIndex::Rebuild an index (idx1) of the kept frames is appended, so players that seek by
// the index find it; when it cannot be written (the disk is full) the file is left without one,
// its headers saying so, which every common reader accepts.
#pragma once

#include <cstdint>
#include <string>

#include "clip_file.h"

enum class AviIndex {
    Drop,      // never grow the file (the disk may be full)
    Rebuild,   // append an index of the kept frames when there is room
};

struct AviRepairResult {
    bool ok = false;          // the file is an AVI file with a movie list and was rewritten
    ClipFileKind kind = ClipFileKind::Missing;   // what stands at the path (only Own is opened)
    bool avi = false;         // it was read as an AVI file with a movie list
    bool writeFailed = false; // it was, but writing it anew failed part-way (keep it for later)
    uint32_t frames = 0;      // video frames kept (chunks that hold a picture)
    bool indexed = false;     // an index was written
    uint64_t size = 0;        // the file's size afterwards
};

AviRepairResult RepairAvi(const std::string& path, AviIndex index);
