/*
 * Encodes and decodes BGR pictures with libjpeg, examines and completes JPEGs by walking their
 * segments, and holds recent pictures in a queue behind one mutex. An offered picture first passes
 * Due, is then encoded or copied with the mutex free, and goes through Keep, which locks again,
 * appends it and trims the old end. The ring keeps nothing until Configure gives it a length,
 * because its picture limit starts at 0. Wherever the queue changes, m_bytes changes under the
 * same lock, so that it stays the sum of the JPEG sizes held.
 */
#include "precapture_ring.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>

#include <jpeglib.h>

namespace {

// libjpeg reports errors by calling error_exit, which must not return.
struct JpegError {
    // Must stay the first member: libjpeg only knows the address of base, and OnJpegError casts
    // that address back to the whole JpegError.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info)
{
    // Lands in the setjmp branch of the encoder or decoder that made the failing call, which
    // releases its libjpeg object there.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void Quiet(j_common_ptr, int) {}

}  // namespace

std::vector<uint8_t> EncodeBgrJpeg(const uint8_t* bgr, int width, int height, size_t stride, int quality)
{
    std::vector<uint8_t> out;
    if (!bgr || width <= 0 || height <= 0 || stride < size_t(width) * 3)
        return out;
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnJpegError;
    err.base.emit_message = Quiet;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&c);
    // With a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed;
    // freeing it is left to this function.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    // Reads in_color_space, so that is set before; it also resets quality and the DCT method, so
    // those are set after.
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation values to 255, as baseline JPEG requires even at the lowest
    // qualities.
    jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr + size_t{c.next_scanline} * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

bool DecodeJpegBgr(const std::vector<uint8_t>& jpeg, int width, int height, uint8_t* bgr, size_t stride)
{
    if (jpeg.empty() || !bgr || width <= 0 || height <= 0 || stride < size_t(width) * 3)
        return false;
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnJpegError;
    err.base.emit_message = Quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // The size is compared before any row is decoded, because the caller's buffer only has room
    // for height rows of stride bytes.
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.image_width != JDIMENSION(width) ||
        d.image_height != JDIMENSION(height)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = bgr + size_t{d.output_scanline} * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

void PreCaptureRing::Configure(Clock::duration length, Clock::duration period, int quality)
{
    std::lock_guard lock(m_mutex);
    m_length = std::max(length, Clock::duration::zero());
    // A zero or negative period leaves the former one in place, so the division below never has a
    // zero divisor.
    if (period > Clock::duration::zero())
        m_period = period;
    m_quality = quality;
    // Two pictures per period, as Due lets them through, plus two spare. Ten seconds at 66666
    // microseconds: 10000000 / 66666 gives 150, so the limit is 302. A length of 0 gives 0, which
    // is what marks the ring as off.
    m_maxPictures = m_length > Clock::duration::zero() ? 2 * static_cast<size_t>(m_length / m_period) + 2 : 0;
    if (m_maxPictures == 0) {
        m_pictures.clear();
        m_bytes = 0;
    }
    // Applies a shortened length or lower limit at once to the pictures already held.
    Trim();
}

bool PreCaptureRing::Enabled() const
{
    std::lock_guard lock(m_mutex);
    return m_maxPictures > 0;
}

bool IsClipReadyJpeg(const uint8_t* data, size_t size, int width, int height)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // EOI at the end, or among the last bytes (some cameras pad their pictures).
    bool ends = false;
    // Tries the last 32 positions for the closing D9, so at most 31 bytes of padding may follow
    // the EOI marker.
    for (size_t i = size - 1; i >= 1 && i + 32 >= size && !ends; --i)
        ends = data[i - 1] == 0xFF && data[i] == 0xD9;
    if (!ends)
        return false;
    bool tables = false, frame = false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {   // markers without a length
            at += 2;
            continue;
        }
        // Big-endian, and it counts its own two bytes but not the marker's two: 00 11 is 17, so
        // the next marker is 19 bytes on from this one.
        const size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        const uint8_t* body = data + at + 4;
        if (marker == 0xC4) {
            tables = true;
        } else if (marker == 0xC0 || marker == 0xC1) {
            // Two length bytes and the six read below: precision, height, width and the number of
            // components.
            if (length < 8)
                return false;
            // Height comes before width: 01 E0 02 80 is 480 rows of 640 pixels.
            const int h = body[1] << 8 | body[2], w = body[3] << 8 | body[4], components = body[5];
            if (body[0] != 8 || w != width || h != height || (components != 1 && components != 3))
                return false;
            frame = true;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return false;   // progressive, lossless or arithmetic-coded
        } else if (marker == 0xDA) {
            // The walk ends at the first scan, since compressed data follows it; the frame header
            // and a Huffman table must have come before.
            return frame && tables;
        }
        at += 2 + length;
    }
    return false;
}

namespace {

// The offset of the first scan (SOS) of a JPEG and whether Huffman tables come before it; the
// offset is 0 when there is no scan.
size_t FirstScan(const uint8_t* data, size_t size, bool* tables)
{
    *tables = false;
    // 0 can stand for no scan because a scan found by the walk is at offset 2 or later.
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return 0;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA)
            return at;
        if (marker == 0xC4)
            *tables = true;
        // Moves on by at least two bytes even when the length field is 0, so the loop ends; a
        // length past the end of the data ends it too.
        at += 2 + (size_t{data[at + 2]} << 8 | data[at + 3]);
    }
    return 0;
}

// The Huffman table segments libjpeg writes with its defaults (the standard tables of the JPEG
// standard's annex K), taken once from a picture it encodes.
const std::vector<uint8_t>& StandardTableSegments()
{
    // Built on the first call and kept for the life of the process. If the encoding fails the list
    // stays empty, and WithStandardTables then returns an empty result.
    static const std::vector<uint8_t> segments = [] {
        std::vector<uint8_t> out;
        const std::vector<uint8_t> bgr(16 * 16 * 3, 128);
        const std::vector<uint8_t> jpeg = EncodeBgrJpeg(bgr.data(), 16, 16, 16 * 3, 75);
        size_t at = 2;
        while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
            // Unlike in IsClipReadyJpeg, this length includes the two marker bytes, so the copied
            // segment is complete with its marker.
            const size_t length = 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
            if (at + length > jpeg.size())
                break;
            if (jpeg[at + 1] == 0xC4)
                out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + length));
            at += length;
        }
        return out;
    }();
    return segments;
}

}  // namespace

std::vector<uint8_t> WithStandardTables(const uint8_t* data, size_t size)
{
    bool tables = false;
    const size_t scan = FirstScan(data, size, &tables);
    const std::vector<uint8_t>& standard = StandardTableSegments();
    if (scan == 0 || tables || standard.empty())
        return {};
    std::vector<uint8_t> out;
    out.reserve(size + standard.size());
    // The tables go directly before the SOS marker, as a decoder needs them before it reads the
    // scan; all the picture's own bytes are kept in order.
    out.insert(out.end(), data, data + scan);
    out.insert(out.end(), standard.begin(), standard.end());
    out.insert(out.end(), data + scan, data + size);
    return out;
}

bool PreCaptureRing::Due(Clock::time_point at, int* quality) const
{
    std::lock_guard lock(m_mutex);
    if (m_maxPictures == 0)
        return false;
    // With a period of 66666 microseconds, a picture 30000 after the newest is refused and one
    // 33333 after it is taken. An empty ring takes a picture of any time.
    if (!m_pictures.empty() && at < m_pictures.back().at + m_period / 2)
        return false;   // one picture per half period is enough for frames a period apart
    *quality = m_quality;
    return true;
}

void PreCaptureRing::Offer(const uint8_t* bgr, int width, int height, size_t stride, Clock::time_point at)
{
    int quality = 0;
    // Asking Due first spares the encoding of pictures that would be dropped, and encoding outside
    // the mutex keeps TakeAll and the other callers from waiting for it.
    if (Due(at, &quality))
        Keep({at, width, height, EncodeBgrJpeg(bgr, width, height, stride, quality)});
}

void PreCaptureRing::OfferJpeg(const uint8_t* jpeg, size_t size, int width, int height, Clock::time_point at)
{
    int quality = 0;
    if (jpeg && size > 0 && Due(at, &quality))
        Keep({at, width, height, std::vector<uint8_t>(jpeg, jpeg + size)});
}

void PreCaptureRing::Keep(RingPicture p)
{
    // An empty JPEG is how EncodeBgrJpeg reports failure; such a picture is dropped and the ring
    // stays as it was.
    if (p.jpeg.empty())
        return;
    const int width = p.width, height = p.height;
    std::lock_guard lock(m_mutex);
    // Asked again because Configure may have switched the ring off since Due released the mutex.
    if (m_maxPictures == 0)
        return;
    if (!m_pictures.empty() && (m_pictures.back().width != width || m_pictures.back().height != height)) {
        m_pictures.clear();   // a new frame size: the older pictures cannot join its clip
        m_bytes = 0;
    }
    // The size has to be read before the move below empties p.jpeg.
    m_bytes += p.jpeg.size();
    m_pictures.push_back(std::move(p));
    Trim();
}

// The caller must hold m_mutex, which cannot be locked twice by one thread. Age is measured from
// the newest picture, not from the present, so a camera that stops delivering does not empty the
// ring. While the ring is on, the newest picture itself stays.
void PreCaptureRing::Trim()
{
    while (!m_pictures.empty() &&
           (m_pictures.size() > m_maxPictures || m_pictures.front().at < m_pictures.back().at - m_length)) {
        m_bytes -= m_pictures.front().jpeg.size();
        m_pictures.pop_front();
    }
}

std::vector<RingPicture> PreCaptureRing::TakeAll()
{
    std::lock_guard lock(m_mutex);
    // Moves the JPEG data out instead of copying it; the emptied entries left in the queue are
    // cleared under the same lock.
    std::vector<RingPicture> all(std::make_move_iterator(m_pictures.begin()), std::make_move_iterator(m_pictures.end()));
    m_pictures.clear();
    m_bytes = 0;
    return all;
}

// Drops the pictures but leaves length, period and quality alone, so a ring that is on goes on
// collecting.
void PreCaptureRing::Clear()
{
    std::lock_guard lock(m_mutex);
    m_pictures.clear();
    m_bytes = 0;
}

size_t PreCaptureRing::Pictures() const
{
    std::lock_guard lock(m_mutex);
    return m_pictures.size();
}

size_t PreCaptureRing::Bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}
