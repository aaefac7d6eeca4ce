#pragma once
// Facts of the VGA in colour text mode that every display of the emulated
// PC shares: how a 6-bit palette value looks and how fast text blinks.
#include <cstdint>

#include "pc/EgaColours.h"

namespace tallybot {

// A VGA blinks with 16 frames on and 16 off at 70.086 Hz (about 228 ms each).
constexpr double BlinkHalfPeriod = 16 / 70.086;

// The 24-bit colour (0xRRGGBB) of a 6-bit EGA palette value rgbRGB: bits
// 0-2 are blue, green and red at two thirds, bits 3-5 the same at one third
// (the table of web/ega-colours.hex, which the page and the picture tool share).
constexpr std::uint32_t egaToRgb(int v) { return EgaColours[v & 63]; }

} // namespace tallybot
