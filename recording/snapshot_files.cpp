/*
 * Builds the names and paths of stills and recordings and writes two kinds of BMP file. SaveBmp
 * writes a camera image row by row straight from the image's memory. A window picture takes two
 * steps, CopyWindowPicture and then WriteWindowBmp, so a caller can hold its lock for the copy
 * alone. Both writers count a file as written only after flush and close succeed, and remove it
 * otherwise.
 */
#include "snapshot_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dib_image.h"
#include "memory_surface.h"

std::wstring MakeTimestampName(const std::wstring& extension)
{
    return MakeTimestampName(GetLocalTime(), extension);
}

// Fixed widths, largest unit first, make names sort by time: month 3 becomes 03 and 7 ms becomes
// 007. Two calls within the same millisecond give the same name.
std::wstring MakeTimestampName(const SYSTEMTIME& t, const std::wstring& extension)
{
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02d-%02d-%02d-%02d-%03d", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text + extension;
}

std::wstring JoinFolderAndName(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    return folder + L"/" + name;
}

// Joins without adding a separator, hence the "/" that base must end in: "/data/" and "a.avi" give
// "/data/a.avi". An empty path gives base itself.
std::wstring ResolveAgainstFolder(const std::wstring& base, const std::wstring& path)
{
    if (base.empty() || (!path.empty() && path.front() == L'/'))
        return path;
    return base + path;
}

std::string Utf8Path(const std::wstring& path)
{
    return QString::fromStdWString(path).toStdString();
}

int SaveBmp(const CDibImage& image, const std::string& path, const std::function<void(const std::string&)>& report)
{
    if (!image.m_pInfoHeader || !image.m_pBits)
        return 0;
    auto fail = [&] {
        if (report)
            report(kSaveBmpFailedText);
        return 0;
    };
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return fail();

    const int w = std::max(image.Width(), 0);
    const int h = std::max(image.Height(), 0);
    const size_t packed = size_t{3} * static_cast<size_t>(w);
    const size_t stride = PaddedRowBytes(w);
    bool ok = std::fwrite(&image.m_fileHeader, sizeof image.m_fileHeader, 1, file) == 1 &&
              std::fwrite(image.m_pInfoHeader, sizeof(BITMAPINFOHEADER), 1, file) == 1;
    // Only the first packed bytes are overwritten per row, so the padding stays zero: at width 5,
    // 15 pixel bytes and 1 zero.
    std::vector<uint8_t> row(stride, 0);
    for (int y = 0; ok && y < h; ++y) {
        // Rows lie in memory without padding and already in the file's order, so they are padded
        // here but not flipped.
        std::memcpy(row.data(), image.m_pBits + packed * static_cast<size_t>(y), packed);
        ok = std::fwrite(row.data(), 1, stride, file) == stride;
    }
    // Buffered bytes reach the disk only here; a full disk may show first at the close.
    ok = std::fflush(file) == 0 && ok;
    // The close stands left of && so that it runs even after a failed write; the other way round
    // the file would stay open.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        return fail();
    }
    return 1;
}

bool CopyWindowPicture(const MemorySurface& surface, int width, int height, WindowPicture& picture)
{
    // Emptied first, so a false return never leaves the caller an earlier picture.
    picture = WindowPicture{};
    if (width <= 0 || height <= 0)
        return false;
    try {
        // This zero fill is what makes the part beyond the surface black; the loop below writes
        // only the fourth byte there.
        picture.bits.assign(size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    picture.width = width;
    picture.height = height;
    const int w = std::min(width, surface.Width());
    const int h = std::min(height, surface.Height());
    for (int y = 0; y < height; ++y) {
        // Flips the rows: at height 3, surface row 0 goes to the last stored row and row 2 to the
        // first.
        uint8_t* to = picture.bits.data() + size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height - 1 - y);
        const uint8_t* from = y < h ? surface.Bits() + static_cast<size_t>(surface.Stride()) * static_cast<size_t>(y) : nullptr;
        for (int x = 0; x < width; ++x, to += 4) {
            if (from && x < w) {
                to[0] = from[3 * x];
                to[1] = from[3 * x + 1];
                to[2] = from[3 * x + 2];
            }
            to[3] = 255;   // readers that take the fourth byte for opacity see an opaque picture
        }
    }
    return true;
}

int WriteWindowBmp(const std::string& path, const WindowPicture& picture)
{
    // Checked before the open, which would already truncate a file at path.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bits.size() != size_t{4} * static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height))
        return 0;
    const uint32_t bytes = static_cast<uint32_t>(picture.bits.size());
    BITMAPFILEHEADER file;
    file.bfType = 0x4D42;
    // 54 = 14 bytes of file header + 40 of info header. Pixels of 4 bytes need no row padding, so
    // a 2 x 2 picture has 16 bytes and bfSize 70.
    file.bfSize = 54 + bytes;
    file.bfOffBits = 54;
    BITMAPINFOHEADER info;
    info.biSize = 40;
    info.biWidth = picture.width;
    info.biHeight = picture.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    info.biSizeImage = bytes;
    info.biXPelsPerMeter = 1;
    info.biYPelsPerMeter = 1;

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    bool ok = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info, sizeof info, 1, f) == 1 &&
              std::fwrite(picture.bits.data(), 1, picture.bits.size(), f) == picture.bits.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        return 0;
    }
    return 1;
}
