// --keys=vi and --keys=wasd: letters that steer as the arrows do in play,
// while the name entry types them and the menus read them as letters; a
// replay keeps the choice and plays the same run again.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <string_view>

#include "app/Options.h"
#include "pc/PlayKeys.h"
#include "support/HeadlessRun.h"
#include "support/PtyRun.h"

namespace {

using namespace tallybot;
using namespace tallybot::testing;

TEST(PlayKeys, LettersOfTheChosenSetStandForTheArrows)
{
    const std::string left = extendedKey(ScanCode::Left), right = extendedKey(ScanCode::Right);
    const std::string up = extendedKey(ScanCode::Up), down = extendedKey(ScanCode::Down);
    struct Case {
        PlayKeys keys;
        std::string typed, played;
    } cases[] = {
        {PlayKeys::Vi, "h", left},   {PlayKeys::Vi, "j", down},    {PlayKeys::Vi, "k", up},
        {PlayKeys::Vi, "l", right},  {PlayKeys::Vi, "L", right},   {PlayKeys::Vi, "w", "w"},
        {PlayKeys::Wasd, "w", up},   {PlayKeys::Wasd, "a", left},  {PlayKeys::Wasd, "s", down},
        {PlayKeys::Wasd, "d", right}, {PlayKeys::Wasd, "W", up},   {PlayKeys::Wasd, "h", "h"},
        // The PC's keys stay; without a choice every letter is a letter.
        {PlayKeys::Vi, left, left},  {PlayKeys::Wasd, "8", "8"},   {PlayKeys::Vi, " ", " "},
        {PlayKeys::Pc, "h", "h"},    {PlayKeys::Pc, "w", "w"},
        // An extended key whose scan code is a letter's code is no letter.
        {PlayKeys::Vi, extendedKey('h'), extendedKey('h')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(playKeyOf(c.keys, c.typed), c.played) << static_cast<int>(c.keys) << " " << c.typed;
}

TEST(PlayKeys, TheOptionNamesASetAndAReplayNamesItsOwn)
{
    const struct {
        std::vector<std::string> args;
        PlayKeys keys;
    } good[] = {
        {{}, PlayKeys::Pc},
        {{"--keys=vi"}, PlayKeys::Vi},
        {{"--keys", "wasd"}, PlayKeys::Wasd},
        {{"--keys=vi", "--keys=pc"}, PlayKeys::Pc},
        {{"--headless", "s", "--keys=wasd", "--record", "r"}, PlayKeys::Wasd},
    };
    for (const auto& c : good) {
        const OptionsParse parsed = parseOptions(c.args);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.keys, c.keys);
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--keys=emacs"}, "--keys is pc, vi or wasd, not 'emacs'"},
        {{"--keys"}, "option '--keys' needs a value"},
        {{"--replay", "r", "--keys=vi"}, "a replay names its own keys: no --keys with --replay or --verify"},
        {{"--verify", "v", "--keys=pc"}, "a replay names its own keys: no --keys with --replay or --verify"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(parseOptions(c.args).error, c.says);
    EXPECT_NE(usageText().find("--keys=SET"), std::string::npos);
}

// A recorded run with the single arrow keys of play typed as letters.
std::string withLetters(const std::string& script, const char* leftDownUpRight)
{
    const char* arrows[4] = {"left", "down", "up", "right"};
    std::string out = script;
    for (int i = 0; i < 4; ++i)
        out = std::regex_replace(out, std::regex(std::string("(^|\n)key ") + arrows[i] + "\n"),
                                 std::string("$1key ") + leftDownUpRight[i] + "\n");
    return out;
}

std::string regression(const std::string& name, const std::string& kind)
{
    return readWhole(std::string(TALLYBOT_SOURCE_DIR) + "/tests/regression/" +
                     (kind == "script" ? name + ".script" : "expected/" + name + "." + kind));
}

// The warning beeps begun in the sounds dumps of a run's output.
std::size_t beeps(const std::string& out)
{
    std::size_t n = 0;
    for (std::size_t at = out.find(" 800.0 0.2500 "); at != std::string::npos; at = out.find(" 800.0 0.2500 ", at + 1))
        ++n;
    return n;
}

struct Choice {
    const char* option;
    const char* letters; // left, down, up, right
};
const Choice Choices[] = {{"--keys=vi", "hjkl"}, {"--keys=wasd", "aswd"}};

// name-entry types "Tallx" (an l and an a); listing-play-again opens the
// listing with h and types "Lister" (an s), then plays a second game.
TEST(PlayKeys, TheRecordedGamesPlayTheSameWithLettersForTheArrows)
{
    const struct {
        const char* name;
        const char* args;
    } runs[] = {{"name-entry", "--seed 11"}, {"listing-play-again", "--seed 14"}};
    for (const auto& run : runs) {
        const std::string script = regression(run.name, "script");
        ASSERT_NE(script.find("\nkey left\n"), std::string::npos) << run.name;
        for (const Choice& choice : Choices) {
            SCOPED_TRACE(std::string(run.name) + " " + choice.option);
            const std::string lettered = withLetters(script, choice.letters);
            const HeadlessResult r = runHeadless(lettered, std::string(run.args) + " " + choice.option);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == regression(run.name, "stdout")) << "the run parts from the recorded one";
            // Without the choice the letters are refused with the beep, as ever.
            const HeadlessResult plain = runHeadless(lettered, run.args);
            EXPECT_GT(beeps(plain.out), beeps(regression(run.name, "stdout")));
        }
    }
}

TEST(PlayKeys, AReplayKeepsTheChoiceAndOneWithoutItStillVerifies)
{
    const std::string lettered = withLetters(regression("name-entry", "script"), "hjkl");
    ScratchDir dir("play-keys");
    const HeadlessResult recorded = runHeadless(lettered, "--seed 11 --keys=vi --record game.rep", dir.path());
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::string replay = readWhole(dir / "game.rep");
    const std::size_t keysLine = replay.find("\nkeys vi\n");
    ASSERT_NE(keysLine, std::string::npos) << replay.substr(0, 300);
    EXPECT_EQ(replay.rfind("\nstart ", keysLine), replay.find("\nstart ")) << "after the start";

    auto verify = [&](const std::string& file) {
        const std::string cmd = "cd '" + dir.path() + "' && '" TALLYBOT_BINARY "' --verify " + file + " >out 2>err";
        const int raw = std::system(cmd.c_str());
        return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out") + readWhole(dir / "err"));
    };
    const auto good = verify("game.rep");
    EXPECT_EQ(good.first, 0) << good.second;
    EXPECT_NE(good.second.find("game 1: score "), std::string::npos) << good.second;

    // The same keys read as the PC's alone part from the run at once.
    std::string without = replay;
    without.erase(keysLine, std::string("\nkeys vi").size());
    std::ofstream(dir / "without.rep") << without;
    const auto parted = verify("without.rep");
    EXPECT_EQ(parted.first, 3) << parted.second;

    // A run with the PC's keys writes no keys line, as before.
    const HeadlessResult pc = runHeadless(regression("name-entry", "script"), "--seed 11 --record pc.rep", dir.path());
    ASSERT_EQ(pc.status, 0) << pc.err;
    EXPECT_EQ(readWhole(dir / "pc.rep").find("\nkeys "), std::string::npos);
    EXPECT_EQ(verify("pc.rep").first, 0);

    std::string bad = replay;
    bad.replace(keysLine, std::string("\nkeys vi").size(), "\nkeys emacs");
    std::ofstream(dir / "bad.rep") << bad;
    const auto refused = verify("bad.rep");
    EXPECT_EQ(refused.first, 2);
    EXPECT_NE(refused.second.find("the keys are vi or wasd"), std::string::npos) << refused.second;
}

TEST(PlayKeys, TheLettersSteerInTheTerminal)
{
    for (const Choice& choice : Choices) {
        SCOPED_TRACE(choice.option);
        PtyRun run(25, 80);
        Environment env = clockRate(20);
        env.emplace_back("LC_ALL", "C.UTF-8");
        run.start("xterm-256color", {"--seed", "1", choice.option}, env);
        ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
        run.send("\r");
        ASSERT_TRUE(run.readUntil("J16", 0, 20));
        run.send(std::string(1, choice.letters[3])); // right, from J16 to K16
        TerminalModel shown(25, 80);
        std::size_t seen = 0;
        for (int frame = 0; frame < 100 && shown.row(1).rfind("K16", 0) != 0; ++frame) {
            const std::size_t end = run.readNextFrame();
            if (end == std::string::npos)
                break;
            shown.feed(std::string_view(run.output).substr(seen, end - seen));
            seen = end;
        }
        EXPECT_EQ(shown.row(1).substr(0, 3), "K16") << shown.text();
        run.send("\x03");
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 130);
    }
}

} // namespace
