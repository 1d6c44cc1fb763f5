// The seconds before a trigger: a bounded ring of the camera's recent pictures, kept as JPEG.
// A Motion JPEG camera's pictures are kept as the camera sent them (OfferJpeg): nothing is
// encoded, and a Motion JPEG clip takes them unchanged.
//
// Kept compressed because of what it costs: ten seconds at 15 pictures per second are 150
// pictures, 138 MB raw at 640 x 480 and 933 MB at 1920 x 1080, against about 10 MB and 68 MB as
// JPEG of quality 90 (bench/bench_precapture.cpp measures it on the demo scene). Encoding a
// picture takes 1 to 7 ms, on the thread that offers it.
//
// At most one picture per half period is kept (a faster camera is thinned, a slower one keeps
// all of its own), none older than the ring's length before the newest, and never more than
// twice the frames the length holds. Thread-safe: pictures are offered on the camera's
// streaming thread and taken on the recorder's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct RingPicture {
    std::chrono::steady_clock::time_point at;   // when the camera delivered it
    int width = 0;
    int height = 0;
    std::vector<uint8_t> jpeg;
};

// Top-down BGR rows, `stride` bytes apart, as JPEG of the given quality (1..100); empty on failure.
std::vector<uint8_t> EncodeBgrJpeg(const uint8_t* bgr, int width, int height, size_t stride, int quality);
// Decodes a JPEG of exactly width x height into top-down BGR rows `stride` bytes apart.
bool DecodeJpegBgr(const std::vector<uint8_t>& jpeg, int width, int height, uint8_t* bgr, size_t stride);

// Whether `size` bytes are one whole JPEG picture of exactly width x height that a Motion JPEG
// clip can hold as it is: it opens with SOI, carries its Huffman tables, is baseline (or
// extended) Huffman-coded with one or three components, and ends with EOI (a few bytes of
// padding after it allowed). A camera's picture that fails this is encoded anew instead.
bool IsClipReadyJpeg(const uint8_t* data, size_t size, int width, int height);

// A JPEG that lacks its Huffman tables (many USB cameras send their Motion JPEG so: the
// decoder is to take the standard ones) with the standard tables put in before its scan, as
// libjpeg writes them; empty when the picture has tables already or no scan.
std::vector<uint8_t> WithStandardTables(const uint8_t* data, size_t size);

class PreCaptureRing {
public:
    using Clock = std::chrono::steady_clock;

    // length 0 switches the ring off and empties it.
    void Configure(Clock::duration length, Clock::duration period, int quality = 90);
    bool Enabled() const;
    // Offers a picture taken at `at`; kept (encoded) when due, else ignored.
    void Offer(const uint8_t* bgr, int width, int height, size_t stride, Clock::time_point at);
    // Offers the camera's own JPEG of a width x height picture (IsClipReadyJpeg), kept as it is
    // when due: nothing is encoded.
    void OfferJpeg(const uint8_t* jpeg, size_t size, int width, int height, Clock::time_point at);
    // Every picture kept, oldest first; the ring is empty afterwards.
    std::vector<RingPicture> TakeAll();
    void Clear();
    size_t Pictures() const;
    size_t Bytes() const;

private:
    // Whether a picture taken at `at` is due (the ring on, half a period after the newest).
    bool Due(Clock::time_point at, int* quality) const;
    void Keep(RingPicture p);
    void Trim();

    mutable std::mutex m_mutex;
    Clock::duration m_length{};
    Clock::duration m_period{std::chrono::microseconds(66666)};
    int m_quality = 90;
    size_t m_maxPictures = 0;
    std::deque<RingPicture> m_pictures;
    size_t m_bytes = 0;
};
