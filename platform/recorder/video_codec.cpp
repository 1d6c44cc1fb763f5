/*
 * Translates codec and quality settings between enum values, plain numbers, keywords and clip
 * extensions. The functions share no state; CodecFromKeyword reads back what CodecKeyword writes,
 * and PathForCodec takes its new ending from ClipExtension.
 */
#include "video_codec.h"

#include <algorithm>
#include <cctype>

namespace {

bool EndsWithNoCase(const std::string& s, std::string_view tail)
{
    if (s.size() < tail.size())
        return false;
    // Only s is lowered, so tail must already be lower case.
    return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char t, char c) { return t == std::tolower(static_cast<unsigned char>(c)); });
}

}  // namespace

int H264QualityFactor(H264Quality quality)
{
    switch (quality) {
    case H264Quality::High: return 20;
    case H264Quality::Small: return 28;
    case H264Quality::Standard: break;
    }
    // Standard, and a value outside the enum, ends here.
    return 23;
}

H264Quality H264QualityFromNumber(int number)
{
    // The range check comes before the cast, so 3 or -1 gives the default.
    return number >= 0 && number <= 2 ? static_cast<H264Quality>(number) : kDefaultH264Quality;
}

const char* CodecKeyword(CaptureCodec codec)
{
    switch (codec) {
    case CaptureCodec::Uncompressed: return "raw";
    case CaptureCodec::H264: return "h264";
    case CaptureCodec::MotionJpeg: break;
    }
    return "mjpeg";
}

std::optional<CaptureCodec> CodecFromKeyword(std::string_view keyword)
{
    while (!keyword.empty() && std::isspace(static_cast<unsigned char>(keyword.front())))
        keyword.remove_prefix(1);
    while (!keyword.empty() && std::isspace(static_cast<unsigned char>(keyword.back())))
        keyword.remove_suffix(1);
    std::string lower(keyword);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // A codec left out of this list is never recognised, even if CodecKeyword names it.
    for (CaptureCodec c : {CaptureCodec::MotionJpeg, CaptureCodec::Uncompressed, CaptureCodec::H264})
        if (lower == CodecKeyword(c))
            return c;
    return std::nullopt;
}

const char* ClipExtension(CaptureCodec codec) { return codec == CaptureCodec::H264 ? ".mkv" : ".avi"; }

std::string PathForCodec(const std::string& path, CaptureCodec codec)
{
    const char* other = codec == CaptureCodec::H264 ? ".avi" : ".mkv";
    // The size test must precede the index: at length 4, size() - 5 would wrap around. For H264,
    // "a/b.AVI" becomes "a/b.mkv", while "a/.avi" stays.
    if (!EndsWithNoCase(path, other) || path.size() == 4 || path[path.size() - 5] == '/')
        return path;   // a bare ".avi" is a name, not an extension
    return path.substr(0, path.size() - 4) + ClipExtension(codec);
}
