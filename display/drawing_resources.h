// The pen, brushes and fonts the display loop draws with. The loop makes one set when it
// starts and drops it when it ends.
#pragma once

#include <string>

#include "draw_surface.h"

inline constexpr GdiColor kDisplayGreen{0, 255, 0};
inline constexpr GdiColor kDisplayYellow{255, 255, 0};
inline constexpr GdiColor kDisplayRed{255, 0, 0};
inline constexpr GdiColor kDisplayBlue{0, 0, 255};
inline constexpr GdiColor kDisplayBlack{0, 0, 0};
inline constexpr GdiColor kDisplayMagenta{255, 0, 255};

// Face of both picture fonts; the platform maps it to a face Debian has.
inline constexpr const char* kDisplayFontFace = "ＭＳ Ｐゴシック";

struct DrawingResources {
    int penWidth = 1;
    GdiColor pen = kDisplayGreen;            // markers
    GdiColor yellowBrush = kDisplayYellow;   // frames of moving cells
    GdiColor redBrush = kDisplayRed;         // object frames
    GdiColor blueBrush = kDisplayBlue;       // trace frames
    GdiColor greenBrush = kDisplayGreen;     // frame of the warning banner
    GdiColor magentaBrush = kDisplayMagenta; // objects an object detector confirmed, with their labels
    GdiFont largeFont{15, kDisplayFontFace}; // time stamp, count, rate, banner
    GdiFont smallFont{8, kDisplayFontFace};  // object labels
};
