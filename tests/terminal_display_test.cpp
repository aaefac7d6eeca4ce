// What the terminal can show: terminfo entries, the environment, the choice
// of emulated display and drawing depth.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/Capabilities.h"

using namespace tallybot;

namespace {

// A compiled terminfo entry with the given colours (or none) as its numbers.
std::string terminfoEntry(bool wide, int colours, int boolCount = 3, const std::string& names = "test|a test")
{
    auto put16 = [](std::string& s, int v) {
        s += static_cast<char>(v & 255);
        s += static_cast<char>((v >> 8) & 255);
    };
    const int numberCount = colours == -5 ? 5 : 15;
    std::string s;
    put16(s, wide ? 01036 : 0432);
    put16(s, static_cast<int>(names.size()) + 1);
    put16(s, boolCount);
    put16(s, numberCount);
    put16(s, 0);
    put16(s, 0);
    s += names;
    s += '\0';
    s += std::string(static_cast<std::size_t>(boolCount), '\1');
    if (s.size() % 2)
        s += '\0';
    for (int i = 0; i < numberCount; ++i) {
        const int v = i == 13 ? colours : 80 + i;
        put16(s, v);
        if (wide)
            put16(s, v < 0 ? -1 : v >> 16);
    }
    return s;
}

TEST(TerminalDisplay, ReadsColoursFromTerminfo)
{
    EXPECT_EQ(terminfoColours(terminfoEntry(false, 8)), 8);
    EXPECT_EQ(terminfoColours(terminfoEntry(false, 256, 4)), 256) << "no padding after an even part";
    EXPECT_EQ(terminfoColours(terminfoEntry(true, 0x1000000)), 0x1000000);
    EXPECT_EQ(terminfoColours(terminfoEntry(false, -1)), std::nullopt) << "absent";
    EXPECT_EQ(terminfoColours(terminfoEntry(false, -5)), std::nullopt) << "too few numbers";
    EXPECT_EQ(terminfoColours("not terminfo at all"), std::nullopt);
    EXPECT_EQ(terminfoColours(terminfoEntry(false, 8).substr(0, 30)), std::nullopt) << "cut short";
}

TEST(TerminalDisplay, ColourDepthFromTheEnvironment)
{
    struct Case {
        const char* colorterm;
        const char* term;
        std::optional<int> colours;
        ColourDepth depth;
    } cases[] = {
        {"truecolor", "xterm-256color", 256, ColourDepth::TrueColour},
        {"24bit", "xterm", 8, ColourDepth::TrueColour},
        {"", "xterm-direct", std::nullopt, ColourDepth::TrueColour},
        {"", "xterm-256color", std::nullopt, ColourDepth::Colours256},
        {"", "tmux-256color", 256, ColourDepth::Colours256},
        {"", "screen", 256, ColourDepth::Colours256},
        {"", "xterm", 8, ColourDepth::Colours16},
        {"", "linux", 8, ColourDepth::Colours16},
        {"", "rxvt", 88, ColourDepth::Colours16},
        {"", "vt100", std::nullopt, ColourDepth::Colours16},
        {"", "vt220", 0, ColourDepth::Monochrome},
        {"", "xterm-mono", 2, ColourDepth::Monochrome},
        {"", "dumb", std::nullopt, ColourDepth::Monochrome},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalColourDepth(c.colorterm, c.term, c.colours), c.depth) << c.colorterm << " " << c.term;
}

TEST(TerminalDisplay, DisplayKindAndDrawingDepth)
{
    struct Case {
        ColourDepth capability;
        bool noColour;
        std::optional<DisplayKind> choice;
        DisplayKind display;
        ColourDepth depth;
    } cases[] = {
        {ColourDepth::TrueColour, false, std::nullopt, DisplayKind::Palette, ColourDepth::TrueColour},
        {ColourDepth::Colours256, false, std::nullopt, DisplayKind::Palette, ColourDepth::Colours256},
        {ColourDepth::Colours16, false, std::nullopt, DisplayKind::Colour, ColourDepth::Colours16},
        {ColourDepth::Monochrome, false, std::nullopt, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, true, std::nullopt, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, false, DisplayKind::Monochrome, DisplayKind::Monochrome, ColourDepth::Monochrome},
        {ColourDepth::TrueColour, false, DisplayKind::Colour, DisplayKind::Colour, ColourDepth::TrueColour},
        {ColourDepth::Colours16, false, DisplayKind::Palette, DisplayKind::Palette, ColourDepth::Colours16},
        {ColourDepth::TrueColour, true, DisplayKind::Palette, DisplayKind::Palette, ColourDepth::Monochrome},
    };
    for (const Case& c : cases) {
        const DisplaySetup setup = chooseDisplay(c.capability, c.noColour, c.choice);
        EXPECT_EQ(setup.display, c.display) << static_cast<int>(c.capability) << " " << c.noColour;
        EXPECT_EQ(setup.depth, c.depth) << static_cast<int>(c.capability) << " " << c.noColour;
    }
}

} // namespace
