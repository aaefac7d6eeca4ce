// The replay options on the command line: what each takes, and which of the
// others they do not go with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace {

using tallybot::parseOptions;

TEST(ReplayOptions, EachTakesItsValue)
{
    // Between them the three command lines use both ways of giving a value, as the next argument
    // and after an equals sign. The error is asserted first, since the options mean little once
    // parsing has failed.
    const auto record = parseOptions({"--headless", "s", "--record", "game.rep"});
    ASSERT_EQ(record.error, "");
    EXPECT_EQ(record.options.recordPath, "game.rep");

    const auto replay = parseOptions({"--replay=game.rep", "--replay-speed", "2.5", "--no-sound"});
    ASSERT_EQ(replay.error, "");
    EXPECT_EQ(replay.options.replayPath, "game.rep");
    EXPECT_DOUBLE_EQ(replay.options.replaySpeed, 2.5);

    const auto verify = parseOptions({"--verify", "game.rep", "--score-file", "t.sco"});
    ASSERT_EQ(verify.error, "");
    EXPECT_EQ(verify.options.verifyPath, "game.rep");
    // Without --replay-speed the speed is 1, the recorded pace.
    EXPECT_DOUBLE_EQ(verify.options.replaySpeed, 1);

    // Digits may be missing on one side of the point, as in ".5" and "3.". The value 1000 is
    // accepted here and 1001 is refused in the next test, which pins the upper limit between them.
    const struct {
        const char* speed;
        double value;
    } speeds[] = {{"1", 1}, {".5", 0.5}, {"1000", 1000}, {"0.001", 0.001}, {"3.", 3}};
    for (const auto& s : speeds) {
        const auto parsed = parseOptions({"--replay", "r", "--replay-speed", s.speed});
        EXPECT_EQ(parsed.error, "") << s.speed;
        EXPECT_DOUBLE_EQ(parsed.options.replaySpeed, s.value) << s.speed;
    }
}

// Each case must give an error, whichever order the clashing options come in: --record is refused
// both before --replay and after --verify. An option with no argument left ("--record") and one
// with an empty value ("--record=") are told apart by their messages. "1e3" is refused for its
// notation, although 1000 itself is in range.
TEST(ReplayOptions, WhatDoesNotGoTogetherIsRefused)
{
    // The text is a fragment of the message, not the whole of it, so wording around it may change
    // without breaking a case.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--record"}, "option '--record' needs a value"},
        {{"--record="}, "--record needs a file"},
        {{"--verify", ""}, "--verify needs a file"},
        {{"--replay", "r", "--replay-speed", "0"}, "--replay-speed needs a number above 0"},
        {{"--replay", "r", "--replay-speed", "1001"}, "--replay-speed needs a number above 0"},
        {{"--replay", "r", "--replay-speed", "-2"}, "--replay-speed needs a number above 0"},
        {{"--replay", "r", "--replay-speed", "1e3"}, "not '1e3'"},
        {{"--replay", "r", "--replay-speed", "."}, "--replay-speed needs a number above 0"},
        {{"--replay", "r", "--verify", "v"}, "--replay and --verify do not go together"},
        {{"--record", "a", "--replay", "r"}, "--record does not go with --replay or --verify"},
        {{"--verify", "v", "--record", "a"}, "--record does not go with --replay or --verify"},
        {{"--verify", "v", "--headless", "s"}, "--verify plays on a clock of its own"},
        {{"--replay", "r", "--seed", "3"}, "a replay names its own seed and display"},
        {{"--verify", "v", "--display=mono"}, "a replay names its own seed and display"},
        {{"--replay", "r", "--display=auto"}, "a replay names its own seed and display"},
        {{"--replay-speed", "2"}, "--replay-speed goes with --replay in the terminal"},
        {{"--headless", "s", "--replay", "r", "--replay-speed", "2"}, "--replay-speed goes with --replay in the terminal"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOptions(c.args);
        // An empty error contains none of the fragments, so a combination that is wrongly accepted
        // fails here too.
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.args.front() << ": " << parsed.error;
    }
    // With a replay, the table's file may still be named (from the
    // environment, too): a replay keeps its own copy and never touches it.
    EXPECT_EQ(parseOptions({"--replay", "r", "--score-file", "x"}, "y").error, "");
    // The seed and display that are refused beside a replay are fine beside --record, where the
    // run still has to be told them.
    EXPECT_EQ(parseOptions({"--headless", "s", "--record", "r", "--seed", "5", "--display=mono"}).error, "");
}

TEST(ReplayOptions, TheHelpNamesThem)
{
    const std::string help = tallybot::usageText();
    // The placeholder is part of the text looked for, so renaming FILE or R in the help fails this
    // test as surely as dropping the option.
    for (const char* option : {"--record FILE", "--replay FILE", "--replay-speed R", "--verify FILE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
