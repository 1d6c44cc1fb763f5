// The codecs of recordings, their names in the profile, and the container each is written in.
//   mjpeg  Motion JPEG in AVI (the default)
//   raw    uncompressed 24-bit BGR in AVI
//   h264   H.264 in Matroska: a Matroska file cut part-way still plays up to the cut
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class CaptureCodec {
    MotionJpeg,     // jpegenc, the default
    Uncompressed,   // 24-bit BGR
    H264,           // x264enc, in Matroska
};

// H.264's quality in words a user knows; the constant-quality factor each stands for.
enum class H264Quality {
    High = 0,       // 高画質
    Standard = 1,   // 標準 (the default)
    Small = 2,      // 省容量
};
inline constexpr H264Quality kDefaultH264Quality = H264Quality::Standard;
int H264QualityFactor(H264Quality quality);
// 0, 1, 2 as stored in the profile; any other value is the default.
H264Quality H264QualityFromNumber(int number);

// "mjpeg", "raw", "h264".
const char* CodecKeyword(CaptureCodec codec);
// The codec of a keyword (any case, surrounding blanks ignored); nothing for another text.
std::optional<CaptureCodec> CodecFromKeyword(std::string_view keyword);

// x264 encodes only pictures of an even width and height: a picture of an odd size gains one
// black column on the right (or one black row at the bottom) before it is encoded, so a camera
// of any size records in H.264; the pixels it has stay as they are. The columns or rows added.
inline int H264EvenPadding(int size) { return size > 0 ? size & 1 : 0; }

// ".avi" or ".mkv".
const char* ClipExtension(CaptureCodec codec);
// path with the extension of the codec's container where it names the other container's
// (".avi" for an H.264 clip becomes ".mkv", and the other way round); any other path unchanged.
std::string PathForCodec(const std::string& path, CaptureCodec codec);
