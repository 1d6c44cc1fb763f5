#include "profile_load.h"

#include <algorithm>
#include <cmath>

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
}  // namespace

std::string AreaPointKeyX(int index) { return "DetectAreaPointx" + std::to_string(index); }
std::string AreaPointKeyY(int index) { return "DetectAreaPointy" + std::to_string(index); }

namespace {
void LoadRows(AppRecord& app, const ProfileFile& p, bool replayOnly)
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
}  // namespace

void LoadSettings(AppRecord& app, const ProfileFile& p) { LoadRows(app, p, false); }

void LoadReplaySettings(AppRecord& app, const ProfileFile& p) { LoadRows(app, p, true); }

void LoadDetectionArea(DetectionRecord& app, const ProfileFile& p, int frameWidth, int frameHeight)
{
    // A size of 0 or below cannot have held an area: scale as if none were stored.
    const int savedWidth = p.GetInt(pk::kConfig, pk::kWidth, frameWidth);
    const int savedHeight = p.GetInt(pk::kConfig, pk::kHeight, frameHeight);
    const double sx = savedWidth > 0 ? static_cast<double>(frameWidth) / savedWidth : 1.0;
    const double sy = savedHeight > 0 ? static_cast<double>(frameHeight) / savedHeight : 1.0;
    const int n = p.GetInt(pk::kConfig, pk::kDetectAreaNum, 0);

    app.m_areaPoints.clear();
    // A hand-edited count can be far larger than the file: past the stored points every further
    // pair reads (0, 0) twice, the same one-pixel rectangle. After the first pair with no key
    // at all nothing new can come, so reading stops there.
    constexpr int32_t kMissing = INT32_MIN;
    for (int i = 0; i < n; i += 2) {
        bool anyStored = false;
        POINT pair[2];
        for (int j = 0; j < 2; ++j) {
            const int32_t x = p.GetInt(pk::kConfig, AreaPointKeyX(i + j), kMissing);
            const int32_t y = p.GetInt(pk::kConfig, AreaPointKeyY(i + j), kMissing);
            anyStored = anyStored || x != kMissing || y != kMissing;
            pair[j] = POINT{Scale(x == kMissing ? 0 : x, sx), Scale(y == kMissing ? 0 : y, sy)};
        }
        app.m_areaPoints.push_back(pair[0]);
        app.m_areaPoints.push_back(pair[1]);
        if (!anyStored)
            break;
        if (i > INT32_MAX - 4)
            break;
    }
}
