/*
 * Runs the game headless from short scripts, or calls single drawing functions on a PlayBench, and
 * compares the screen, attribute, palette and sound results with literal expectations. A script's
 * dump command yields a named Dump, which find looks up, so the tests assert the pointers before
 * they read through them. Rows and columns given to rowBytes, attrAt, text and attr count from 1,
 * while substr offsets count from 0: screen column c is offset c - 1. Board cells are four columns
 * wide, so cell (x, y) begins at column 4x + 1 of row y + 4.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/NumberFormat.h"
#include "game/TitleIntro.h"
#include "game/board/Board.h"
#include "game/board/Drawing.h"
#include "game/board/Geometry.h"
#include "support/GameScript.h"
#include "support/HeadlessRun.h"
#include "support/PlayBench.h"

using namespace tallybot;
using namespace tallybot::testing;


TEST(Title, SevenCentredYellowLinesAndTheKeyThatEndsItIsNotUsed)
{
    // The script presses no key, so the dumps catch the title while it still waits.
    const HeadlessResult r = runHeadless("screen\nattrs\n");
    const Dump* screen = r.find("screen");
    const Dump* attrs = r.find("attrs");
    ASSERT_TRUE(screen && attrs);

    const std::vector<int> textRows{6, 8, 10, 12, 14, 15, 17};
    for (int row = 1; row <= 25; ++row) {
        const std::string bytes = rowBytes(*screen, row);
        const auto first = bytes.find_first_not_of(' ');
        const bool hasText = std::find(textRows.begin(), textRows.end(), row) != textRows.end();
        // Checked in both directions: a listed row must hold text, and a row outside the list must
        // be wholly blank.
        ASSERT_EQ(first != std::string::npos, hasText) << "row " << row;
        if (!hasText)
            continue;
        const auto last = bytes.find_last_not_of(' ');
        const int length = static_cast<int>(last - first + 1);
        // The first byte's offset plus 1 is its column. Row 6 has 25 characters from offset 27, so
        // it starts at column 28, with 27 blanks to the left and 28 to the right.
        EXPECT_EQ(static_cast<int>(first) + 1, centredColumn(length)) << "row " << row;
        for (int c = static_cast<int>(first) + 1; c <= static_cast<int>(last) + 1; ++c)
            EXPECT_EQ(attrAt(*attrs, row, c), 0x0E) << "row " << row << " column " << c;
    }
    EXPECT_EQ(rowBytes(*screen, 6).substr(27, 25), "RAINBOW BYTES Presents...");
    EXPECT_EQ(rowBytes(*screen, 8).substr(32, 15), "T A L L Y B O T");
    EXPECT_EQ(rowBytes(*screen, 17).substr(28, 23), "Press any key to begin.");
    // The year and the licence are looked for anywhere in row 12, so the wording around them may
    // change without breaking the test.
    EXPECT_NE(rowBytes(*screen, 12).find("2026"), std::string::npos);
    EXPECT_NE(rowBytes(*screen, 12).find("MIT"), std::string::npos);

    // A right arrow ends the title; the game starts with the player unmoved
    // and the notice still up, so the key never reached the game.
    const HeadlessResult enter = runHeadless(atGameStart("screen\n"));
    const HeadlessResult right = runHeadless(atGameStart("screen\n", "right"));
    const Dump* afterEnter = enter.find("screen");
    const Dump* afterRight = right.find("screen");
    ASSERT_TRUE(afterEnter && afterRight);
    // The player starts at x 10, y 16, which the sheet names J16. Had the arrow reached the game,
    // the cell named here could have moved on to K16.
    EXPECT_EQ(rowBytes(*afterRight, 1).substr(0, 4), "J16 ");
    EXPECT_NE(rowBytes(*afterRight, 2).substr(19, 38), std::string(38, ' '));
    // Comparing whole screens shows that the choice of key leaves no trace at all, not just none
    // in the cells read above.
    EXPECT_EQ(afterRight->lines, afterEnter->lines);
}

TEST(Intro, ShowsTBAndPlaysTheTuneBeforeTheGame)
{
    // The first wait ends inside the 3.875 s tune, while the intro's picture still stands. The
    // second runs past its end, so the sound dump holds the whole tune.
    const HeadlessResult r = runHeadless("key enter\nwait 1\nscreen\nwait 10\nsounds\n");
    const Dump* screen = r.find("screen");
    const Dump* sounds = r.find("sounds");
    ASSERT_TRUE(screen && sounds);
    EXPECT_EQ(rowBytes(*screen, 1), "TB" + std::string(78, ' '));
    for (int row = 2; row <= 25; ++row)
        EXPECT_EQ(rowBytes(*screen, row), std::string(80, ' ')) << row;

    // c>c<ge>c<ge p16, the same a semitone up, the first phrase again, then
    // a run in 32nds and a closing c: staccato, sixteenths at 120 quarters a minute.
    const std::vector<double> hz{130.8, 261.6, 196.0, 164.8, 261.6, 196.0, 164.8, 0,
                                 138.6, 277.2, 207.7, 174.6, 277.2, 207.7, 174.6, 0,
                                 130.8, 261.6, 196.0, 164.8, 261.6, 196.0, 164.8, 0,
                                 196.0, 185.0, 196.0, 207.7, 220.0, 207.7, 220.0, 246.9, 233.1, 246.9,
                                 261.6};
    const std::vector<Sound> got = soundsOf(*sounds);
    // The loop below indexes got by the expected list, so a shorter recording has to stop the test
    // here.
    ASSERT_GE(got.size(), hz.size());
    double at = 0;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        EXPECT_NEAR(got[i].hz, hz[i], 0.05) << i;
        EXPECT_NEAR(got[i].start, at, 1e-3) << i;
        // The next start is reckoned from the recorded times of this sound, rests included. That
        // demands no gap or overlap between neighbours and keeps rounding errors from adding up
        // over the tune.
        at = got[i].start + got[i].on + got[i].off;
    }
    EXPECT_NEAR(got[0].on, 0.09375, 1e-3);  // 3/4 of an eighth of a second
    EXPECT_NEAR(got.back().on + got.back().off, 0.25, 1e-3);
    // 24 sixteenths of 0.125 s make 3 s, ten 32nds of 0.0625 s make 0.625 s, and the closing
    // eighth takes 0.25 s: 3.875 s together.
    EXPECT_NEAR(introEnd(), 3.875, 1e-3);
}

TEST(Intro, ReprogramsThePaletteOnlyOnAPaletteDisplay)
{
    struct Case {
        std::string display;
        std::string palette;
    };
    // The palette display differs from the other two in entries 3 to 6, 13 and 14, counted from 0.
    // Colour and mono must keep the same default values.
    const std::vector<Case> cases{
        {"--display=palette", "0 1 2 19 36 60 38 7 56 57 58 59 60 60 54 63"},
        {"--display=color", "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63"},
        {"--display=mono", "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63"},
    };
    for (const auto& c : cases) {
        const HeadlessResult r = runHeadless(atGameStart("palette\n"), c.display);
        const Dump* palette = r.find("palette");
        ASSERT_TRUE(palette) << c.display;
        ASSERT_EQ(palette->lines.size(), 1u);
        EXPECT_EQ(palette->lines[0], c.palette) << c.display;
    }
}

TEST(Intro, DisplayChecksCombineAsThePaletteNeedsColour)
{
    struct Case {
        DisplayKind display;
        bool monochrome, paletteCapable;
    };
    for (const Case c : {Case{DisplayKind::Monochrome, true, false}, Case{DisplayKind::Colour, false, false},
                         Case{DisplayKind::Palette, false, true}}) {
        PlayBench b("wait 100000\n", c.display);
        // Both flags start as the opposite of what is expected, so detectDisplay has to write each
        // of them. A flag it left alone would fail the case.
        b.g.monochrome = !c.monochrome;
        b.g.paletteCapable = !c.paletteCapable;
        detectDisplay(b.g, b.con);
        EXPECT_EQ(b.g.monochrome, c.monochrome);
        EXPECT_EQ(b.g.paletteCapable, c.paletteCapable);
    }
}

// Rows 1 to 24 at the start of a game: the frame, then the board as loaded.
TEST(Frame, TheSpreadsheetAndTheMazeAtTheStartOfAGame)
{
    for (const std::string display : {"--display=palette", "--display=mono"}) {
        SCOPED_TRACE(display);
        // The wall attribute is the one expectation that depends on this: 07 on mono, 01
        // otherwise.
        const bool mono = display == "--display=mono";
        const HeadlessResult r = runHeadless(atGameStart("screen\nattrs\n"), display);
        const Dump* screen = r.find("screen");
        const Dump* attrs = r.find("attrs");
        ASSERT_TRUE(screen && attrs);

        EXPECT_EQ(rowBytes(*screen, 1), "J16 " + std::string(74, ' ') + "C-");
        for (int c = 1; c <= 80; ++c)
            EXPECT_EQ(attrAt(*attrs, 1, c), 0x70) << c;

        const std::string row2 = rowBytes(*screen, 2);
        EXPECT_EQ(row2.substr(0, 19), std::string(19, ' '));
        const std::string notice = row2.substr(19, 38);
        EXPECT_TRUE(notice.front() != ' ' && notice.back() != ' ') << notice;
        EXPECT_EQ(row2.substr(57, 21), std::string(21, ' '));
        EXPECT_EQ(row2.substr(78, 2), "03");
        for (int c = 1; c <= 78; ++c)
            EXPECT_EQ(attrAt(*attrs, 2, c), 0x70) << c;
        EXPECT_EQ(attrAt(*attrs, 2, 79), 0x0F);
        EXPECT_EQ(attrAt(*attrs, 2, 80), 0x0F);

        const std::string row3 = rowBytes(*screen, 3);
        EXPECT_EQ(row3.substr(0, 13), "   Score:  0 ");
        EXPECT_EQ(row3.substr(13, 30), std::string(30, ' '));
        EXPECT_EQ(row3.substr(43, 13), "Hi Score:  0 ");
        for (int c = 1; c <= 80; ++c)
            EXPECT_EQ(attrAt(*attrs, 3, c), 0x0F) << c;

        const std::string row4 = rowBytes(*screen, 4);
        for (int x = 1; x <= 19; ++x) {
            // For x = 1 the letter is at offset 6, after three blanks at offsets 3 to 5; for x =
            // 19 it is at offset 78.
            EXPECT_EQ(row4[4 * x + 2], columnLetter(x)[0]) << x;
            EXPECT_EQ(row4.substr(4 * x - 1, 3), "   ") << x;
        }
        for (int c = 1; c <= 80; ++c)
            EXPECT_EQ(attrAt(*attrs, 4, c), 0x70) << c;

        int drawn = 0;
        for (int y = 1; y <= 20; ++y) {
            const int row = y + 4;
            const std::string bytes = rowBytes(*screen, row);
            EXPECT_EQ(bytes.substr(0, 4), formatField(" ## ", y)) << row;
            for (int c = 1; c <= 4; ++c)
                EXPECT_EQ(attrAt(*attrs, row, c), 0x70) << row;
            for (int x = 1; x <= 19; ++x) {
                // These cells and the player's are not held against the layout's codes. The
                // player's cell is checked by itself after the loops.
                const bool home = y == 10 && (x == 8 || x == 9 || x == 11 || x == 12);
                const bool player = x == 10 && y == 16;
                if (home || player)
                    continue;
                const std::int16_t code = mazeLayout[y][x];
                std::string picture = "    ";
                int attr = 0x0F;
                if (code == CellCode::Wall) {
                    picture = std::string(4, '\xB1');
                    attr = mono ? 0x07 : 0x01;
                } else if (code == CellCode::PenGate) {
                    picture = std::string(4, '\xB0');
                    attr = 0x03;
                } else if (code == CellCode::Pellet) {
                    picture = " 50 ";
                    // 8F is bright white 0F with the blink bit 80 set.
                    attr = 0x8F;
                } else if (code == CellCode::Dot) {
                    picture = " 10 ";
                    attr = 0x07;
                }
                const int column = 4 * x + 1;
                EXPECT_EQ(bytes.substr(column - 1, 4), picture) << x << "," << y;
                for (int c = column; c < column + 4; ++c)
                    EXPECT_EQ(attrAt(*attrs, row, c), attr) << x << "," << y;
                if (picture != "    ")
                    ++drawn;
            }
        }
        // Without this count, a layout of nothing but blank cells would pass the comparison above.
        // It covers 336 of the 375 cells compared.
        EXPECT_EQ(drawn, 336);
        EXPECT_EQ(rowBytes(*screen, 20).substr(40, 4), std::string(4, '\xDB'));
        EXPECT_EQ(attrAt(*attrs, 20, 41), 0x0E);
    }
}

TEST(Frame, LaterFramesShowTheScoresAsTheyStandAndNoNotice)
{
    PlayBench b;
    b.g.lives = 2;
    b.g.score = 150;
    b.g.allTime.entries[0].score = 12340;
    b.g.ticks = 77;
    // In states 1 and 2 the notice row stays blank and the state is kept. State 0, tried after the
    // loop, draws the notice and moves on to 1.
    for (const std::int16_t notice : std::initializer_list<std::int16_t>{1, 2}) {
        b.g.noticeState = notice;
        drawFrame(b.g, b.con);
        EXPECT_EQ(b.g.noticeState, notice);
        EXPECT_EQ(b.text(2, 1, 78), std::string(78, ' '));
        EXPECT_EQ(b.text(2, 79, 80), "02");
        // Three digits instead of one leave 28 blanks rather than 30, so the high score still
        // begins at column 44.
        EXPECT_EQ(b.text(3), "   Score:  150 " + std::string(28, ' ') + "Hi Score:  12340 " + std::string(20, ' '));
        // Drawing a frame also sets the tick count back to 0, from 77 on the first pass.
        EXPECT_EQ(b.g.ticks, 0);
    }
    b.g.noticeState = 0;
    drawFrame(b.g, b.con);
    EXPECT_EQ(b.g.noticeState, 1);
    EXPECT_NE(b.text(2, 20, 20), " ");
    EXPECT_NE(b.text(2, 57, 57), " ");
    EXPECT_EQ(b.text(2, 58, 78), std::string(21, ' '));
}

TEST(Frame, BonusFigureCodesDrawInRedInFourColumns)
{
    PlayBench b;
    for (const auto& [code, picture] : std::vector<std::pair<std::int16_t, std::string>>{
             {100, "100 "}, {999, "999 "}, {1000, "1000"}, {9999, "9999"}}) {
        // Each code gets a freshly started level. The code must be stored after that and before
        // drawBoard, which turns it into the picture; cell (10, 12) lies at row 16, columns 41 to
        // 44.
        startLevel(b.g, b.con);
        b.parkMonsters();
        b.g.board.at(10, 12) = code;
        drawFrame(b.g, b.con);
        drawBoard(b.g, b.con);
        EXPECT_EQ(b.text(16, 41, 44), picture) << code;
        for (int c = 41; c <= 44; ++c)
            EXPECT_EQ(b.attr(16, c), 0x04) << code;
        // Red must not leak into later output: the current attribute is bright white again once
        // the board is drawn.
        EXPECT_EQ(b.con.screen().attribute(), 0x0F);
    }
}
