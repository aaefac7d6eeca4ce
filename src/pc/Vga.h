#pragma once
// Facts of the VGA in colour text mode that every display of the emulated
// PC shares: how a 6-bit palette value looks and how fast text blinks.
#include <cstdint>

namespace tallybot {

// A VGA blinks with 16 frames on and 16 off at 70.086 Hz (about 228 ms each).
constexpr double BlinkHalfPeriod = 16 / 70.086;

// The 24-bit colour (0xRRGGBB) of a 6-bit EGA palette value rgbRGB: bits
// 0-2 are blue, green and red at two thirds, bits 3-5 the same at one third.
constexpr std::uint32_t egaToRgb(int v)
{
    const auto r = static_cast<std::uint32_t>(((v >> 2) & 1) * 0xAA + ((v >> 5) & 1) * 0x55);
    const auto g = static_cast<std::uint32_t>(((v >> 1) & 1) * 0xAA + ((v >> 4) & 1) * 0x55);
    const auto b = static_cast<std::uint32_t>((v & 1) * 0xAA + ((v >> 3) & 1) * 0x55);
    return (r << 16) | (g << 8) | b;
}

} // namespace tallybot
