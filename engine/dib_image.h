// CDibImage: a 24-bit picture, bytes blue, green, red, rows packed at exactly 3 x width bytes,
// the bottom row stored first. Pixel (x, y), y from the top, begins at ((h - 1 - y) * w + x) * 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win_types.h"

class CDibImage {
public:
    CDibImage() = default;
    virtual ~CDibImage();
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;

    // New storage of width x height, every byte 255 (white). Always returns 0.
    // Sizes below 0 count as 0.
    int Create(int width, int height);

    // Writes one channel byte (0 red, 1 green, 2 blue) of pixel (x, y), value clamped to 0..255.
    // Returns 0, or -1 when the pixel lies outside, there are no pixels or the image is not 24-bit.
    int SetChannel(int x, int y, int channel, int value);

    // Writes the image as a 24-bit BMP file at path (UTF-8; created, or truncated when present):
    // the two headers as the image keeps them, then the rows bottom row first, each padded to a
    // multiple of 4 bytes with zeros. Returns 1 when the whole file was written and closed.
    // Returns 0 when the file cannot be opened, or when a write fails part-way (a full disk):
    // the cut file is then removed. Either failure calls report with kSaveBmpFailedText (the
    // caller shows it in a message box). An image without headers or pixels writes nothing and
    // returns 0 without a report.
    int SaveBmp(const std::string& path, const std::function<void(const std::string&)>& report = {}) const;

    // Width and height from the header; 0 before Create.
    int Width() const { return m_pInfoHeader ? m_pInfoHeader->biWidth : 0; }
    int Height() const { return m_pInfoHeader ? m_pInfoHeader->biHeight : 0; }

    // The storage Create gave the image. m_pBits may point elsewhere (a borrowed frame).
    const uint8_t* OwnedBits() const { return m_ownedBits.get(); }

    uint8_t* m_pBits = nullptr;                    // the pixels; may borrow the capture layer's buffer
    BITMAPINFOHEADER* m_pInfoHeader = nullptr;     // points into m_infoStorage once created
    BITMAPFILEHEADER m_fileHeader{};               // ready for writing the image as a BMP file
    uint32_t m_nBitsSize = 0;                      // 3 x width x height

private:
    void Release();

    std::unique_ptr<uint8_t[]> m_ownedBits;
    std::unique_ptr<BITMAPINFO> m_infoStorage;     // header plus one colour entry, 44 bytes
};

// The writer's one message, for a file it cannot open or cannot write to its end.
inline constexpr const char* kSaveBmpFailedText = "ファイルが開けません";

// Bytes of a BMP row: 3 x width rounded up to a multiple of 4.
inline uint32_t PaddedRowBytes(int width) { return (3u * static_cast<uint32_t>(width) + 3u) & ~3u; }
