/*
 * Reads the whole file into memory, walks its RIFF chunks to find the movie list and the header
 * fields that hold frame counts, then counts the complete frames. The corrected sizes and counts
 * are patched in memory, and just the part up to the movie data is written back before the file is
 * cut after the last complete chunk.
 */
#include "avi_repair.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Is(const uint8_t* p, const char* fourcc)
{
    return std::memcmp(p, fourcc, 4) == 0;
}

}  // namespace

bool RepairTruncatedAvi(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const size_t size = data.size();
    if (size < 12 || !Is(&data[0], "RIFF") || !Is(&data[8], "AVI ")) {
        std::fclose(file);
        return false;
    }

    // Top-level chunks: the header list, junk, the movie list.
    size_t movi = 0;   // offset of the movie list's "LIST"
    std::vector<size_t> totalFrameFields, lengthFields, flagFields;
    // The walk starts at 12, past the RIFF header, so a movi of 0 can stand for "not found".
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t len = Le32(&data[at + 4]);
        if (Is(&data[at], "LIST") && at + 12 <= size && Is(&data[at + 8], "movi")) {
            movi = at;
            break;
        }
        if (Is(&data[at], "LIST") && at + 12 <= size && Is(&data[at + 8], "hdrl")) {
            // A header list whose stated length passes the end of the data is searched only as far
            // as the data goes.
            const size_t end = std::min(size, at + 8 + size_t{len});
            for (size_t in = at + 12; in + 8 <= end;) {
                const uint32_t l = Le32(&data[in + 4]);
                if (Is(&data[in], "avih") && in + 8 + 20 <= end) {
                    flagFields.push_back(in + 8 + 12);
                    totalFrameFields.push_back(in + 8 + 16);
                } else if (Is(&data[in], "LIST") && in + 12 <= end && Is(&data[in + 8], "strl")) {
                    const size_t s = in + 12;
                    // Just video streams have their length replaced by the frame count; streams of
                    // another type keep theirs.
                    if (s + 8 + 36 <= end && Is(&data[s], "strh") && Is(&data[s + 8], "vids"))
                        lengthFields.push_back(s + 8 + 32);
                } else if (Is(&data[in], "LIST") && in + 12 <= end && Is(&data[in + 8], "odml")) {
                    const size_t s = in + 12;
                    if (s + 8 + 4 <= end && Is(&data[s], "dmlh"))
                        totalFrameFields.push_back(s + 8);
                }
                in += 8 + ((size_t{l} + 1) & ~size_t{1});
            }
        }
        // Chunks are padded to even length: a length of 5 advances by 8 + 6 = 14. Widening to
        // size_t first keeps the + 1 from wrapping at the largest 32-bit length.
        at += 8 + ((size_t{len} + 1) & ~size_t{1});
    }
    if (movi == 0) {
        std::fclose(file);
        return false;
    }

    // The complete chunks of the movie list; a cut last one is dropped.
    size_t end = movi + 12;
    uint32_t frames = 0;
    for (size_t at = movi + 12; at + 8 <= size;) {
        const size_t next = at + 8 + ((size_t{Le32(&data[at + 4])} + 1) & ~size_t{1});
        if (next > size)
            break;
        // The last two letters of a chunk name such as "00dc" or "00db" mark a video frame.
        if (data[at + 2] == 'd' && (data[at + 3] == 'c' || data[at + 3] == 'b'))
            ++frames;
        // Leaving before end moves on drops the old index from the file.
        if (Is(&data[at], "idx1"))
            break;
        end = next;
        at = next;
    }
    // Both sizes leave out their own 8-byte chunk header: with movi at 2048 and end at 10000 they
    // are 9992 and 7944.
    PutLe32(&data[4], static_cast<uint32_t>(end - 8));
    PutLe32(&data[movi + 4], static_cast<uint32_t>(end - movi - 8));
    for (size_t f : totalFrameFields)
        PutLe32(&data[f], frames);
    for (size_t f : lengthFields)
        PutLe32(&data[f], frames);
    for (size_t f : flagFields)
        PutLe32(&data[f], Le32(&data[f]) & ~0x30u);   // no index any more (AVIF_HASINDEX, AVIF_MUSTUSEINDEX)

    // The chunk data after the list header is unchanged, so it is not rewritten. The seek is also
    // required when a stream switches from reading to writing.
    bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(data.data(), 1, movi + 12, file) == movi + 12;
    // Flushing first keeps buffered bytes from reaching the file after the cut. With ok as the
    // last operand, each step runs even after a failure, so the file is closed either way.
    ok = std::fflush(file) == 0 && ok;
    ok = ftruncate(fileno(file), static_cast<off_t>(end)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}
