// The privacy masks in the profile, a section of their own:
//   [PrivacyMask]
//   Count=2
//   Width=640            the picture size the points were drawn at
//   Height=480
//   Mask0=x1,y1,x2,y2,...
//   Mode0=0              0 black, 1 pixelated
// Without the section there is no mask.
#pragma once

#include <string>
#include <string_view>

#include "privacy_mask.h"
#include "profile_file.h"

namespace privacy_keys {
inline constexpr std::string_view kSection = "PrivacyMask";
inline constexpr std::string_view kCount = "Count";
inline constexpr std::string_view kWidth = "Width";
inline constexpr std::string_view kHeight = "Height";
std::string MaskKey(size_t index);   // "Mask%d"
std::string ModeKey(size_t index);   // "Mode%d"
}  // namespace privacy_keys

// Reads the masks and scales them to a frame of frameWidth x frameHeight, as the detection area
// is (a frame size of 0 keeps them at their saved size). Read safely: only the Mask keys the
// file holds below Count cost a read (a count in the millions, holes), at most
// kMaxPrivacyPolygons polygons and kMaxPrivacyPoints points in all; a polygon of fewer than
// three points or of more than kMaxPrivacyPolygonPoints is skipped; the numbers end at the first
// text that is not one, an odd last number is dropped; a mode other than 1 is black. Points
// outside the picture stay as they are (the raster clips them).
PrivacyMasks ReadPrivacyMasks(const ProfileSnapshot& profile, int frameWidth, int frameHeight);

// Writes Count, Width, Height and each polygon's Mask and Mode keys. True when every key was
// written.
bool WritePrivacyMasks(const ProfileFile& profile, const PrivacyMasks& masks);

// "x1,y1,x2,y2,..." and back (the reading rules above, without the bounds).
std::string PrivacyPointsText(const std::vector<POINT>& points);
std::vector<POINT> ParsePrivacyPoints(std::string_view text, size_t maxPoints);
