/*
 * Turns the text output of a headless run into a picture. lastDumps picks the final dumps out of
 * the output, drawScreen paints them cell by cell as colour indices, and screenPng wraps those in
 * a PNG file. Dumps that are too short are filled up with defaults, so the picture has its full
 * size whatever they hold.
 */
#include "hosts/window/ScreenPicture.h"

#include <map>
#include <sstream>

#include "hosts/window/Glyphs.h"
#include "hosts/window/PngFile.h"
#include "pc/Cp437.h"
#include "pc/TextScreen.h"
#include "pc/Vga.h"

namespace tallybot {

namespace {

constexpr int DotColumns = 9, DotRows = 16;
// Written like a palette dump's line, so that numbers() reads both.
constexpr const char* DefaultPalette = "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63";

// Stops at the first thing that is not a number and keeps what came before it.
std::vector<int> numbers(const std::string& line)
{
    std::istringstream in(line);
    std::vector<int> out;
    for (int v = 0; in >> v;)
        out.push_back(v);
    return out;
}

// Where each of count equal parts of size pixels begins, to the nearest
// pixel (a half up), and the end, as the page rounds them.
std::vector<int> edges(int count, int size)
{
    // Doubling both sides keeps the rounding in integers. For 9 dots in 10 pixels the edges are 0
    // 1 2 3 4 6 7 8 9 10, so the dot numbered 4 is two pixels wide.
    std::vector<int> out;
    for (int i = 0; i <= count; ++i)
        out.push_back((2 * i * size + count) / (2 * count));
    return out;
}

// The dot each of size pixels shows, of count dots.
std::vector<int> dotsOf(int count, int size)
{
    // The first edge is 0 and the last is size, so the result has exactly size entries; with fewer
    // pixels than dots, some dots get none.
    const std::vector<int> begin = edges(count, size);
    std::vector<int> dot;
    for (int d = 0; d < count; ++d)
        for (int x = begin[static_cast<std::size_t>(d)]; x < begin[static_cast<std::size_t>(d) + 1]; ++x)
            dot.push_back(d);
    return dot;
}

// The UTF-8 text of a dump's line as Unicode characters; a broken
// sequence reads as U+FFFD, which has no code.
std::vector<char32_t> characters(const std::string& text)
{
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow; -1 marks one that cannot begin a sequence.
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        // A sequence cut off by the end of the line is broken too, and is not read past the end.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        out.push_back(valid ? cp : 0xFFFD);
        // After a broken sequence only one byte is skipped, so a good character right behind it is
        // still read.
        i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

// The code a dump's character shows: the pictures of codes 1-31 and 127
// as the dumps print them, a control character as itself, and '?' for one
// the PC has no glyph of.
std::uint8_t codeOf(char32_t c)
{
    if (c < 0x20 || c == 0x7F)
        return static_cast<std::uint8_t>(c);
    return unicodeToCp437(c).value_or(static_cast<std::uint8_t>('?'));
}

int hexByte(const std::string& line, std::size_t at)
{
    // A cell beyond the line's end gets 07, colour 7 on colour 0. Digits that are not hexadecimal
    // make std::stoul throw.
    const std::string digits = at < line.size() ? line.substr(at, 2) : "07";
    return static_cast<int>(std::stoul(digits, nullptr, 16));
}

} // namespace

std::optional<ScreenDumps> lastDumps(const std::string& output)
{
    std::map<std::string, std::vector<std::string>> dumps;
    // Points into the map, whose elements stay in place as others are added. While it is null,
    // before the first header, lines are dropped.
    std::vector<std::string>* current = nullptr;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '@') {
            // The name ends at the first blank: in "@screen 5" the blank is at 7, so 6 characters
            // are taken. With no blank, substr stops at the line's end.
            current = &dumps[line.substr(1, line.find_first_of(" \t") - 1)];
            // A later dump of the same name replaces the earlier one, which is how the last one
            // wins.
            current->clear();
        } else if (current != nullptr) {
            current->push_back(line);
        }
    }
    if (dumps.count("screen") == 0 || dumps.count("attrs") == 0)
        return std::nullopt;
    ScreenDumps out;
    out.screen = dumps["screen"];
    out.attrs = dumps["attrs"];
    const auto palette = dumps.find("palette");
    // Only the dump's first line counts; an empty dump gets the default as a missing one does.
    out.palette = numbers(palette != dumps.end() && !palette->second.empty() ? palette->second[0] : DefaultPalette);
    return out;
}

// Rounds 2.4 times the width in integers: 9 gives 221 / 10 = 22, for 21.6.
int cellHeight(int cellWidth) { return (cellWidth * 24 + 5) / 10; }

ScreenPicture drawScreen(const ScreenDumps& dumps, int cellWidth)
{
    const int cw = cellWidth, ch = cellHeight(cellWidth);
    // Which dot a pixel shows is the same in every cell, so it is worked out once for all of them.
    const std::vector<int> dotOfX = dotsOf(DotColumns, cw), dotOfY = dotsOf(DotRows, ch);
    ScreenPicture picture;
    picture.width = TextScreen::Columns * cw;
    picture.height = TextScreen::Rows * ch;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int v : dumps.palette)
        picture.colours.push_back(egaToRgb(v));
    for (int row = 0; row < TextScreen::Rows; ++row) {
        const auto r = static_cast<std::size_t>(row);
        // A row the dump lacks is drawn as spaces, in the attributes given for it.
        const std::vector<char32_t> text = r < dumps.screen.size() ? characters(dumps.screen[r]) : std::vector<char32_t>{};
        const std::string codes = r < dumps.attrs.size() ? dumps.attrs[r] : "";
        for (int col = 0; col < TextScreen::Columns; ++col) {
            const auto c = static_cast<std::size_t>(col);
            // Each cell has two hexadecimal digits, so column 3 starts at character 6.
            const int attr = hexByte(codes, 2 * c);
            const std::uint8_t code = codeOf(c < text.size() ? text[c] : U' ');
            // The top bit, which marks blinking, is left out of the background: 0x9E gives
            // foreground 14 on background 1.
            const auto fg = static_cast<std::uint8_t>(attr & 15), bg = static_cast<std::uint8_t>(attr >> 4 & 7);
            for (int y = 0; y < ch; ++y) {
                const int dy = dotOfY[static_cast<std::size_t>(y)];
                std::uint8_t* out = &picture.pixels[(r * static_cast<std::size_t>(ch) + static_cast<std::size_t>(y)) *
                                                        static_cast<std::size_t>(picture.width) +
                                                    c * static_cast<std::size_t>(cw)];
                for (int x = 0; x < cw; ++x)
                    out[x] = glyphDot(code, dotOfX[static_cast<std::size_t>(x)], dy) ? fg : bg;
            }
        }
    }
    return picture;
}

std::string screenPng(const ScreenPicture& picture, ZlibStream stream)
{
    // At depth 8 each index takes a whole byte, so the rows need no packing or padding.
    return indexedPng(picture.width, picture.height, 8, picture.pixels, picture.colours, stream);
}

} // namespace tallybot
