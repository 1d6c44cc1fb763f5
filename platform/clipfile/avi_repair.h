// Makes an AVI file whose writing stopped part-way (a full disk, a killed process, a power cut)
// readable again, in place and in bounded memory: only the chunk headers of the movie list are
// read, never the pictures, so a clip of any size needs the same few kilobytes.
//
// What is kept: every whole chunk of the movie list; a cut last chunk and anything after it
// are cut off. The frame counts and sizes in the headers are written anew. With
// AviIndex::Rebuild an index (idx1) of the kept frames is appended, so players that seek by
// the index find it; when it cannot be written (the disk is full) the file is left without one,
// its headers saying so, which every common reader accepts.
#pragma once

#include <cstdint>
#include <string>

enum class AviIndex {
    Drop,      // never grow the file (the disk may be full)
    Rebuild,   // append an index of the kept frames when there is room
};

struct AviRepairResult {
    bool ok = false;          // the file is an AVI file with a movie list and was rewritten
    uint32_t frames = 0;      // video frames kept
    bool indexed = false;     // an index was written
    uint64_t size = 0;        // the file's size afterwards
};

AviRepairResult RepairAvi(const std::string& path, AviIndex index);
