// The README's picture: a headless run's last dumps drawn as the VGA shows
// them, cell by cell, and the PNG writer's stream read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/window/PngFile.h"
#include "hosts/window/ScreenPicture.h"
#include "support/VgaPicture.h"

#ifdef TALLYBOT_PICTURE_BINARY
#include <zlib.h>

#include "hosts/window/PngBest.h"
#endif

namespace {

using namespace tallybot;

// 25 rows of 80 blanks on 07 with the given first row.
std::string dumpsWith(const std::string& firstRow, const std::string& firstAttrs, const std::string& palette)
{
    std::string out = "@screen\n" + firstRow + "\n";
    for (int r = 1; r < 25; ++r)
        out += std::string(80, ' ') + "\n";
    out += "@attrs\n" + firstAttrs + "\n";
    for (int r = 1; r < 25; ++r)
        for (int c = 0; c <= 80; ++c)
            out += c < 80 ? "07" : "\n";
    return out + palette;
}

// The colour index of the pixel at the middle of dot (dx, dy) of cell (row, column), 0-based.
int dotAt(const ScreenPicture& p, int cellWidth, int row, int column, int dx, int dy)
{
    const int ch = cellHeight(cellWidth);
    const int x = column * cellWidth + (2 * dx + 1) * cellWidth / 18;
    const int y = row * ch + (2 * dy + 1) * ch / 32;
    return p.pixels[static_cast<std::size_t>(y * p.width + x)];
}

TEST(ScreenPicture, EachCellShowsItsGlyphsDotsInItsColours)
{
    // ☺ (code 1), ─ (C4, whose 9th column repeats its 8th), - (2D, whose
    // does not), ⌂ (7F), A blinking (shown lit), and a character the PC has
    // no glyph of (shown as ?).
    const std::string row = "\u263a\u2500-\u2302A\u00e9\u4e00" + std::string(73, ' ');
    const std::string attrs = "1E1E2F07" "4E9E31" + std::string(146, '0');
    const auto dumps = lastDumps(dumpsWith(row, attrs, ""));
    ASSERT_TRUE(dumps);
    const auto glyphs = tallybot::testing::readGlyphTable();
    struct Case {
        int column;
        std::uint8_t code;
        int foreground, background;
    };
    const Case cases[] = {{0, 0x01, 14, 1}, {1, 0xC4, 14, 1}, {2, 0x2D, 15, 2}, {3, 0x7F, 7, 0},
                          {4, 0x41, 14, 4}, {5, 0x82, 14, 1}, {6, '?', 1, 3}};
    for (int cellWidth : {18, 10, 27}) {
        const ScreenPicture p = drawScreen(*dumps, cellWidth);
        for (const Case& c : cases)
            for (int dy = 0; dy < 16; ++dy)
                for (int dx = 0; dx < 9; ++dx) {
                    const std::uint8_t line = glyphs[c.code][static_cast<std::size_t>(dy)];
                    const bool lit = dx < 8 ? (line >> (7 - dx)) & 1 : (c.code >= 0xC0 && c.code <= 0xDF && (line & 1));
                    EXPECT_EQ(dotAt(p, cellWidth, 0, c.column, dx, dy), lit ? c.foreground : c.background)
                        << "cell width " << cellWidth << ", column " << c.column << ", dot " << dx << "," << dy;
                }
    }
}

TEST(ScreenPicture, TheLineDrawingCodesJoinAcrossTheNinthColumn)
{
    std::string attrs;
    for (int c = 0; c < 80; ++c)
        attrs += "07";
    const auto dumps = lastDumps(dumpsWith("\u2500\u2500--" + std::string(76, ' '), attrs, ""));
    ASSERT_TRUE(dumps);
    const ScreenPicture p = drawScreen(*dumps, 18);
    int row = 0; // the dot row ─ draws its line in
    while (row < 16 && dotAt(p, 18, 0, 0, 0, row) == 0)
        ++row;
    ASSERT_LT(row, 16) << "─ draws a line";
    for (int dx = 0; dx < 9; ++dx)
        EXPECT_EQ(dotAt(p, 18, 0, 0, dx, row), 7) << "─ fills its cell across, dot " << dx;
    int dashDots = 0;
    for (int dy = 0; dy < 16; ++dy) {
        EXPECT_EQ(dotAt(p, 18, 0, 2, 8, dy), 0) << "- keeps its 9th column blank, row " << dy;
        for (int dx = 0; dx < 8; ++dx)
            dashDots += dotAt(p, 18, 0, 2, dx, dy) == 7 ? 1 : 0;
    }
    EXPECT_GT(dashDots, 0) << "- draws a line";
}

TEST(ScreenPicture, ColoursAreTheDumpedPalettesAndTheLastDumpsCount)
{
    const std::string blank(80, ' ');
    std::string palette = "@palette\n0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63\n";
    const auto first = lastDumps(dumpsWith(blank, std::string(160, '0'), palette) +
                                 dumpsWith("X" + blank.substr(1), "1F" + std::string(158, '0'), "@palette\n63 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14\n"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->screen[0][0], 'X');
    EXPECT_EQ(first->palette[0], 63);
    const ScreenPicture p = drawScreen(*first, 18);
    ASSERT_EQ(p.colours.size(), 16u);
    EXPECT_EQ(p.colours[0], 0xFFFFFFu);
    EXPECT_EQ(p.colours[7], 0xAAAA00u) << "value 6: green and red";

    const auto defaults = lastDumps(dumpsWith(blank, std::string(160, '0'), ""));
    ASSERT_TRUE(defaults);
    const ScreenPicture d = drawScreen(*defaults, 18);
    EXPECT_EQ(d.colours[6], 0xAA5500u) << "brown, value 20";
    EXPECT_EQ(d.colours[14], 0xFFFF55u) << "yellow, value 62";

    EXPECT_FALSE(lastDumps("@screen\n" + blank + "\n")) << "no attrs";
    EXPECT_FALSE(lastDumps("@attrs\n00\n")) << "no screen";
}

TEST(ScreenPicture, CellsHaveTheProportionsOfAFourByThreeScreen)
{
    const auto dumps = lastDumps(dumpsWith(std::string(80, ' '), std::string(160, '0'), ""));
    ASSERT_TRUE(dumps);
    struct Case {
        int cellWidth, width, height;
    };
    for (const Case& c : {Case{18, 1440, 1075}, Case{10, 800, 600}, Case{1, 80, 50}}) {
        const ScreenPicture p = drawScreen(*dumps, c.cellWidth);
        EXPECT_EQ(p.width, c.width) << c.cellWidth;
        EXPECT_EQ(p.height, c.height) << c.cellWidth;
        EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(c.width * c.height));
    }
}

#ifdef TALLYBOT_PICTURE_BINARY
// Where zlib is there (the picture's program links it), it reads both
// streams back: the icons' stored blocks and the picture's compressed ones.
std::string inflated(const std::string& stream, std::size_t size)
{
    std::string out(size + 1, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size())) != Z_OK)
        return "(not a zlib stream)";
    out.resize(length);
    return out;
}

TEST(PngFile, BothStreamsReadBackAsTheirData)
{
    std::string rows; // runs, repeats far and near, and bytes that match nothing
    for (int i = 0; i < 140000; ++i)
        rows += static_cast<char>(i % 1441 < 700 ? 'a' + (i / 1441) % 3 : (i * 7919) % 251);
    // Sizes about the stored blocks' 65535 bytes too.
    const std::vector<std::string> cases = {"", "x", "abcabcabcabc", std::string(1000, '\0'), rows.substr(0, 65535),
                                            rows.substr(0, 65536), rows};
    for (const std::string& data : cases) {
        EXPECT_EQ(inflated(zlibStored(data), data.size()), data) << data.size() << " bytes, stored";
        EXPECT_EQ(inflated(zlibBest(data), data.size()), data) << data.size() << " bytes, compressed";
    }
}
#endif

} // namespace
