// A deliberately plain privacy mask, for comparing the rasteriser and the picture path against:
// every pixel is tested against every polygon by its winding number (the centre against each
// edge, in doubled coordinates), every pixelated block is averaged by visiting its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "privacy_mask.h"

// kCoverNone / kCoverPixelated / kCoverBlack per pixel, top row first; masks at this size.
std::vector<uint8_t> ReferencePrivacyCoverage(const PrivacyMasks& masksAtSize, int width, int height);

// The masked picture of a top-down BGR picture of 3 x width bytes a row, `stride` apart; the
// masks are scaled to the size first.
void ReferencePrivacyApply(const PrivacyMasks& masks, int width, int height, uint8_t* top, ptrdiff_t stride);
