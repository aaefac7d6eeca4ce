// The renderer on a terminal whose locale is not UTF-8: ASCII only, with the
// lines, blocks and shades from the terminal's line-drawing set where it has
// one.  The bytes are played into a model of such a terminal that knows the
// ways into and out of that set and fails on anything else.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hosts/terminal/Capabilities.h"
#include "hosts/terminal/GlyphStandIns.h"
#include "hosts/terminal/Renderer.h"
#include "pc/Cp437.h"
#include "pc/TextScreen.h"
#include "support/ModelTerminal.h"

using namespace tallybot;

namespace {

// The line-drawing sets of a few terminals, as their terminfo entries have them.
const LineDrawing XtermSet{"``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0", "\x1b(B", ""};
const LineDrawing LinuxSet{"++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x0e", "\x0f", "\x1b)0"};
const LineDrawing Vt220Set{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0$<2>", "\x1b(B$<4>", "\x1b)0"};
// Draws some of the set with other characters: '0' (the block) with 'E'.
const LineDrawing UrxvtSet{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~-A.B+C,D0EhFiG", "\x1b(0", "\x1b(B", ""};
// Switched by SGR, as on the Hurd console.
const LineDrawing SgrSet{"++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b[11m", "\x1b[10m", ""};
const LineDrawing NoSet{};

struct Profile {
    const char* name;
    LineDrawing set;
};
const Profile Profiles[] = {
    {"xterm", XtermSet}, {"linux", LinuxSet}, {"vt220", Vt220Set},
    {"rxvt-unicode", UrxvtSet}, {"sgr", SgrSet}, {"none", NoSet},
};

TerminalCharset notUtf8(const LineDrawing& set) { return TerminalCharset{false, set}; }

// The VT100 character a terminal's own line-drawing character stands for.
char vt100For(const LineDrawing& set, char own)
{
    for (std::size_t i = 0; i + 1 < set.pairs.size(); i += 2)
        if (set.pairs[i + 1] == own)
            return set.pairs[i];
    return 0;
}

bool hasLineDrawing(const LineDrawing& set, char vt100)
{
    for (std::size_t i = 0; i + 1 < set.pairs.size(); i += 2)
        if (set.pairs[i] == vt100)
            return true;
    return false;
}

bool blankGlyph(std::uint8_t ch) { return ch == 0 || ch == ' ' || ch == 255; }

// What a cell shows, as the model tells it: " " for a blank, "text X" for an
// ASCII character, "line X" for the VT100 line-drawing character X.
std::string expectedLook(std::uint8_t code, const LineDrawing& set)
{
    if (blankGlyph(code))
        return " ";
    if (!set.enter.empty())
        for (const char vt100 : lineDrawingStandIns(code))
            if (hasLineDrawing(set, vt100))
                return std::string("line ") + vt100;
    return std::string("text ") + asciiStandIn(code);
}

std::size_t count(const std::string& haystack, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

void expectSevenBit(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_LT(static_cast<unsigned char>(bytes[i]), 0x80u) << "byte " << i << " is beyond ASCII";
}

// A terminal with a normal and a line-drawing set (see ModelTerminal), and
// what its cells show: " " for a blank, "text X" for an ASCII character,
// "line X" for the VT100 line-drawing character X.  Only ASCII may reach it.
// sgrResetEndsSet: whether SGR 0 also ends the SGR-chosen set.
class Vt {
public:
    explicit Vt(const LineDrawing& set, bool sgrResetEndsSet = true)
        : terminal_(25, {true, sgrResetEndsSet, [set](char own) { return vt100For(set, own); }})
    {
    }

    void apply(const std::string& bytes)
    {
        expectSevenBit(bytes);
        terminal_.apply(bytes);
    }

    bool inLineDrawing() const { return terminal_.inLineDrawing(); }
    int syncOpen() const { return terminal_.syncOpen; }
    std::string at(int row, int column) const
    {
        const tallybot::testing::ModelTerminal::Cell& c = terminal_.at(row, column);
        if (c.glyph == " ")
            return " ";
        return (c.lineDrawing ? "line " : "text ") + c.glyph;
    }

private:
    tallybot::testing::ModelTerminal terminal_;
};

// Every code in grey on black, 80 to a row, from the top left.
TextScreen everyCode()
{
    TextScreen screen;
    for (int code = 0; code < 256; ++code)
        screen.cell(code / 80 + 1, code % 80 + 1) = ScreenCell{static_cast<std::uint8_t>(code), 0x07};
    return screen;
}

TEST(TerminalCharset, EveryCodeComesOutAsAsciiOrLineDrawing)
{
    const TextScreen screen = everyCode();
    for (const Profile& profile : Profiles) {
        for (const ColourDepth depth : {ColourDepth::Colours16, ColourDepth::Monochrome, ColourDepth::TrueColour}) {
            SCOPED_TRACE(std::string(profile.name) + " depth " + std::to_string(static_cast<int>(depth)));
            ScreenRenderer renderer(depth, 25, notUtf8(profile.set));
            const std::string bytes = renderer.render(screen, true, false);
            expectSevenBit(bytes);
            Vt vt(profile.set);
            vt.apply(bytes);
            for (int code = 0; code < 256; ++code)
                EXPECT_EQ(vt.at(code / 80 + 1, code % 80 + 1), expectedLook(static_cast<std::uint8_t>(code), profile.set))
                    << "code " << code;
            EXPECT_FALSE(vt.inLineDrawing()) << "the frame ends in the normal set";
            EXPECT_EQ(vt.syncOpen(), 0);
            if (profile.set.enter.empty()) {
                EXPECT_EQ(bytes.find('\x0e'), std::string::npos);
                EXPECT_EQ(bytes.find("\x1b("), std::string::npos);
                EXPECT_EQ(renderer.normalCharset(), "");
            }
        }
    }
}

TEST(TerminalCharset, TheGamesGlyphsOnEachTerminal)
{
    struct Case {
        std::uint8_t code;
        const char* xterm; // what xterm shows
        const char* console; // the Linux console, which has the block and the light shade too
        const char* ascii; // a terminal without a line-drawing set
    } cases[] = {
        {177, "line a", "line a", "text :"}, // the walls: medium shade
        {176, "text .", "line h", "text ."}, // the pen's gate: light shade
        {219, "text #", "line 0", "text #"}, // the player: full block
        {178, "line a", "line a", "text #"},
        {222, "text ]", "text ]", "text ]"}, // the half blocks of the dying player
        {221, "text [", "text [", "text ["},
        {220, "text _", "text _", "text _"},
        {223, "text \"", "text \"", "text \""},
        {254, "text o", "text o", "text o"},
        {249, "line ~", "line ~", "text ."},
        {15, "text *", "text *", "text *"}, // the sun
        {196, "line q", "line q", "text -"},
        {179, "line x", "line x", "text |"},
        {205, "line q", "line q", "text ="},
        {186, "line x", "line x", "text |"},
        {218, "line l", "line l", "text +"},
        {191, "line k", "line k", "text +"},
        {192, "line m", "line m", "text +"},
        {217, "line j", "line j", "text +"},
        {201, "line l", "line l", "text +"},
        {188, "line j", "line j", "text +"},
        {195, "line t", "line t", "text +"},
        {180, "line u", "line u", "text +"},
        {193, "line v", "line v", "text +"},
        {194, "line w", "line w", "text +"},
        {197, "line n", "line n", "text +"},
        {206, "line n", "line n", "text +"},
        {4, "line `", "line `", "text *"},
        {24, "text ^", "line -", "text ^"},
        {26, "text >", "line +", "text >"},
        {248, "line f", "line f", "text o"},
        {241, "line g", "line g", "text +"},
        {156, "line }", "line }", "text L"},
        {130, "text e", "text e", "text e"}, // é
        {142, "text A", "text A", "text A"}, // Ä
        {164, "text n", "text n", "text n"}, // ñ
        {236, "text ?", "text ?", "text ?"}, // ∞
        {127, "text ^", "text ^", "text ^"}, // ⌂, not DEL
        {'A', "text A", "text A", "text A"},
        {'~', "text ~", "text ~", "text ~"}, // a line-drawing name, but ordinary text here
    };
    for (const Case& c : cases) {
        TextScreen screen;
        screen.cell(3, 5) = ScreenCell{c.code, 0x07};
        const std::pair<const LineDrawing*, const char*> terminals[] = {
            {&XtermSet, c.xterm}, {&LinuxSet, c.console}, {&NoSet, c.ascii}};
        for (const auto& [set, want] : terminals) {
            ScreenRenderer renderer(ColourDepth::Colours16, 25, notUtf8(*set));
            Vt vt(*set);
            vt.apply(renderer.render(screen, true, false));
            EXPECT_EQ(vt.at(3, 5), want) << "code " << int(c.code) << " on " << (set == &XtermSet ? "xterm" : set == &LinuxSet ? "linux" : "ascii");
        }
    }
}

// The look-alikes themselves, against the Unicode characters of the codes.
TEST(TerminalCharset, StandInsLookLikeTheirGlyphs)
{
    for (int i = 0; i < 256; ++i) {
        const auto code = static_cast<std::uint8_t>(i);
        const char ascii = asciiStandIn(code);
        const char32_t u = cp437ToUnicode[code];
        EXPECT_TRUE(ascii >= 0x20 && ascii <= 0x7E) << "code " << i;
        if (i >= 0x20 && i < 0x7F) {
            EXPECT_EQ(ascii, static_cast<char>(i));
            EXPECT_TRUE(lineDrawingStandIns(code).empty()) << "ASCII is never drawn from the line-drawing set: " << i;
        }
        if (u >= 0x2500 && u <= 0x257F) { // box drawing
            ASSERT_EQ(lineDrawingStandIns(code).size(), 1u) << "code " << i;
            EXPECT_NE(std::string("jklmnqtuvwx").find(lineDrawingStandIns(code)[0]), std::string::npos) << "code " << i;
            EXPECT_NE(std::string("+-|=").find(ascii), std::string::npos) << "code " << i;
            const bool horizontal = u == 0x2500 || u == 0x2550, vertical = u == 0x2502 || u == 0x2551;
            if (horizontal || vertical) {
                EXPECT_EQ(lineDrawingStandIns(code), horizontal ? "q" : "x") << "code " << i;
            } else {
                EXPECT_EQ(ascii, '+') << "a corner, tee or cross: " << i;
                EXPECT_EQ(std::string("qx").find(lineDrawingStandIns(code)[0]), std::string::npos) << "code " << i;
            }
        }
        if ((u >= 0xC0 && u <= 0xFF && u != 0xD7 && u != 0xF7) || (u >= 0x391 && u <= 0x3C9)) {
            EXPECT_TRUE((ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z')) << "letter " << i;
        }
    }
}

TEST(TerminalCharset, TheSetIsSwitchedOnlyAroundRunsOfLineDrawing)
{
    struct Case {
        const char* text; // CP437 bytes
        std::size_t switches;
    } cases[] = {
        {"\xb1\xb1\xb1\xb1    \xb1\xb1\xb1\xb1    \xb1\xb1\xb1\xb1", 1}, // a row of the maze: blanks stay in the set
        {"ab\xb1\xb1 \xb1\xb1" "cd", 1},
        {"a\xb1" "b\xb1" "c", 2},
        {"\xda\xc4\xc4\xbf", 1},
        {"plain text", 0},
        {"\xdb\xdb\xdb\xdb", 0}, // the block: not in xterm's set
    };
    for (const Case& c : cases) {
        // Over a row of text, so that the blanks are written too.
        TextScreen screen;
        screen.setAttribute(0x01);
        screen.moveCursor(3, 1);
        screen.print(std::string(80, 'x'));
        ScreenRenderer renderer(ColourDepth::Colours16, 25, notUtf8(XtermSet));
        renderer.render(screen, true, false);
        screen.moveCursor(3, 1);
        screen.print(c.text);
        const std::string bytes = renderer.render(screen, true, false);
        EXPECT_EQ(count(bytes, "\x1b(0"), c.switches) << c.text;
        EXPECT_EQ(count(bytes, "\x1b(B"), c.switches) << c.text;
        if (c.switches > 0) {
            EXPECT_GT(bytes.rfind("\x1b(B"), bytes.rfind("\x1b(0")) << "the last way in has its way out";
        }
        Vt vt(XtermSet);
        vt.apply(bytes);
        EXPECT_FALSE(vt.inLineDrawing());
    }
}

// A glyph that comes out as the one the terminal shows already costs nothing.
TEST(TerminalCharset, GlyphsThatLookAlikeAreNotWrittenAgain)
{
    struct Case {
        std::uint8_t before, after;
        const LineDrawing* set;
        bool written;
    } cases[] = {
        {177, 178, &XtermSet, false}, // both the checkerboard
        {177, 178, &NoSet, true},     // ':' and '#'
        {'e', 130, &XtermSet, false}, // é as e
        {196, 205, &LinuxSet, false}, // ─ and ═
        {196, 205, &NoSet, true},     // '-' and '='
        {219, '#', &XtermSet, false},
        {219, '#', &LinuxSet, true},  // the block and '#'
        {176, 177, &LinuxSet, true},
    };
    for (const ColourDepth depth : {ColourDepth::Colours16, ColourDepth::Monochrome}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after) + " depth " +
                         std::to_string(static_cast<int>(depth)));
            TextScreen screen;
            screen.cell(4, 4) = ScreenCell{c.before, 0x07};
            ScreenRenderer renderer(depth, 25, notUtf8(*c.set));
            Vt vt(*c.set);
            vt.apply(renderer.render(screen, true, false));
            screen.cell(4, 4).ch = c.after;
            const std::string bytes = renderer.render(screen, true, false);
            EXPECT_EQ(bytes.empty(), !c.written);
            vt.apply(bytes);
            EXPECT_EQ(vt.at(4, 4), expectedLook(c.after, *c.set));
        }
    }
}

TEST(TerminalCharset, RandomFramesShowTheScreenAndEndInTheNormalSet)
{
    struct Run {
        const Profile* profile;
        bool sgrResetEndsSet;
    };
    std::vector<Run> runs;
    for (const Profile& p : Profiles)
        runs.push_back({&p, true});
    runs.push_back({&Profiles[4], false}); // an SGR-switched set that a reset keeps
    for (const Run& run : runs) {
        for (const ColourDepth depth : {ColourDepth::Colours16, ColourDepth::Monochrome}) {
            SCOPED_TRACE(std::string(run.profile->name) + (run.sgrResetEndsSet ? "" : " kept by reset") + " depth " +
                         std::to_string(static_cast<int>(depth)));
            std::mt19937 rng(5);
            TextScreen screen;
            ScreenRenderer renderer(depth, 25, notUtf8(run.profile->set));
            Vt vt(run.profile->set, run.sgrResetEndsSet);
            for (int frame = 0; frame < 40; ++frame) {
                const int changes = static_cast<int>(rng() % 300);
                for (int k = 0; k < changes; ++k) {
                    ScreenCell& c = screen.cell(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
                    // Lines, blocks and shades more often than their share.
                    c.ch = static_cast<std::uint8_t>(rng() % 2 ? 176 + rng() % 48 : rng() % 256);
                    c.attr = static_cast<std::uint8_t>(rng() % 128); // no blinking
                }
                if (frame == 20)
                    renderer.invalidate();
                const bool cursor = rng() % 3 == 0;
                const std::string bytes = renderer.render(screen, true, cursor);
                expectSevenBit(bytes);
                vt.apply(bytes);
                EXPECT_FALSE(vt.inLineDrawing()) << "frame " << frame;
                EXPECT_EQ(vt.syncOpen(), 0);
                for (int r = 1; r <= 25; ++r) {
                    for (int col = 1; col <= 80; ++col) {
                        const ScreenCell sc = screen.cell(r, col);
                        const int fg = sc.attr & 15, bg = (sc.attr >> 4) & 7;
                        const bool hidden = depth == ColourDepth::Monochrome ? (fg & 7) == 0 && bg == 0 : fg == bg;
                        EXPECT_EQ(vt.at(r, col), hidden ? " " : expectedLook(sc.ch, run.profile->set))
                            << "frame " << frame << " row " << r << " column " << col << " code " << int(sc.ch);
                    }
                }
                EXPECT_EQ(renderer.render(screen, true, cursor), "") << "frame " << frame << " again";
                if (HasFailure())
                    return;
            }
        }
    }
}

TEST(TerminalCharset, TheSetIsEnabledAndLeftWhenTheTerminalIsCleared)
{
    TextScreen screen;
    screen.print("\xb1");
    ScreenRenderer renderer(ColourDepth::Colours16, 25, notUtf8(LinuxSet));
    const std::string first = renderer.render(screen, true, false);
    EXPECT_EQ(first.substr(0, 8 + 4), "\x1b[?2026h\x1b)0\x0f") << "before the first glyph, as the set may be anywhere";
    screen.print("\xb1");
    const std::string next = renderer.render(screen, true, false);
    EXPECT_EQ(next.find("\x1b)0"), std::string::npos) << "not again while the terminal is known";
    renderer.invalidate();
    const std::string again = renderer.render(screen, true, false);
    EXPECT_EQ(again.substr(0, 8 + 4), "\x1b[?2026h\x1b)0\x0f") << "after the terminal was given up and taken back";
}

TEST(TerminalCharset, PaddingIsLeftOutAndTheWayBackIsAtHand)
{
    const TextScreen screen = everyCode();
    ScreenRenderer renderer(ColourDepth::Colours16, 25, notUtf8(Vt220Set));
    const std::string bytes = renderer.render(screen, true, false);
    EXPECT_EQ(bytes.find("$<"), std::string::npos);
    EXPECT_NE(bytes.find("\x1b(0"), std::string::npos);
    EXPECT_EQ(renderer.normalCharset(), "\x1b(B");
    EXPECT_EQ(ScreenRenderer(ColourDepth::Colours16, 25, notUtf8(XtermSet)).normalCharset(), "\x1b(B");
    EXPECT_EQ(ScreenRenderer(ColourDepth::Colours16, 25, notUtf8(LinuxSet)).normalCharset(), "\x0f");
    EXPECT_EQ(ScreenRenderer(ColourDepth::Colours16, 25).normalCharset(), "") << "UTF-8 needs no way back";
    EXPECT_EQ(ScreenRenderer(ColourDepth::Colours16, 25, TerminalCharset{true, XtermSet}).normalCharset(), "");
}

// The PC-style "ansi" entry draws its set with bytes of the PC's own code
// page: those are never sent, and what is left covers none of the glyphs.
TEST(TerminalCharset, PairsBeyondAsciiAreNotUsed)
{
    const LineDrawing ansiSet{"+\x10,\x11-\x18.\x19" "0\xdb`\x04" "a\xb1" "f\xf8g\xf1h\xb0j\xd9k\xbfl\xdam\xc0n\xc5o~p\xc4q\xc4r\xc4s_"
                              "t\xc3u\xb4v\xc1w\xc2x\xb3y\xf3z\xf2{\xe3|\xd8}\x9c~\xfe",
                              "\x1b[11m", "\x1b[10m", ""};
    const TextScreen screen = everyCode();
    ScreenRenderer renderer(ColourDepth::Colours16, 25, notUtf8(ansiSet));
    const std::string bytes = renderer.render(screen, true, false);
    expectSevenBit(bytes);
    EXPECT_EQ(bytes.find("\x1b[11m"), std::string::npos);
    EXPECT_EQ(renderer.normalCharset(), "");
    Vt vt(NoSet);
    vt.apply(bytes);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(vt.at(code / 80 + 1, code % 80 + 1), expectedLook(static_cast<std::uint8_t>(code), NoSet)) << code;
}

// UTF-8 stays as it was: the line-drawing set is not used even when given.
TEST(TerminalCharset, Utf8IgnoresTheLineDrawingSet)
{
    TextScreen screen = everyCode();
    screen.moveCursor(10, 1);
    screen.print("\xb1\xb1 text \xc4\xdb");
    for (const ColourDepth depth : {ColourDepth::TrueColour, ColourDepth::Colours256, ColourDepth::Colours16,
                                    ColourDepth::Monochrome}) {
        const std::string plain = ScreenRenderer(depth, 25).render(screen, true, true);
        EXPECT_EQ(ScreenRenderer(depth, 25, TerminalCharset{true, XtermSet}).render(screen, true, true), plain);
        EXPECT_NE(plain.find(glyphUtf8(177)), std::string::npos);
    }
}

// The charset from real terminfo entries, where the machine has them.
TEST(TerminalCharset, RealEntriesDrawBoxesThroughTheirSet)
{
    const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"};
    const std::optional<Terminfo> xterm = findTerminfo("xterm", system);
    if (!xterm)
        GTEST_SKIP() << "no xterm entry on this machine";
    const TerminalCharset charset = terminalCharset(false, xterm);
    TextScreen screen;
    screen.print("\xda\xc4\xbf ok");
    const std::string bytes = ScreenRenderer(ColourDepth::Colours16, 25, charset).render(screen, true, false);
    EXPECT_NE(bytes.find("\x1b(0lqk \x1b(Bok"), std::string::npos) << "the blank needs no way out";
    EXPECT_EQ(terminalCharset(true, xterm).utf8, true);
}

} // namespace
