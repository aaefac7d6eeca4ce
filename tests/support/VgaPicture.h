#pragma once
// The picture a VGA makes of a headless run's last screen, rendered by the
// tests themselves from the page's glyph table (as the README's picture is),
// to hold the window's pixels against.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/Cp437.h"
#include "pc/TextScreen.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {

// The glyph table as the page reads it: the test's own reading of the file.
inline std::array<std::array<std::uint8_t, 16>, 256> readGlyphTable()
{
    std::array<std::array<std::uint8_t, 16>, 256> glyphs{};
    std::ifstream in(std::string(TALLYBOT_SOURCE_DIR) + "/web/font/cp437-8x16.hex");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const int code = std::stoi(line.substr(0, 2), nullptr, 16);
        for (int r = 0; r < 16; ++r)
            glyphs[static_cast<std::size_t>(code)][static_cast<std::size_t>(r)] =
                static_cast<std::uint8_t>(std::stoi(line.substr(3 + 2 * static_cast<std::size_t>(r), 2), nullptr, 16));
    }
    return glyphs;
}

// The headless screen in the dumps: CP437 codes from the glyphs, the
// attributes and the palette.
inline void loadDumps(const HeadlessResult& run, TextScreen& screen)
{
    const Dump* text = nullptr;
    const Dump* attrs = nullptr;
    const Dump* palette = nullptr;
    for (const Dump& d : run.dumps) {
        if (d.kind == "screen")
            text = &d;
        if (d.kind == "attrs")
            attrs = &d;
        if (d.kind == "palette")
            palette = &d;
    }
    ASSERT_TRUE(text && attrs && palette) << run.err;
    for (int row = 1; row <= 25; ++row) {
        const std::string cp437 = utf8ToCp437(text->lines[static_cast<std::size_t>(row - 1)]);
        ASSERT_EQ(cp437.size(), 80u) << row;
        const std::string& hex = attrs->lines[static_cast<std::size_t>(row - 1)];
        for (int column = 1; column <= 80; ++column)
            screen.cell(row, column) = ScreenCell{
                static_cast<std::uint8_t>(cp437[static_cast<std::size_t>(column - 1)]),
                static_cast<std::uint8_t>(std::stoi(hex.substr(2 * static_cast<std::size_t>(column - 1), 2), nullptr, 16))};
    }
    std::istringstream values(palette->lines.at(0));
    for (int i = 0, v = 0; i < 16 && values >> v; ++i)
        screen.setPalette(i, v);
}

// The 720x400 dots of a screen as the VGA makes them, in one blink phase:
// the test's own rendering, from the glyph table read by the test.
inline std::vector<std::uint32_t> vgaDots(const TextScreen& screen, bool blinkOn)
{
    const auto glyphs = readGlyphTable();
    auto rgb = [](int v) {
        auto level = [v](int high, int low) { return ((v >> high) & 1) * 0xAA + ((v >> low) & 1) * 0x55; };
        return static_cast<std::uint32_t>(0xFF000000u | level(2, 5) << 16 | level(1, 4) << 8 | level(0, 3));
    };
    std::vector<std::uint32_t> dots(720 * 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 720; ++x) {
            const ScreenCell& c = screen.cell(y / 16 + 1, x / 9 + 1);
            const std::uint8_t row = glyphs[c.ch][static_cast<std::size_t>(y % 16)];
            const int dx = x % 9;
            const bool lit = dx < 8 ? (row >> (7 - dx)) & 1 : (c.ch >= 0xC0 && c.ch <= 0xDF && (row & 1));
            const bool shown = lit && (!(c.attr & 0x80) || blinkOn);
            dots[static_cast<std::size_t>(y * 720 + x)] = rgb(screen.palette(shown ? c.attr & 15 : (c.attr >> 4) & 7));
        }
    return dots;
}

// Whether the window's pixels show the dots, each over the pixels the
// nearest-neighbour rule gives it; the first pixel that differs in where.
inline bool showsDots(const std::vector<std::uint32_t>& pixels, int width, int height, const std::vector<std::uint32_t>& dots,
               std::string& where)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t want =
                dots[static_cast<std::size_t>((y * 400 / height) * 720 + x * 720 / width)];
            if (pixels[static_cast<std::size_t>(y * width + x)] != want) {
                where = std::to_string(x) + "," + std::to_string(y);
                return false;
            }
        }
    return true;
}

} // namespace tallybot::testing
