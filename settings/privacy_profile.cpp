/*
 * Turns privacy masks into profile text and back. Reading goes through the section's keys, keeps
 * the mask indexes below the stored count, parses each point list in index order within the
 * polygon and point limits, and scales the result to the frame. Writing stores a key pair for each
 * polygon, numbered from 0 without gaps. Both directions build their key names with the same two
 * functions, so the read finds what the write stored.
 */
#include "privacy_profile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <vector>

namespace pk = privacy_keys;

std::string pk::MaskKey(size_t index) { return "Mask" + std::to_string(index); }
std::string pk::ModeKey(size_t index) { return "Mode" + std::to_string(index); }

namespace {

// The index of a "Mask<decimal>" key (ASCII case ignored, as the profile's keys are; plain
// decimal as written, no leading zero), or -1.
int64_t MaskIndexOfKey(std::string_view key)
{
    constexpr std::string_view prefix = "mask";
    // One to ten digits may follow the prefix. Ten digits stay below 10^10, so the sum in the loop
    // cannot overflow 64 bits.
    if (key.size() <= prefix.size() || key.size() > prefix.size() + 10)
        return -1;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != prefix[i])
            return -1;
    const std::string_view digits = key.substr(prefix.size());
    // "Mask0" passes but "Mask01" does not: the read would later ask for MaskKey(1), which is
    // "Mask1", a different key.
    if (digits.size() > 1 && digits.front() == '0')
        return -1;
    int64_t index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        index = index * 10 + (c - '0');
    }
    return index;
}

}  // namespace

std::string PrivacyPointsText(const std::vector<POINT>& points)
{
    std::string text;
    for (const POINT& p : points) {
        if (!text.empty())
            text += ',';
        text += std::to_string(p.x);
        text += ',';
        text += std::to_string(p.y);
    }
    return text;
}

std::vector<POINT> ParsePrivacyPoints(std::string_view text, size_t maxPoints)
{
    std::vector<int32_t> numbers;
    size_t i = 0;
    auto blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    // Stops one point past maxPoints, so a caller can tell a list that is too long from one that
    // just fits: with maxPoints 3, up to 8 numbers or 4 points come back.
    while (numbers.size() < 2 * maxPoints + 2) {
        blanks();
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            break;
        int64_t v = 0;
        // Held at 2147483648, one above the largest int32_t, so a long run of digits cannot
        // overflow and "-2147483648" still comes out exact; a positive value that large is clamped
        // to 2147483647 below.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = std::min<int64_t>(v * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
        v = negative ? -v : v;
        numbers.push_back(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
        blanks();
        if (i >= text.size() || text[i] != ',')
            break;
        ++i;
    }
    std::vector<POINT> points;
    for (size_t k = 0; k + 1 < numbers.size(); k += 2)
        points.push_back({numbers[k], numbers[k + 1]});
    return points;
}

PrivacyMasks ReadPrivacyMasks(const ProfileSnapshot& p, int frameWidth, int frameHeight)
{
    PrivacyMasks masks;
    const int32_t count = p.GetInt(pk::kSection, pk::kCount, 0);
    if (count <= 0)
        return masks;
    // Only keys the file holds are read: a hand-edited count in the millions costs nothing.
    std::vector<int64_t> indexes;
    for (std::string_view key : p.Keys(pk::kSection)) {
        const int64_t index = MaskIndexOfKey(key);
        if (index >= 0 && index < count)
            indexes.push_back(index);
    }
    // Keys that differ only in case, such as "Mask1" and "MASK1", give the same index; without the
    // unique step that polygon would be added twice. Sorting brings equal indexes together and
    // puts the polygons in index order.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

    size_t points = 0;
    for (const int64_t index : indexes) {
        if (masks.polygons.size() >= kMaxPrivacyPolygons)
            break;
        const size_t k = static_cast<size_t>(index);
        PrivacyPolygon polygon;
        // An overlong list must arrive overlong, so that it is skipped whole and not cut to a
        // polygon of another shape.
        polygon.points = ParsePrivacyPoints(p.GetString(pk::kSection, pk::MaskKey(k), std::string_view{}),
                                            kMaxPrivacyPolygonPoints + 1);
        if (polygon.points.size() < 3 || polygon.points.size() > kMaxPrivacyPolygonPoints)
            continue;
        // Ends the read instead of skipping: a later, smaller polygon is not taken either, even if
        // it would fit.
        if (points + polygon.points.size() > kMaxPrivacyPoints)
            break;
        points += polygon.points.size();
        polygon.mode = p.GetInt(pk::kSection, pk::ModeKey(k), kPrivacyBlack) == kPrivacyPixelated ? kPrivacyPixelated
                                                                                                   : kPrivacyBlack;
        masks.polygons.push_back(std::move(polygon));
    }
    if (masks.polygons.empty())
        return {};
    // A size of 0 or below cannot have held a mask: taken as drawn at the frame's size.
    const int32_t savedWidth = p.GetInt(pk::kSection, pk::kWidth, 0);
    const int32_t savedHeight = p.GetInt(pk::kSection, pk::kHeight, 0);
    masks.width = savedWidth > 0 && savedHeight > 0 ? savedWidth : frameWidth;
    masks.height = savedWidth > 0 && savedHeight > 0 ? savedHeight : frameHeight;
    if (frameWidth > 0 && frameHeight > 0)
        masks = ScaledPrivacyMasks(masks, frameWidth, frameHeight);
    return masks;
}

bool WritePrivacyMasks(const ProfileFile& p, const PrivacyMasks& masks)
{
    // Mask keys of a former, longer list are not removed here; the read passes over them because
    // their index is not below Count.
    bool ok = p.WriteInt(pk::kSection, pk::kCount, static_cast<int32_t>(masks.polygons.size()));
    // The write stands to the left of "&& ok", so one failed key does not keep the later ones from
    // being written.
    ok = p.WriteInt(pk::kSection, pk::kWidth, masks.width) && ok;
    ok = p.WriteInt(pk::kSection, pk::kHeight, masks.height) && ok;
    for (size_t k = 0; k < masks.polygons.size(); ++k) {
        ok = p.WriteString(pk::kSection, pk::MaskKey(k), PrivacyPointsText(masks.polygons[k].points)) && ok;
        ok = p.WriteInt(pk::kSection, pk::ModeKey(k), masks.polygons[k].mode) && ok;
    }
    return ok;
}
