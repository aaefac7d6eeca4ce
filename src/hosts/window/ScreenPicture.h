#pragma once
// The picture of the 80x25 screen that the README shows, from the last
// screen, attrs and palette dumps of a headless run, as the web page draws
// it: the PC font's glyphs (the 9th dot column as on a VGA), the VGA's
// colours, the cells in the proportions of a 4:3 screen, every dot a whole
// number of pixels.  Blinking text is shown in its lit phase.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosts/window/PngFile.h"

namespace tallybot {

// The last dump of each kind in a headless run's output: the lines after
// "@screen", "@attrs" and "@palette" (the palette's numbers).  Empty when
// the run printed no screen or no attrs dump; a run with no palette dump
// has the default one.
struct ScreenDumps {
    std::vector<std::string> screen, attrs;
    std::vector<int> palette;
};
std::optional<ScreenDumps> lastDumps(const std::string& output);

// A cell is cellWidth pixels wide (at least 1) and 2.4 times as high, to
// the nearest pixel, as the VGA's 9x16 cells are on a 4:3 screen; each of
// its dots begins at the pixel nearest to where it would.
int cellHeight(int cellWidth);

// The screen as pixels of colour indices 0-15, the attributes' colours,
// and the palette's colours (0xRRGGBB) they stand for.
struct ScreenPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> colours;
};
ScreenPicture drawScreen(const ScreenDumps& dumps, int cellWidth);

// The picture as an 8-bit indexed PNG file, its pixels' zlib stream made
// by stream.
std::string screenPng(const ScreenPicture& picture, ZlibStream stream = zlibStored);

} // namespace tallybot
