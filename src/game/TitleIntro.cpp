/*
 * Shows the title until a key arrives, and separately opens a game with the intro screen, the
 * optional tune and the display setup. Detection stores what the display can do in the game state,
 * and the palette step reads it from there, so detection has to run first. The same flags later
 * steer the wall flash and the monochrome colours.
 */
#include "game/TitleIntro.h"

#include <string>

#include "game/board/Geometry.h"

namespace tallybot {

namespace {

// A line has no column of its own; showTitle centres it by its length.
struct TitleLine {
    int row;
    const char* text;
};

constexpr TitleLine TitleLines[] = {
    {6, "RAINBOW BYTES Presents..."},
    {8, "T A L L Y B O T"},
    {10, "Written by the TALLYBOT authors"},
    {12, "Copyright (c) 2026 The TALLYBOT authors, MIT License"},
    {14, "This game is free software: you may copy it and share it"},
    {15, "under the terms of the MIT License."},
    {17, "Press any key to begin."},
};

constexpr const char* IntroTune =
    "mfmsl16o2c>c<ge>c<gep16c#>c#<g#f>c#<g#fp16c>c<ge>c<gep16l32gf#gg#ag#aba#b>c8";

// Palette entries for a display that can reprogram them, in the order they are set.
struct PaletteEntry {
    int attribute;
    int colour;
};

// Attribute 1 gets colour 1, the value on which the wall flash in clearLevel also ends, so the two
// belong together.
constexpr PaletteEntry GamePalette[] = {
    {1, 1}, {3, 19}, {4, 36}, {6, 38}, {5, 60}, {13, 60}, {14, 54},
};

} // namespace

void showTitle(Console& con)
{
    con.clearScreen();
    con.setForeground(14);
    for (const TitleLine& line : TitleLines) {
        const std::string text = line.text;
        con.moveCursor(line.row, centredColumn(static_cast<int>(text.size())));
        con.printText(text);
    }
    con.waitKey();
}

void playIntro(GameState& g, Console& con, Speaker& spk, Intro intro)
{
    con.clearScreen();
    con.moveCursor(1, 1);
    con.printText("TB");
    if (intro == Intro::Full)
        spk.playMusic(IntroTune);
    detectDisplay(g, con);
    remapPalette(g, con);
}

void detectDisplay(GameState& g, Console& con)
{
    g.monochrome = con.isMonochrome();
    // A monochrome display counts as unable to change its palette, whatever the console would
    // report.
    g.paletteCapable = !g.monochrome && con.isPaletteCapable();
}

void remapPalette(const GameState& g, Console& con)
{
    if (!g.paletteCapable)
        return;
    for (const PaletteEntry& entry : GamePalette)
        con.setPalette(entry.attribute, entry.colour);
}

} // namespace tallybot
