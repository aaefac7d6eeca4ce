#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/KeyboardBuffer.h"
#include "platform/Keys.h"
#include "platform/headless/Script.h"
#include "support/HeadlessRun.h"

using namespace tallybot;
using namespace tallybot::testing;

TEST(ScriptLine, ReadsEveryCommandAndKeyName)
{
    using Kind = ScriptCommand::Kind;
    struct Case {
        std::string line;
        Kind kind;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"", Kind::Nothing, {}},
        {"# a comment", Kind::Nothing, {}},
        {"screen", Kind::Screen, {}},
        {"attrs", Kind::Attrs, {}},
        {"palette", Kind::Palette, {}},
        {"cursor", Kind::Cursor, {}},
        {"sounds\r", Kind::Sounds, {}},
        {"key up down left right", Kind::Keys,
         {extendedKey(72), extendedKey(80), extendedKey(75), extendedKey(77)}},
        {"key home end pgup pgdn ins del", Kind::Keys,
         {extendedKey(71), extendedKey(79), extendedKey(73), extendedKey(81), extendedKey(82), extendedKey(83)}},
        {"key f1 f10 f11 f12", Kind::Keys, {extendedKey(59), extendedKey(68), extendedKey(133), extendedKey(134)}},
        {"key enter esc tab backspace space", Kind::Keys, {"\r", "\x1b", "\t", "\b", " "}},
        {"key P 5 q", Kind::Keys, {"P", "5", "q"}},
        {"key ext:50 byte:27 byte:0", Kind::Keys, {extendedKey(50), "\x1b", std::string(1, '\0')}},
        {"type  a, \"b\"", Kind::Keys, {" ", "a", ",", " ", "\"", "b", "\""}},
    };
    for (const auto& c : cases) {
        const ScriptParse p = parseScriptLine(c.line);
        EXPECT_EQ(p.error, "") << c.line;
        EXPECT_EQ(p.command.kind, c.kind) << c.line;
        EXPECT_EQ(p.command.keys, c.keys) << c.line;
    }
    const ScriptParse w = parseScriptLine("wait 0.15");
    EXPECT_EQ(w.command.kind, Kind::Wait);
    EXPECT_DOUBLE_EQ(w.command.seconds, 0.15);
}

TEST(ScriptLine, RefusesMalformedLines)
{
    for (const char* bad : {"wait", "wait -1", "wait 1e3", "wait 1 2", "wait abc", "key", "key nosuchkey",
                            "key ext:256", "key byte:x", "screen now", "jump 3"}) {
        EXPECT_NE(parseScriptLine(bad).error, "") << bad;
    }
}

TEST(HeadlessRun, MalformedLineStopsBeforeAnythingRuns)
{
    const HeadlessResult r = runHeadless("screen\nwait 1\nkey bogus\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "3: unknown key 'bogus'\n");
}

TEST(HeadlessRun, DumpsAtScriptTimesAndEndsWithTheScript)
{
    const HeadlessResult r = runHeadless("wait 0.5\ncursor\nwait 1.25\npalette\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.dumps.size(), 2u);
    EXPECT_EQ(r.dumps[0].kind, "cursor");
    EXPECT_DOUBLE_EQ(r.dumps[0].time, 0.5);
    EXPECT_EQ(r.dumps[1].header, "@palette 1.750");
    ASSERT_EQ(r.dumps[1].lines.size(), 1u);
    EXPECT_EQ(r.dumps[1].lines[0], "0 1 2 3 4 5 20 7 56 57 58 59 60 61 62 63");
}

TEST(HeadlessRun, ScreenAndAttrsDumpsHave25FixedWidthLines)
{
    const HeadlessResult r = runHeadless("screen\nattrs\n");
    const Dump* screen = r.find("screen");
    const Dump* attrs = r.find("attrs");
    ASSERT_TRUE(screen && attrs);
    ASSERT_EQ(screen->lines.size(), 25u);
    ASSERT_EQ(attrs->lines.size(), 25u);
    for (const auto& line : attrs->lines)
        EXPECT_EQ(line.size(), 160u);
}

TEST(CommandLine, BadOptionsExitWithStatus2AndAHint)
{
    const ScratchDir dir;
    const int raw = std::system(("'" TALLYBOT_BINARY "' --bogus >/dev/null 2>'" + (dir / "err.txt") + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    const std::string err = readWhole(dir / "err.txt");
    EXPECT_NE(err.find("unknown option '--bogus'"), std::string::npos);
    EXPECT_NE(err.find("--help"), std::string::npos);
}

TEST(KeyboardBuffer, HoldsFifteenKeysInTheOrderTypedAndDropsWhatFindsItFull)
{
    KeyboardBuffer buffer;
    std::string key;
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.take(key));
    // Round and round the ring: every key that fit comes out in order.
    int typed = 0;
    int read = 0;
    for (int round = 0; round < 5; ++round) {
        while (buffer.put("k" + std::to_string(typed)))
            ++typed;
        EXPECT_TRUE(buffer.full());
        EXPECT_EQ(buffer.size(), KeyboardBuffer::Capacity);
        EXPECT_FALSE(buffer.put("lost")) << "a full buffer takes nothing";
        for (int i = 0; i < 4 + round; ++i) {
            ASSERT_TRUE(buffer.take(key));
            EXPECT_EQ(key, "k" + std::to_string(read++));
        }
    }
    while (buffer.take(key))
        EXPECT_EQ(key, "k" + std::to_string(read++));
    EXPECT_EQ(read, typed);
    EXPECT_EQ(typed, 15 + 4 + 5 + 6 + 7) << "fifteen, then as many as were read before each refill";
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(buffer.put(extendedKey(72)));
    ASSERT_TRUE(buffer.take(key));
    EXPECT_EQ(key, extendedKey(72));
}

// The game-over menu answers every key in turn, a beep for each that is no
// choice: keys typed at once beyond what the buffer holds are never heard.
TEST(HeadlessRun, KeysBeyondTheFifteenTheBufferHoldsAreLost)
{
    const HeadlessResult r =
        runHeadless("key enter\nwait 100\nsounds\ntype " + std::string(40, 'x') + "\nwait 20\nsounds\n", "--seed 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const Dump* afterKeys = r.find("sounds", 1);
    ASSERT_NE(afterKeys, nullptr);
    int beeps = 0;
    for (const std::string& line : afterKeys->lines)
        beeps += line.find(" 800.0 ") != std::string::npos;
    EXPECT_EQ(beeps, 15) << r.out;
}
