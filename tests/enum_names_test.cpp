// The names of the displays and of the play keys: one table for each, read
// both ways, by the command line and by a replay's header alike.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "app/Options.h"
#include "pc/Host.h"
#include "pc/PlayKeys.h"
#include "replay/ReplayFile.h"
#include "support/WholeReplay.h"

namespace tallybot {
namespace {

// Each of values has a name in names that reads back to it, and none is
// among the names seen before.
template <class Enum, auto N>
void expectOneNameEach(const EnumName<Enum> (&names)[N], std::initializer_list<Enum> values, std::set<std::string>& seen)
{
    for (Enum value : values) {
        const char* name = nameOf(names, value);
        ASSERT_NE(name, nullptr) << static_cast<int>(value);
        // Starts from a different value of the list, so a lookup that reports success without
        // storing anything is caught. This needs at least two values in the list.
        Enum back = *values.begin() == value ? *(values.end() - 1) : *values.begin();
        EXPECT_TRUE(valueNamed(names, std::string_view(name), back)) << name;
        EXPECT_EQ(back, value) << name;
        // insert reports false for a name already in the set, and the caller passes one set for
        // both tables, so a display and a key layout may not share a name either.
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

TEST(EnumNames, EveryValueHasOneNameThatReadsBackToIt)
{
    std::set<std::string> seen;
    expectOneNameEach(DisplayKindNames, {DisplayKind::Monochrome, DisplayKind::Colour, DisplayKind::Palette}, seen);
    expectOneNameEach(PlayKeysNames, {PlayKeys::Pc, PlayKeys::Vi, PlayKeys::Wasd}, seen);
}

TEST(EnumNames, OnlyTheWholeNameIsTakenAndANoMatchLeavesTheValueAsItWas)
{
    // The last text is "mono" with a NUL after it, five characters in all. A comparison that stops
    // at the NUL, as C strings do, would wrongly take it.
    const std::string texts[] = {"", "mon", "mono2", "MONO", " mono", std::string("mono\0", 5)};
    for (const std::string& text : texts) {
        // Palette is not what "mono" stands for, so a near miss that was taken after all would
        // show as a changed value.
        DisplayKind kind = DisplayKind::Palette;
        EXPECT_FALSE(valueNamed(DisplayKindNames, text, kind)) << text;
        EXPECT_EQ(kind, DisplayKind::Palette) << text;
    }
}

// A complete header in which only the display and the keys vary; the other fields are fixed so
// that they play no part in the results.
ReplayHeader header(DisplayKind display, PlayKeys keys)
{
    ReplayHeader h;
    h.program = "tallybot 1.0.0";
    h.seed = 7;
    h.display = display;
    h.keys = keys;
    h.start = {2026, 1, 2, 3, 4, 5};
    return h;
}

TEST(EnumNames, AReplayHeaderWritesAndReadsEachAsTheCommandLineNamesIt)
{
    // All nine pairs are tried, so neither setting can disturb how the other is written or read.
    for (DisplayKind display : {DisplayKind::Monochrome, DisplayKind::Colour, DisplayKind::Palette})
        for (PlayKeys keys : {PlayKeys::Pc, PlayKeys::Vi, PlayKeys::Wasd}) {
            const std::string text = replayHeaderText(header(display, keys));
            const std::string name = nameOf(DisplayKindNames, display);
            EXPECT_NE(text.find("\ndisplay " + name + "\n"), std::string::npos) << text;
            const testing::WholeReplay back = testing::readWholeReplay(text);
            ASSERT_EQ(back.error, "") << text;
            EXPECT_EQ(back.header.display, display) << text;
            // For the PC keys the header has no keys line, so this also shows that a header
            // without one reads back as Pc.
            EXPECT_EQ(back.header.keys, keys) << text;

            // The command line, unlike the header, is given the PC keys by name too.
            const OptionsParse given =
                parseOptions({"--display=" + name, std::string("--keys=") + nameOf(PlayKeysNames, keys)});
            ASSERT_EQ(given.error, "");
            EXPECT_EQ(given.options.display, display);
            EXPECT_EQ(given.options.keys, keys);
        }
}

TEST(EnumNames, AReplayHeaderNeverNamesThePcKeysAndRefusesThemNamed)
{
    EXPECT_EQ(replayHeaderText(header(DisplayKind::Colour, PlayKeys::Pc)).find("\nkeys"), std::string::npos);
    std::string text = replayHeaderText(header(DisplayKind::Colour, PlayKeys::Vi));
    const std::size_t keys = text.find("\nkeys vi\n");
    ASSERT_NE(keys, std::string::npos) << text;
    // Replaces all 9 characters of the line found, both line breaks included, so that only the
    // name of the keys changes.
    text.replace(keys, 9, "\nkeys pc\n");
    EXPECT_NE(testing::readWholeReplay(text).error.find("the keys are vi or wasd"), std::string::npos) << text;
    // The command line takes the British spelling of colour; a replay's header does not.
    EXPECT_EQ(parseOptions({"--display=colour"}).options.display, DisplayKind::Colour);
    text = replayHeaderText(header(DisplayKind::Colour, PlayKeys::Pc));
    // "display color" is 13 characters long. If the header did not hold it, find would give npos
    // and replace would throw, so the test cannot pass on an unchanged header.
    text.replace(text.find("display color"), 13, "display colour");
    EXPECT_NE(testing::readWholeReplay(text).error.find("mono, color or palette"), std::string::npos) << text;
}

} // namespace
} // namespace tallybot
