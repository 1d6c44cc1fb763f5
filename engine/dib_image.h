// CDibImage: a 24-bit picture, bytes blue, green, red, rows packed at exactly 3 x width bytes,
// the bottom row stored first. Pixel (x, y), y from the top, begins at ((h - 1 - y) * w + x) * 3.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Bytes of a BMP row: 3 x width rounded up to a multiple of 4.
inline uint32_t PaddedRowBytes(int width) { return (3u * static_cast<uint32_t>(width) + 3u) & ~3u; }
