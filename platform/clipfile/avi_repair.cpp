#include "avi_repair.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clip_file.h"

namespace {

// The header list of avimux's files is a few kilobytes; a larger one is not ours to rewrite.
constexpr uint32_t kMaxHeaderList = 1u << 20;
// Index entries are written in blocks of this many bytes.
constexpr size_t kIndexBlock = 64 * 1024;

constexpr uint32_t kHasIndex = 0x10;       // AVIF_HASINDEX
constexpr uint32_t kMustUseIndex = 0x20;   // AVIF_MUSTUSEINDEX
constexpr uint32_t kKeyFrame = 0x10;       // AVIIF_KEYFRAME

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 10 27 00 00
// (hex) gives 10000.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// RIFF chunks start at even offsets, so an odd length is followed by one pad byte: 5 gives 6, 6
// stays 6. The sum is 64-bit, so the largest length does not wrap to 0.
uint64_t Padded(uint32_t length) { return (uint64_t{length} + 1) & ~uint64_t{1}; }

// pread may deliver less than asked, hence the loop. Reaching the end of the file counts as
// failure, so true means that all n bytes were filled.
bool ReadAt(int fd, void* to, size_t n, uint64_t at)
{
    auto* p = static_cast<uint8_t*>(to);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += static_cast<uint64_t>(got);
    }
    return true;
}

// On false, part of the data may already be in the file.
bool WriteAt(int fd, const void* from, size_t n, uint64_t at)
{
    const auto* p = static_cast<const uint8_t*>(from);
    while (n > 0) {
        const ssize_t put = pwrite(fd, p, n, static_cast<off_t>(at));
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<size_t>(put);
        at += static_cast<uint64_t>(put);
    }
    return true;
}

bool IsVideoChunk(const uint8_t* id) { return id[2] == 'd' && (id[3] == 'c' || id[3] == 'b'); }
// A video chunk without a byte of picture: no frame, whatever its header says.
bool IsEmptyVideoChunk(const uint8_t* header) { return IsVideoChunk(header) && Le32(header + 4) == 0; }

// Where the header list keeps the fields that the repair writes anew.
struct HeaderFields {
    uint64_t listAt = 0;                 // offset of the header list's "LIST"
    std::vector<uint8_t> list;           // the header list, read whole
    std::vector<size_t> frameCounts;     // avih dwTotalFrames, dmlh dwTotalFrames (offsets in list)
    std::vector<size_t> streamLengths;   // strh dwLength of the video streams
    std::vector<size_t> flags;           // avih dwFlags
};

// Notes offsets instead of changing values, since the frame count is known only after the movie
// list is walked. Each length is checked against the end of the list before an offset is stored,
// so the later writes stay inside it.
void FindHeaderFields(HeaderFields& h)
{
    const std::vector<uint8_t>& d = h.list;
    const size_t end = d.size();
    for (size_t in = 12; in + 8 <= end;) {
        const uint32_t l = Le32(&d[in + 4]);
        if (Is(&d[in], "avih") && in + 8 + 20 <= end) {
            // The payload starts 8 bytes into the chunk; the flags are its fourth 32-bit field
            // (offset 12) and the frame total its fifth (offset 16), hence the 20 bytes required
            // above.
            h.flags.push_back(in + 8 + 12);
            h.frameCounts.push_back(in + 8 + 16);
        } else if (Is(&d[in], "LIST") && in + 12 <= end && Is(&d[in + 8], "strl")) {
            const size_t s = in + 12;
            if (s + 8 + 36 <= end && Is(&d[s], "strh") && Is(&d[s + 8], "vids"))
                h.streamLengths.push_back(s + 8 + 32);
        } else if (Is(&d[in], "LIST") && in + 12 <= end && Is(&d[in + 8], "odml")) {
            const size_t s = in + 12;
            if (s + 8 + 4 <= end && Is(&d[s], "dmlh"))
                h.frameCounts.push_back(s + 8);
        }
        in += 8 + Padded(l);
    }
}

// Walks the whole chunks of the movie list that starts at moviAt, up to the file's end or an
// index; calls visit(offset, header) for each and returns the offset after the last one.
template <typename Visit>
uint64_t WalkMovie(int fd, uint64_t moviAt, uint64_t fileSize, Visit&& visit)
{
    uint64_t end = moviAt + 12;
    uint8_t header[8];
    for (uint64_t at = moviAt + 12; at + 8 <= fileSize;) {
        if (!ReadAt(fd, header, 8, at))
            break;
        // A chunk is whole only if its pad byte fits too: at offset 1000 with length 101, next is
        // 1110, so a file of 1109 bytes ends before this chunk.
        const uint64_t next = at + 8 + Padded(Le32(header + 4));
        if (next > fileSize || Is(header, "idx1"))
            break;
        if (!visit(at, header))
            break;
        end = next;
        at = next;
    }
    return end;
}

// Owns the descriptor, so each early return of RepairAvi closes it. Copying is deleted because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Reports the result of close, which the destructor cannot. m_fd is cleared first so that the
    // destructor does not close it again.
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int m_fd;
};

// Moves every chunk that follows an empty video chunk down over it, a block at a time from the
// front, so that what is written never reaches what is still to be read. The movie list's new
// end, or 0 when a read or write failed.
uint64_t DropEmptyFrames(int fd, uint64_t moviAt, uint64_t end)
{
    std::vector<uint8_t> block(kIndexBlock);
    uint64_t to = moviAt + 12;
    uint8_t header[8];
    for (uint64_t at = moviAt + 12; at + 8 <= end;) {
        if (!ReadAt(fd, header, 8, at))
            return 0;
        const uint64_t length = 8 + Padded(Le32(header + 4));
        if (!IsEmptyVideoChunk(header)) {
            for (uint64_t done = 0; to != at && done < length;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
                if (!ReadAt(fd, block.data(), n, at + done) || !WriteAt(fd, block.data(), n, to + done))
                    return 0;
                done += n;
            }
            to += length;
        }
        at += length;
    }
    return to;
}

// Appends an index of the movie list's chunks at end; false when it could not be written.
bool AppendIndex(int fd, uint64_t moviAt, uint64_t fileSize, uint64_t end, uint32_t chunks)
{
    const uint64_t indexBytes = uint64_t{chunks} * 16;
    // Offsets and sizes in the file are 32-bit, so an index that would end beyond that range is
    // refused before anything is written.
    if (end + 8 + indexBytes > UINT32_MAX)
        return false;
    uint8_t head[8];
    std::memcpy(head, "idx1", 4);
    PutLe32(head + 4, static_cast<uint32_t>(indexBytes));
    if (!WriteAt(fd, head, 8, end))
        return false;
    std::vector<uint8_t> block;
    block.reserve(kIndexBlock);
    uint64_t writeAt = end + 8;
    bool ok = true;
    // A failure sticks in ok, so later calls write nothing. Entries are 16 bytes and divide the
    // block size evenly, so a block is flushed at exactly 4096 entries.
    auto flush = [&] {
        ok = ok && WriteAt(fd, block.data(), block.size(), writeAt);
        writeAt += block.size();
        block.clear();
        return ok;
    };
    // The index goes after `end`, where the walk never reads again.
    WalkMovie(fd, moviAt, std::min(fileSize, end), [&](uint64_t at, const uint8_t* header) {
        uint8_t entry[16];
        std::memcpy(entry, header, 4);
        PutLe32(entry + 4, IsVideoChunk(header) ? kKeyFrame : 0);
        // The first chunk lies at moviAt + 12 and so gets offset 4.
        PutLe32(entry + 8, static_cast<uint32_t>(at - (moviAt + 8)));   // from the "movi" fourcc
        std::memcpy(entry + 12, header + 4, 4);
        block.insert(block.end(), entry, entry + 16);
        return block.size() < kIndexBlock || flush();
    });
    // Writes the last, partly filled block. The position check fails if the second walk gave fewer
    // or more entries than the first one counted.
    return flush() && writeAt == end + 8 + indexBytes;
}

}  // namespace

AviRepairResult RepairAvi(const std::string& path, AviIndex index)
{
    AviRepairResult result;
    // Never through a link, never a file that has another name elsewhere.
    struct stat st {};
    Fd file(OpenOwnClipFile(path, O_RDWR, &result.kind, &st));
    if (file.get() < 0)
        return result;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint8_t riff[12];
    if (size < 12 || !ReadAt(file.get(), riff, 12, 0) || !Is(riff, "RIFF") || !Is(riff + 8, "AVI "))
        return result;

    // Top-level chunks: the header list, junk, the movie list.
    HeaderFields h;
    uint64_t movi = 0;
    uint8_t top[12];
    for (uint64_t at = 12; at + 12 <= size;) {
        if (!ReadAt(file.get(), top, 12, at))
            return result;
        const uint32_t len = Le32(top + 4);
        if (Is(top, "LIST") && Is(top + 8, "movi")) {
            movi = at;
            break;
        }
        if (Is(top, "LIST") && Is(top + 8, "hdrl") && h.list.empty()) {
            if (len > kMaxHeaderList || at + 8 + len > size)
                return result;
            h.listAt = at;
            h.list.resize(8 + size_t{len});
            if (!ReadAt(file.get(), h.list.data(), h.list.size(), at))
                return result;
            FindHeaderFields(h);
        }
        at += 8 + Padded(len);
    }
    if (movi == 0 || movi + 12 > UINT32_MAX)
        return result;

    uint32_t frames = 0, chunks = 0, empty = 0;
    uint64_t end = WalkMovie(file.get(), movi, size, [&](uint64_t, const uint8_t* header) {
        if (IsEmptyVideoChunk(header)) {
            ++empty;
            return true;
        }
        if (IsVideoChunk(header))
            ++frames;
        ++chunks;
        return true;
    });
    if (end > UINT32_MAX)
        return result;
    result.avi = true;
    if (empty > 0) {
        // Empty video chunks are no frames: players count them as frames of no picture, so a
        // file of them alone would claim hours of a video nothing can show. They are taken out.
        end = DropEmptyFrames(file.get(), movi, end);
        if (end == 0) {
            result.writeFailed = true;
            return result;
        }
    }

    bool indexed = false;
    if (index == AviIndex::Rebuild && chunks > 0) {
        indexed = AppendIndex(file.get(), movi, size, end, chunks);
        if (!indexed && ftruncate(file.get(), static_cast<off_t>(end)) != 0) {
            result.writeFailed = true;
            return result;
        }
    }
    const uint64_t fileEnd = indexed ? end + 8 + uint64_t{chunks} * 16 : end;

    for (size_t f : h.frameCounts)
        PutLe32(&h.list[f], frames);
    for (size_t f : h.streamLengths)
        PutLe32(&h.list[f], frames);
    for (size_t f : h.flags) {
        const uint32_t flags = Le32(&h.list[f]) & ~(kHasIndex | kMustUseIndex);
        PutLe32(&h.list[f], indexed ? flags | kHasIndex : flags);
    }
    uint8_t sizes[4];
    bool ok = true;
    PutLe32(sizes, static_cast<uint32_t>(fileEnd - 8));
    ok = WriteAt(file.get(), sizes, 4, 4) && ok;
    PutLe32(sizes, static_cast<uint32_t>(end - movi - 8));
    ok = WriteAt(file.get(), sizes, 4, movi + 4) && ok;
    if (!h.list.empty())
        ok = WriteAt(file.get(), h.list.data(), h.list.size(), h.listAt) && ok;
    if (fileEnd < size || !indexed)
        ok = ftruncate(file.get(), static_cast<off_t>(fileEnd)) == 0 && ok;
    ok = fsync(file.get()) == 0 && ok;
    ok = file.Close() && ok;
    result.ok = ok;
    result.writeFailed = !ok;
    result.frames = frames;
    result.indexed = indexed;
    result.size = fileEnd;
    return result;
}
