// The files the program writes on its own account: time-stamped names, the folder-and-name
// rule, the camera still (24-bit BMP) and the window picture (32-bit BMP).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "kernel_time.h"

class CDibImage;
class MemorySurface;

inline constexpr const char* kBitmapFailedText = "ビットマップの作成に失敗しました。";
// The camera still writer's one message, for a file it cannot open or cannot write to its end.
inline constexpr const char* kSaveBmpFailedText = "ファイルが開けません";

// Writes the image as a 24-bit BMP file at path (UTF-8; created, or truncated when present):
// the two headers as the image keeps them, then the rows bottom row first, each padded to a
// multiple of 4 bytes with zeros. Returns 1 when the whole file was written and closed.
// Returns 0 when the file cannot be opened, or when a write fails part-way (a full disk):
// the cut file is then removed. Either failure calls report with kSaveBmpFailedText (the
// caller shows it in a message box). An image without headers or pixels writes nothing and
// returns 0 without a report.
int SaveBmp(const CDibImage& image, const std::string& path,
            const std::function<void(const std::string&)>& report = {});

// "%04d-%02d-%02d-%02d-%02d-%02d-%03d" of the local time, followed by extension (".bmp" or
// ".avi"): year, month, day, hour, minute, second, millisecond.
std::wstring MakeTimestampName(const std::wstring& extension);
std::wstring MakeTimestampName(const SYSTEMTIME& time, const std::wstring& extension);

// The name alone for an empty folder text, else folder + "/" + name (a folder that ends in
// "/" gives "//", which names the same file).
std::wstring JoinFolderAndName(const std::wstring& folder, const std::wstring& name);

// Where a path of a recording lands whatever the process's current folder: path itself when it
// is absolute or base is empty, else base (an absolute folder ending in "/") followed by path.
std::wstring ResolveAgainstFolder(const std::wstring& base, const std::wstring& path);

// A path as the file functions take it (UTF-8).
std::string Utf8Path(const std::wstring& path);

// The window picture: width x height pixels of 4 bytes (blue, green, red, 255), bottom row
// first, as the 32-bit BMP stores them.
struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
};

// Copies width x height pixels from the surface's origin; the part beyond the surface is
// black. False (and an empty picture) for a width or height of 0 or less, or when the memory
// cannot be had.
bool CopyWindowPicture(const MemorySurface& surface, int width, int height, WindowPicture& picture);

// Writes the picture as a 32-bit BMP file. 1 when the whole file was written and closed; 0
// when it cannot be opened or a write fails part-way (the cut file is then removed).
int WriteWindowBmp(const std::string& path, const WindowPicture& picture);
