// The renderer: what it writes, checked by playing the bytes into a small
// model of a terminal that fails on anything it does not know.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hosts/terminal/Renderer.h"
#include "pc/Cp437.h"
#include "pc/TextScreen.h"
#include "support/ModelTerminal.h"
#include "support/PtyRun.h"

using namespace tallybot;

namespace {

constexpr int Default = tallybot::testing::DefaultColour;
using tallybot::testing::Bold;
using tallybot::testing::Reverse;
using tallybot::testing::Underline;
int ansi(int n) { return tallybot::testing::ansiColour(n); }
int indexed(int n) { return tallybot::testing::indexedColour(n); }
int direct(std::uint32_t rgb) { return tallybot::testing::directColour(rgb); }
using Vt = tallybot::testing::ModelTerminal;
using VtCell = Vt::Cell;

// Picks the model's colour for a palette value by the renderer's own conversions, so a test using
// this checks which colour a cell gets, while ColourNumbers pins the conversions to fixed numbers.
// Monochrome leaves the switch and expects the terminal's default colour.
int expectedColour(ColourDepth depth, int egaValue)
{
    const std::uint32_t rgb = egaToRgb(egaValue);
    switch (depth) {
    case ColourDepth::TrueColour: return direct(rgb);
    case ColourDepth::Colours256: return indexed(nearestColour256(rgb));
    case ColourDepth::Colours16: return ansi(nearestAnsi16(rgb));
    case ColourDepth::Monochrome: break;
    }
    return Default;
}

// Codes 0, 32 and 255 have no visible dots, so a cell holding one counts as hidden whatever its
// foreground.
bool blankGlyph(std::uint8_t ch) { return ch == 0 || ch == ' ' || ch == 255; }

// Whether the model shows the screen's cell as a PC would.
void expectCellShown(const Vt& vt, const TextScreen& screen, ColourDepth depth, bool blinkOn, int row, int column)
{
    const ScreenCell sc = screen.cell(row, column);
    const VtCell& vc = vt.at(row, column);
    // Bit 7 of the attribute asks for blinking and is no part of the background: 0x9E is blinking
    // 14 on 1.
    const bool blinkHidden = (sc.attr & 0x80) && !blinkOn;
    const std::string where = "row " + std::to_string(row) + " column " + std::to_string(column);
    if (depth == ColourDepth::Monochrome) {
        // Without colours the bright bit is left out of the foreground, so 0x08 counts as black on
        // black and hides its glyph just as 0x00 does.
        const int fg = sc.attr & 7, bg = (sc.attr >> 4) & 7;
        const bool visible = !blankGlyph(sc.ch) && !(fg == 0 && bg == 0) && !blinkHidden;
        EXPECT_EQ(vc.glyph, visible ? glyphUtf8(sc.ch) : " ") << where;
        // The flags are expected on blank cells too: a space with 0x70 must still be reversed, or
        // a bar drawn with spaces would vanish. Underline needs a black background, so 0x01 has it
        // and 0x71 has no flag.
        const int flags = (fg == 0 && bg != 0 ? Reverse : 0) | (fg == 1 && bg == 0 ? Underline : 0);
        // Bold is masked out here and compared only for a visible glyph, since on a blank it makes
        // no difference to what is seen.
        EXPECT_EQ(vc.flags & ~Bold, flags) << where;
        if (visible) {
            EXPECT_EQ((vc.flags & Bold) != 0, (sc.attr & 8) != 0) << where;
        }
        return;
    }
    // The foreground picks from all 16 palette entries, the background from the first 8 only: 0x4F
    // is entry 15 on entry 4.
    const int fg = expectedColour(depth, screen.palette(sc.attr & 15));
    const int bg = expectedColour(depth, screen.palette((sc.attr >> 4) & 7));
    // The colours are compared after conversion, because two palette entries can come out as one
    // colour at a lower depth, and the glyph is then invisible.
    const bool visible = !blankGlyph(sc.ch) && !blinkHidden && fg != bg;
    // A renderer may hide a glyph by writing a space or by drawing it in its background colour.
    // Both are accepted, which is why glyph and foreground are compared only for visible cells.
    const bool shownVisible = vc.glyph != " " && vc.fg != vc.bg;
    EXPECT_EQ(vc.bg, bg) << where;
    // With colours, brightness must come from the colour itself and not from the bold flag.
    EXPECT_EQ(vc.flags, 0) << where;
    ASSERT_EQ(shownVisible, visible) << where;
    if (visible) {
        EXPECT_EQ(vc.glyph, glyphUtf8(sc.ch)) << where;
        EXPECT_EQ(vc.fg, fg) << where;
    }
}

void expectScreenShown(const Vt& vt, const TextScreen& screen, ColourDepth depth, bool blinkOn, int rows)
{
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 80; ++c)
            expectCellShown(vt, screen, depth, blinkOn, r, c);
}

const ColourDepth AllDepths[] = {ColourDepth::TrueColour, ColourDepth::Colours256, ColourDepth::Colours16,
                                 ColourDepth::Monochrome};

TEST(TerminalRender, RandomFramesAlwaysShowTheScreen)
{
    for (ColourDepth depth : AllDepths) {
        SCOPED_TRACE(static_cast<int>(depth));
        // The seed is the same for each depth, so a failure can be repeated.
        std::mt19937 rng(7);
        TextScreen screen;
        // Renderer and model live through all 40 frames: each frame is written as a difference
        // from the one before, so a wrong idea of what the terminal shows surfaces in a later
        // comparison.
        ScreenRenderer renderer(depth, 25);
        Vt vt(25);
        for (int frame = 0; frame < 40; ++frame) {
            const int changes = static_cast<int>(rng() % 300);
            for (int k = 0; k < changes; ++k) {
                ScreenCell& c = screen.cell(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
                c.ch = static_cast<std::uint8_t>(rng() % 256);
                c.attr = static_cast<std::uint8_t>(rng() % 256);
            }
            // Frames 3, 10, 17 and so on to 38 change a palette entry, which can alter the look of
            // cells that were not written to.
            if (frame % 7 == 3)
                screen.setPalette(static_cast<int>(rng() % 16), static_cast<int>(rng() % 64));
            const bool blinkOn = rng() % 2 == 0;
            const bool cursor = rng() % 3 == 0;
            screen.moveCursor(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
            const std::string bytes = renderer.render(screen, blinkOn, cursor);
            vt.apply(bytes);
            expectScreenShown(vt, screen, depth, blinkOn, 25);
            EXPECT_EQ(vt.cursorVisible, cursor);
            // The position matters only for a visible cursor; a hidden one may be left wherever
            // the last glyph put it.
            if (cursor) {
                EXPECT_EQ(vt.row_, screen.cursorRow());
                EXPECT_EQ(vt.column_, screen.cursorColumn());
            }
            EXPECT_EQ(vt.syncOpen, 0);
            // Asking again with the same screen, phase and cursor must give nothing, which shows
            // that the renderer recorded all it had just sent.
            EXPECT_EQ(renderer.render(screen, blinkOn, cursor), "") << "frame " << frame << " again";
            // One wrong frame can spoil up to 2000 cells and the frames after it, so the test ends
            // at the first.
            if (HasFailure())
                return;
        }
    }
}

TEST(TerminalRender, FrameIsOneSynchronizedUpdateAndAnUnchangedOneIsEmpty)
{
    TextScreen screen;
    screen.print("Hello");
    ScreenRenderer renderer(ColourDepth::TrueColour, 25);
    const std::string first = renderer.render(screen, true, false);
    // Room for the two 8-byte markers; with fewer than 8 bytes the subtractions below would wrap
    // around.
    ASSERT_GE(first.size(), 16u);
    EXPECT_EQ(first.substr(0, 8), "\x1b[?2026h");
    EXPECT_EQ(first.substr(first.size() - 8), "\x1b[?2026l");
    // The search starts after the opening marker and matches a start or an end alike, so finding
    // the closing one first proves there is just one pair.
    EXPECT_EQ(first.find("\x1b[?2026", 8), first.size() - 8);
    EXPECT_EQ(renderer.render(screen, true, false), "");
    EXPECT_EQ(renderer.render(screen, false, false), "") << "no blinking cells: the phase changes nothing";

    // A change undone before the next frame costs nothing either.
    screen.cell(5, 5).ch = 'X';
    // This holds only if the renderer compares cells with what it last sent, and does not merely
    // note that they were written to.
    screen.cell(5, 5).ch = ' ';
    EXPECT_EQ(renderer.render(screen, true, false), "");
}

TEST(TerminalRender, ChangedCellsCostLittle)
{
    TextScreen screen;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            screen.cell(r, c) = ScreenCell{'.', 0x17};
    ScreenRenderer renderer(ColourDepth::TrueColour, 25);
    // The first frame's bytes are not needed; the call makes the renderer take the screen as shown
    // and leaves its pen at grey on blue.
    renderer.render(screen, true, false);

    // One cell in the colours the terminal's pen already has.
    screen.cell(10, 40).ch = 'X';
    const std::string one = renderer.render(screen, true, false);
    // 16 bytes for the two synchronization markers, 8 for the move ESC[10;40H and 1 for the glyph.
    // There is no room for a colour sequence.
    EXPECT_LE(one.size(), 16u + 8 + 1) << one;

    // A run of k cells: one move, then the glyphs.
    for (int c = 20; c < 28; ++c)
        screen.cell(12, c).ch = 'Y';
    const std::string run = renderer.render(screen, true, false);
    EXPECT_LE(run.size(), 16u + 8 + 8) << run;

    // Nearby cells on one row: short moves or the cells in between again.
    screen.cell(14, 10).ch = 'A';
    screen.cell(14, 12).ch = 'B';
    // Between A and B one dot costs a byte, less than any move. The 17 columns from 13 to 29 would
    // cost 17 bytes as dots but 5 as a move.
    screen.cell(14, 30).ch = 'C';
    const std::string near = renderer.render(screen, true, false);
    EXPECT_LE(near.size(), 16u + 8 + 1 + 1 + 1 + 5 + 1) << near; // A, the dot between, B, ESC[17C, C
}

TEST(TerminalRender, PaletteChangeRepaintsOnlyTheCellsItAffects)
{
    TextScreen screen;
    screen.setAttribute(0x07);
    screen.moveCursor(1, 1);
    screen.print("grey text");
    screen.setAttribute(0x0E);
    screen.moveCursor(2, 1);
    screen.print("yellow");
    screen.setAttribute(0x4F);
    screen.moveCursor(3, 1);
    screen.print("on red");
    for (ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Colours256}) {
        ScreenRenderer renderer(depth, 25);
        Vt vt(25);
        vt.apply(renderer.render(screen, true, false));
        // The write counts are stored row after row, so row r, column c is at (r - 1) * 80 + c -
        // 1; hence the 80 and 160 below.
        std::vector<int> before;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 80; ++c)
                before.push_back(vt.at(r, c).writes);
        // The palette is changed in a copy, so that the second depth starts from the original
        // colours again.
        TextScreen changed = screen;
        // Entry 14 is the foreground of row 2 and entry 4 the background of row 3; row 1 uses
        // neither.
        changed.setPalette(14, 36);
        changed.setPalette(4, 2);
        vt.apply(renderer.render(changed, true, false));
        expectScreenShown(vt, changed, depth, true, 25);
        for (int c = 1; c <= 80; ++c) {
            EXPECT_EQ(vt.at(1, c).writes, before[static_cast<std::size_t>(c - 1)]) << "row 1 is not affected";
            // Only the six letters must be repainted. The blanks after them are not checked here,
            // while on row 3 the cells past the text must stay untouched.
            if (c <= 6) {
                EXPECT_GT(vt.at(2, c).writes, before[static_cast<std::size_t>(80 + c - 1)]) << "yellow text repainted";
            }
            if (c <= 6) {
                EXPECT_GT(vt.at(3, c).writes, before[static_cast<std::size_t>(160 + c - 1)]) << "red background repainted";
            } else {
                EXPECT_EQ(vt.at(3, c).writes, before[static_cast<std::size_t>(160 + c - 1)]);
            }
        }
    }
}

TEST(TerminalRender, BlinkingCellsHideTheirForegroundInTheOffPhase)
{
    for (ColourDepth depth : AllDepths) {
        TextScreen screen;
        // Adding 16 to the foreground asks for blinking.
        screen.setAttribute(TextScreen::attributeFor(14 + 16, 1));
        screen.moveCursor(5, 10);
        screen.print("FLASH");
        ScreenRenderer renderer(depth, 25);
        Vt vt(25);
        vt.apply(renderer.render(screen, true, false));
        EXPECT_TRUE(renderer.blinking());
        EXPECT_NE(vt.at(5, 10).glyph, " ");
        const std::string off = renderer.render(screen, false, false);
        vt.apply(off);
        expectScreenShown(vt, screen, depth, false, 25);
        // The bound is the markers, one move, five cells and 20 bytes for a colour change, 49 in
        // all.
        EXPECT_LE(off.size(), 16u + 8 + 5 + 20) << "only the five blinking cells change";
        vt.apply(renderer.render(screen, true, false));
        expectScreenShown(vt, screen, depth, true, 25);
    }

    // Blinking blanks and a screen without blinking need no blink flips.
    TextScreen blanks;
    blanks.setAttribute(0x9E);
    blanks.moveCursor(1, 1);
    blanks.print("    ");
    ScreenRenderer renderer(ColourDepth::TrueColour, 25);
    renderer.render(blanks, true, false);
    // The blink bit is set in these cells, but spaces have nothing to hide, so blinking() must go
    // by visible glyphs and not by the bit alone.
    EXPECT_FALSE(renderer.blinking());
    EXPECT_EQ(renderer.render(blanks, false, false), "");
}

TEST(TerminalRender, EveryCodeIsItsGlyphAndEscapeBytesStayGlyphs)
{
    TextScreen screen;
    for (int code = 0; code < 256; ++code)
        screen.cell(code / 80 + 1, code % 80 + 1) = ScreenCell{static_cast<std::uint8_t>(code), 0x07};
    screen.moveCursor(10, 1);
    // These bytes go on row 10, clear of the 256 codes, which end on row 4 at column 16. Sent raw,
    // 0x9B could act as a control introducer and turn the [2J after it into a screen clear.
    screen.print(std::string(40, '\x1b') + "\x9b[2J\x07\r\n");
    ScreenRenderer renderer(ColourDepth::Colours16, 25);
    Vt vt(25);
    vt.apply(renderer.render(screen, true, false)); // fails on any raw control byte
    for (int code = 0; code < 256; ++code) {
        const std::string want = blankGlyph(static_cast<std::uint8_t>(code)) ? " " : glyphUtf8(static_cast<std::uint8_t>(code));
        EXPECT_EQ(vt.at(code / 80 + 1, code % 80 + 1).glyph, want) << "code " << code;
    }
    EXPECT_EQ(vt.at(10, 1).glyph, "\xe2\x86\x90"); // the arrow glyph of 27
    EXPECT_EQ(vt.at(10, 40).glyph, "\xe2\x86\x90");
    EXPECT_EQ(vt.at(10, 41).glyph, glyphUtf8(0x9b));
    expectScreenShown(vt, screen, ColourDepth::Colours16, true, 25);
}

TEST(TerminalRender, TwentyFourRowViewLeavesRow25Out)
{
    TextScreen screen;
    screen.moveCursor(24, 1);
    screen.print("row 24");
    screen.moveCursor(25, 1);
    screen.print("row 25");
    ScreenRenderer renderer(ColourDepth::TrueColour, 24);
    Vt vt(24); // a glyph or a move below row 24 fails
    vt.apply(renderer.render(screen, true, false));
    expectScreenShown(vt, screen, ColourDepth::TrueColour, true, 24);
    screen.cell(25, 10).ch = 'Z';
    EXPECT_EQ(renderer.render(screen, true, false), "");
    // The cursor on row 25 stays on the last row shown.
    screen.moveCursor(25, 5);
    vt.apply(renderer.render(screen, true, true));
    EXPECT_EQ(vt.row_, 24);
    EXPECT_EQ(vt.column_, 5);
}

TEST(TerminalRender, ColourNumbers)
{
    // The low three bits of an EGA value add 0xAA to blue, green and red, the next three add 0x55.
    // So 20 = 16 + 4 is red 0xAA with green 0x55, and 36 = 32 + 4 is red 0xFF.
    EXPECT_EQ(egaToRgb(20), 0xAA5500u); // brown
    EXPECT_EQ(egaToRgb(7), 0xAAAAAAu);
    EXPECT_EQ(egaToRgb(56), 0x555555u);
    EXPECT_EQ(egaToRgb(63), 0xFFFFFFu);
    EXPECT_EQ(egaToRgb(1), 0x0000AAu);
    EXPECT_EQ(egaToRgb(36), 0xFF0000u);
    EXPECT_EQ(nearestColour256(0x000000), 16);
    EXPECT_EQ(nearestColour256(0xFFFFFF), 231);
    // The cube's levels are 0, 95, 135, 175, 215 and 255. 0xAA (170) is nearest to 175, step 3,
    // and 0x55 (85) to 95, step 1: 16 + 36 * 3 + 6 * 1 = 130.
    EXPECT_EQ(nearestColour256(0xAA5500), 130);
    // Entry 240 is grey 88, only 3 away from 85, where the cube's closest level is 95.
    EXPECT_EQ(nearestColour256(0x555555), 240); // the grey ramp is nearer than the cube
    // The 16 PC colours are the 16 ANSI ones with red and blue swapped.
    const int ansiOfPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Brown shows the swap: PC colour 6 is red and green, bits 2 and 1, and becomes ANSI 3, bits 0
    // and 1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(nearestAnsi16(egaToRgb(TextScreen::DefaultPalette[static_cast<std::size_t>(i)])), ansiOfPc[i]) << i;
}

TEST(TerminalRender, SgrForEachDepth)
{
    TextScreen screen;
    screen.cell(1, 1) = ScreenCell{'A', 0x14}; // red on blue
    screen.cell(1, 2) = ScreenCell{'B', 0x0C}; // light red on black
    screen.cell(1, 3) = ScreenCell{'C', 0x06}; // brown
    // Each call makes a new renderer, so every depth gives a full first frame that owes nothing to
    // the one before.
    auto bytes = [&](ColourDepth depth) { return ScreenRenderer(depth, 25).render(screen, true, false); };
    const std::string c16 = bytes(ColourDepth::Colours16);
    // Attribute 0x14 is PC red 4, ANSI 1, on PC blue 1, ANSI 4, hence 31 and 44. Bright colours
    // count from 90, so light red below is 91.
    EXPECT_NE(c16.find("31;44m"), std::string::npos) << c16;
    EXPECT_NE(c16.find("91;40m"), std::string::npos) << c16;
    // Only the foreground is looked for, as the black background is already set by the cell before
    // and need not be sent again.
    EXPECT_NE(c16.find("33m"), std::string::npos) << c16;
    const std::string c256 = bytes(ColourDepth::Colours256);
    EXPECT_NE(c256.find("38;5;130m"), std::string::npos) << c256;
    const std::string c24 = bytes(ColourDepth::TrueColour);
    EXPECT_NE(c24.find("38;2;170;85;0m"), std::string::npos) << c24;
    EXPECT_NE(c24.find("38;2;170;0;0;48;2;0;0;170m"), std::string::npos) << c24;
}

TEST(TerminalRender, MonochromeUsesAttributes)
{
    TextScreen screen;
    screen.cell(1, 1) = ScreenCell{'R', 0x70}; // black on white: reverse
    screen.cell(1, 2) = ScreenCell{'U', 0x01}; // underline
    screen.cell(1, 3) = ScreenCell{'B', 0x0F}; // bright
    screen.cell(1, 4) = ScreenCell{'H', 0x00}; // hidden
    screen.cell(1, 5) = ScreenCell{'N', 0x07}; // normal
    ScreenRenderer renderer(ColourDepth::Monochrome, 25);
    Vt vt(25);
    const std::string bytes = renderer.render(screen, true, false);
    vt.apply(bytes);
    EXPECT_EQ(vt.at(1, 1).flags, Reverse);
    EXPECT_EQ(vt.at(1, 2).flags, Underline);
    EXPECT_EQ(vt.at(1, 3).flags, Bold);
    EXPECT_EQ(vt.at(1, 4).glyph, " ");
    EXPECT_EQ(vt.at(1, 5).flags, 0);
    EXPECT_EQ(vt.at(1, 5).fg, Default);
    EXPECT_EQ(bytes.find("38;"), std::string::npos) << "no colours at all";
    // This also matches a cursor move such as ESC[3;1H, so the text here has to stay on row 1.
    EXPECT_EQ(bytes.find("[3"), std::string::npos) << "no colours at all";
}

TEST(TerminalRender, CursorShownOnlyWhenAsked)
{
    TextScreen screen;
    screen.moveCursor(3, 10);
    ScreenRenderer renderer(ColourDepth::TrueColour, 25);
    Vt vt(25);
    vt.apply(renderer.render(screen, true, false));
    EXPECT_FALSE(vt.cursorVisible);
    vt.apply(renderer.render(screen, true, true));
    EXPECT_TRUE(vt.cursorVisible);
    EXPECT_EQ(vt.row_, 3);
    EXPECT_EQ(vt.column_, 10);
    EXPECT_EQ(renderer.render(screen, true, true), "");
    screen.print("abc"); // typing moves the cursor along
    vt.apply(renderer.render(screen, true, true));
    EXPECT_EQ(vt.column_, 13);
    vt.apply(renderer.render(screen, true, false));
    EXPECT_FALSE(vt.cursorVisible);
}

TEST(TerminalRender, InvalidateRepaintsEverything)
{
    TextScreen screen;
    screen.print("abc");
    ScreenRenderer renderer(ColourDepth::Colours256, 25);
    // These bytes are dropped on purpose: the renderer believes they were shown, and without
    // invalidate the next frame would be empty.
    renderer.render(screen, true, false);
    renderer.invalidate();
    Vt vt(25); // a fresh terminal, as after a resume
    vt.apply(renderer.render(screen, true, false));
    expectScreenShown(vt, screen, ColourDepth::Colours256, true, 25);
    EXPECT_FALSE(vt.cursorVisible);
}

} // namespace

// A screen drawn away from the terminal's corner shows every frame, and the
// cursor, where the same renderer at the corner shows them, moved by the
// origin, and leaves the rest of the window blank.  A mark written where the
// cursor was left shows where the cursor stands.
TEST(TerminalRender, AnOriginMovesEveryFrameAndTheCursorAlike)
{
    // The window leaves a margin on every side of the 25 by 80 screen: 7 rows above, 8 below and
    // 10 columns left and right.
    constexpr int Top = 7, Left = 10, Rows = 40, Columns = 100;
    std::mt19937 rng(11);
    TextScreen screen;
    ScreenRenderer corner(ColourDepth::TrueColour, 25);
    ScreenRenderer moved(ColourDepth::TrueColour, 25);
    // The origin is an offset, not a position: the screen's row 1, column 1 lands on window row 8,
    // column 11.
    moved.setOrigin(Top, Left);
    tallybot::testing::TerminalModel atCorner(25, 80);
    tallybot::testing::TerminalModel away(Rows, Columns);
    for (int frame = 0; frame < 40; ++frame) {
        const int changes = static_cast<int>(rng() % 300);
        for (int k = 0; k < changes; ++k) {
            ScreenCell& c = screen.cell(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
            // Codes 32 to 126 take one byte each, so a column can be used as an index into a row's
            // string below.
            c.ch = static_cast<std::uint8_t>(rng() % 95 + 32);
            // Attributes below 128 do not blink, and the phase stays on throughout.
            c.attr = static_cast<std::uint8_t>(rng() % 128);
        }
        screen.moveCursor(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
        const bool cursor = rng() % 2 == 0;
        atCorner.feed(corner.render(screen, true, cursor));
        away.feed(moved.render(screen, true, cursor));
        // The mark goes into copies. In the models themselves it would stay on later frames, since
        // the renderers know nothing of it.
        tallybot::testing::TerminalModel markedCorner = atCorner;
        tallybot::testing::TerminalModel markedAway = away;
        if (cursor) {
            markedCorner.feed("#");
            markedAway.feed("#");
        }
        for (int r = 1; r <= Rows; ++r) {
            const std::string row = markedAway.row(r);
            if (r <= Top || r > Top + 25) {
                EXPECT_EQ(row, std::string(Columns, ' ')) << "frame " << frame << " row " << r;
                continue;
            }
            // The 10 columns on each side of the screen are joined and must be 20 spaces.
            EXPECT_EQ(row.substr(0, Left) + row.substr(Left + 80), std::string(Columns - 80, ' ')) << r;
            EXPECT_EQ(row.substr(Left, 80), markedCorner.row(r - Top)) << "frame " << frame << " row " << r - Top;
        }
        if (HasFailure())
            return;
    }
}
