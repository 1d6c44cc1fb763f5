/*
 * Integer codes that tell the ways of comparing pictures apart.
 */
#pragma once

inline constexpr int METHOD_BRIGHTNESS = 0;
inline constexpr int METHOD_RGB = 1;
inline constexpr int METHOD_SKIN = 2;
inline constexpr int METHOD_HUE = 3;
