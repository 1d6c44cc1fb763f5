#include "profile_load.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "profile_keys.h"
#include "setting_table.h"

namespace pk = profile_keys;

namespace {
// Scaled coordinate truncated toward zero, kept inside the 32-bit range.
int32_t Scale(int32_t value, double factor)
{
    const double v = std::trunc(value * factor);
    return static_cast<int32_t>(std::clamp(v, double{INT32_MIN}, double{INT32_MAX}));
}

void LoadRows(AppRecord& app, const ProfileSnapshot& p, bool replayOnly)
{
    for (const SettingRow& row : kSettingTable) {
        if (replayOnly && !row.replayReads)
            continue;
        if (row.number)
            app.*row.number = ReadSetting(p, row);
        else if (row.text)
            app.*row.text = p.GetString(row.section, row.key, std::wstring_view{});
    }
}

constexpr std::string_view kPointPrefixX = "DetectAreaPointx";
constexpr std::string_view kPointPrefixY = "DetectAreaPointy";

// The point index of a key a read of AreaPointKeyX or AreaPointKeyY finds (the names match
// without regard to ASCII case, the index is plain decimal as the writer writes it), or -1.
int64_t PointIndexOfKey(std::string_view key)
{
    auto startsWith = [&](std::string_view prefix) {
        if (key.size() <= prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
                return false;
        return true;
    };
    if (!startsWith(kPointPrefixX) && !startsWith(kPointPrefixY))
        return -1;
    const std::string_view digits = key.substr(kPointPrefixX.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits.front() == '0'))
        return -1;
    int64_t index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        index = index * 10 + (c - '0');
    }
    return index <= std::numeric_limits<int32_t>::max() ? index : -1;
}
}  // namespace

std::string AreaPointKeyX(int index) { return std::string(kPointPrefixX) + std::to_string(index); }
std::string AreaPointKeyY(int index) { return std::string(kPointPrefixY) + std::to_string(index); }

void LoadSettings(AppRecord& app, const ProfileSnapshot& p) { LoadRows(app, p, false); }
void LoadSettings(AppRecord& app, const ProfileFile& p) { LoadSettings(app, p.Read()); }

void LoadReplaySettings(AppRecord& app, const ProfileSnapshot& p) { LoadRows(app, p, true); }
void LoadReplaySettings(AppRecord& app, const ProfileFile& p) { LoadReplaySettings(app, p.Read()); }

void LoadDetectionArea(DetectionRecord& app, const ProfileSnapshot& p, int frameWidth, int frameHeight)
{
    // A size of 0 or below cannot have held an area: scale as if none were stored.
    const int savedWidth = p.GetInt(pk::kConfig, pk::kWidth, frameWidth);
    const int savedHeight = p.GetInt(pk::kConfig, pk::kHeight, frameHeight);
    const double sx = savedWidth > 0 ? static_cast<double>(frameWidth) / savedWidth : 1.0;
    const double sy = savedHeight > 0 ? static_cast<double>(frameHeight) / savedHeight : 1.0;
    const int n = p.GetInt(pk::kConfig, pk::kDetectAreaNum, 0);

    // Missing keys read as 0 and the points after them still count. A hand-edited count or
    // point index can be far larger than the file: a pair with no stored key reads (0, 0)
    // twice, the same one-pixel rectangle, so one such pair stands for every run of them
    // (between stored pairs and after the last one). The mask is the same; only the stored
    // keys cost a read. Pairs are read whole, so an odd count also reads point n.
    const int64_t pointsRead = int64_t{n} + n % 2;
    std::vector<int64_t> storedPairs;
    for (std::string_view key : p.Keys(pk::kConfig)) {
        const int64_t index = PointIndexOfKey(key);
        if (index >= 0 && index < pointsRead)
            storedPairs.push_back(index - index % 2);
    }
    std::sort(storedPairs.begin(), storedPairs.end());
    storedPairs.erase(std::unique(storedPairs.begin(), storedPairs.end()), storedPairs.end());

    app.m_areaPoints.clear();
    auto pushUnstoredPair = [&] {
        app.m_areaPoints.push_back(POINT{0, 0});
        app.m_areaPoints.push_back(POINT{0, 0});
    };
    int64_t next = 0;   // the first pair not yet read
    for (const int64_t pair : storedPairs) {
        if (pair > next)
            pushUnstoredPair();
        for (const int64_t j : {pair, pair + 1}) {
            const int index = static_cast<int>(j);
            const int32_t x = p.GetInt(pk::kConfig, AreaPointKeyX(index), 0);
            const int32_t y = p.GetInt(pk::kConfig, AreaPointKeyY(index), 0);
            app.m_areaPoints.push_back(POINT{Scale(x, sx), Scale(y, sy)});
        }
        next = pair + 2;
    }
    if (next < n)
        pushUnstoredPair();
}

void LoadDetectionArea(DetectionRecord& app, const ProfileFile& p, int frameWidth, int frameHeight)
{
    LoadDetectionArea(app, p.Read(), frameWidth, frameHeight);
}
