// What a folder of automatic clips holds: the finished clips, and whether one is being written.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

// The finished clips (.avi) in dir, in the folder's order.
inline std::vector<std::filesystem::path> Clips(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> clips;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".avi")
            clips.push_back(entry.path());
    return clips;
}

// Whether a clip is being written in dir (under its unfinished name).
inline bool Recording(const std::filesystem::path& dir)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".part")
            return true;
    return false;
}
