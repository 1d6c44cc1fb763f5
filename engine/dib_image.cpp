/*
 * Gives a picture its headers and pixels and writes single channel bytes into it. Create drops the
 * previous storage first, so pointers into that storage do not survive it. SetChannel writes
 * through m_pBits, which may be a borrowed buffer.
 */
#include "dib_image.h"

#include <algorithm>
#include <cstring>

CDibImage::~CDibImage() { Release(); }

void CDibImage::Release()
{
    // Frees owned storage only; a borrowed m_pBits is just forgotten.
    m_ownedBits.reset();
    m_infoStorage.reset();
    m_pBits = nullptr;
    m_pInfoHeader = nullptr;
    m_nBitsSize = 0;
}

int CDibImage::Create(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    Release();

    m_infoStorage = std::make_unique<BITMAPINFO>();
    m_pInfoHeader = &m_infoStorage->bmiHeader;
    m_pInfoHeader->biSize = 40;
    m_pInfoHeader->biWidth = width;
    m_pInfoHeader->biHeight = height;
    m_pInfoHeader->biPlanes = 1;
    m_pInfoHeader->biBitCount = 24;
    m_pInfoHeader->biCompression = BI_RGB;

    m_fileHeader = BITMAPFILEHEADER{};
    m_fileHeader.bfType = 0x4D42;
    // The file size counts padded rows, the memory size does not: width 5 gives 16 bytes a row
    // here, 15 in m_nBitsSize.
    m_fileHeader.bfSize = PaddedRowBytes(width) * static_cast<uint32_t>(height) + 54u;
    m_fileHeader.bfOffBits = 54;

    const size_t bytes = size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height);
    m_ownedBits = std::make_unique<uint8_t[]>(bytes);
    std::memset(m_ownedBits.get(), 255, bytes);
    m_pBits = m_ownedBits.get();
    m_nBitsSize = static_cast<uint32_t>(bytes);
    return 0;
}

int CDibImage::SetChannel(int x, int y, int channel, int value)
{
    value = std::clamp(value, 0, 255);
    if (!m_pBits || !m_pInfoHeader || m_pInfoHeader->biBitCount != 24)
        return -1;
    const int w = Width();
    const int h = Height();
    if (x < 0 || x >= w || y < 0 || y >= h || channel < 0 || channel > 2)
        return -1;
    // Red of pixel (1, 0) in a 4 x 3 picture is byte (2 * 4 + 1) * 3 + 2 = 29.
    const size_t at = (static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3
                      + static_cast<size_t>(2 - channel);
    m_pBits[at] = static_cast<uint8_t>(value);
    return 0;
}

