/*
 * Drives meetings of player and monsters on a headless machine and checks the game state, the
 * screen and the tones they leave. The fixture joins a real Machine to a host that copies the
 * screen at each sleep and to a recorder fed by the speaker. A test sets power and score, puts the
 * player and monsters on one cell, calls resolveEncounter, then reads the state, the recorded
 * pauses and the recorded sounds. SetUp has to come before any placing, since it starts a level
 * and rebuilds the occupancy grid. Tests with several cases call it again for each one.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/Machine.h"
#include "game/GameLoop.h"
#include "game/Level.h"
#include "game/NumberFormat.h"
#include "game/monsters/Encounters.h"
#include "game/monsters/Rules.h"
#include "hosts/headless/HeadlessHost.h"
#include "pc/Console.h"
#include "pc/Speaker.h"
#include "support/HeadlessRun.h"
#include "support/MonsterPlacing.h"
#include "support/SoundRecorder.h"

using namespace tallybot;
using tallybot::testing::ScratchDir;
using tallybot::testing::SoundRecorder;

namespace {

// About 0.0549 s. Tone lengths are given in these units, and one unit is also the slack allowed on
// the length of a pause.
constexpr double Tick = 1 / 18.2;

// The background goes into the bits from 4 up, the foreground into the low four: attr(0, 7) is
// 0x70, black on white, and attr(14, 0) is 0x0E.
constexpr std::uint8_t attr(int foreground, int background)
{
    return static_cast<std::uint8_t>(foreground | background << 4);
}

// The frames of the shrinking figure, as codes.
const std::vector<std::vector<int>> frameTable{
    {219, 219, 219, 219}, {222, 219, 219, 219}, {222, 219, 219, 221}, {32, 219, 219, 32},
    {32, 222, 219, 32},   {32, 32, 219, 32},    {32, 32, 254, 32},    {32, 32, 249, 32},
    {32, 32, 250, 32},    {32, 32, 43, 32},     {32, 32, 42, 32},     {32, 32, 15, 32},
    {32, 32, 32, 32},
};

// The headless host, also keeping the screen as it stood at every pause.
class PauseRecordingHost : public HeadlessHost {
public:
    using HeadlessHost::HeadlessHost;
    // One sleep: the clock when it was asked for, the time it was to last until, and a copy of the
    // screen, which later drawing can't change.
    struct Pause {
        double from;
        double until;
        TextScreen screen;
    };
    void attach(const TextScreen& screen, KeyboardBuffer& keys) override
    {
        // Kept as a pointer, not a copy, so that each later sleep sees the screen as it is then.
        // It is null until attach has run, and sleepUntil dereferences it without a test.
        screen_ = &screen;
        HeadlessHost::attach(screen, keys);
    }
    void sleepUntil(double t) override
    {
        // Recorded before the base class sleeps: now() still gives the start of the pause, and the
        // screen is the one that stays up while it lasts.
        pauses.push_back({now(), t, *screen_});
        HeadlessHost::sleepUntil(t);
    }
    // The waits of at least the given length; tones are shorter.
    std::vector<Pause> longerThan(double seconds) const
    {
        // With 0.8 s the pauses of 1 s and 1.5 s are kept, while a wait for the longest tone here,
        // ten ticks or about 0.55 s, drops out. A sleep until a time already past has no positive
        // length and drops out too.
        std::vector<Pause> out;
        for (const Pause& p : pauses)
            if (p.until - p.from >= seconds)
                out.push_back(p);
        return out;
    }
    // Never emptied, so a test that runs SetUp more than once finds the pauses of its earlier
    // cases here as well.
    std::vector<Pause> pauses;

private:
    const TextScreen* screen_ = nullptr;
};

// Rows and columns count from 1 and both ends are included, so 79 to 80 gives two characters.
std::string text(const TextScreen& s, int row, int from, int to)
{
    std::string out;
    for (int c = from; c <= to; ++c)
        out += static_cast<char>(s.cell(row, c).ch);
    return out;
}
// Numbers instead of characters, so that a code such as 219 compares directly with the rows of
// frameTable.
std::vector<int> codes(const TextScreen& s, int row, int from, int to)
{
    std::vector<int> out;
    for (int c = from; c <= to; ++c)
        out.push_back(s.cell(row, c).ch);
    return out;
}
// Stops at the first cell that differs; an empty range counts as a match.
bool allAttrs(const TextScreen& s, int row, int from, int to, std::uint8_t a)
{
    for (int c = from; c <= to; ++c)
        if (s.cell(row, c).attr != a)
            return false;
    return true;
}

// Every test gets a fixture of its own, with a new machine and score directory; only the sink
// behind devNull is shared.
struct Encounter : ::testing::Test {
    explicit Encounter(const std::string& scriptText = "wait 100000\n")
        : script(scriptText), host(script, devNull(), DisplayKind::Palette),
          machine(host, setup()),
          con(machine.console()), spk(machine.speaker()), g(machine.state()), sounds(host, con.screen())
    {
        host.check();
        spk.addSink(sounds);
    }

    // Seed 1, the host hearing the speaker, the score file in a scratch
    // directory of the test's own.
    MachineSetup setup()
    {
        // Runs while the members are still being built, so it may use only scoreDir and host,
        // which are declared before machine.
        MachineSetup s;
        s.seed = 1;
        s.scoreFile = scoreDir.path() + "/TALLYBOT.SCO";
        s.listeners = {&host};
        return s;
    }

    // Opened once and shared by all the fixtures of the process, so no fixture may close it.
    static std::FILE* devNull()
    {
        static std::FILE* sink = std::fopen("/dev/null", "w");
        return sink;
    }

    void SetUp() override
    {
        machine.powerOn();
        g.monsterColours = "4536";
        // startLevel adds one to the level, so 0 here makes the tests run on level 1.
        g.level = 0;
        startLevel(g, con);
        // The grid is rebuilt so that each monster's number stands on its own home cell, matching
        // the positions startLevel has just given out.
        g.occupancy = OccupancyGrid{};
        for (int n = 1; n <= 4; ++n)
            g.occupancy.at(g.monsters[n].x, g.monsters[n].y) = static_cast<std::int16_t>(n);
        g.lives = 3;
        g.score = 0;
        g.power = 0;
        // The value is doubled before it is paid, so 100 makes the first monster worth 200.
        g.monsterValue = 100;
        // A mark to tell whether the frame was drawn again: that sets the count to 0, as after a
        // lost life, while the end of the game leaves 77.
        g.ticks = 77;
    }

    // The previous position is set to the same cell, so the player counts as standing still. A
    // lost life doesn't touch prevX and prevY, which is how a test can still find 19 and 14 there
    // afterwards.
    void placePlayer(int x, int y)
    {
        g.playerX = static_cast<std::int16_t>(x);
        g.playerY = static_cast<std::int16_t>(y);
        g.prevX = g.playerX;
        g.prevY = g.playerY;
    }
    // Monster n onto a cell; the grid records it as the last to arrive.
    void place(int n, int x, int y) { tallybot::testing::placeMonster(g, n, x, y); }

    // The length is the sounding part plus the silence after it, so the check holds however a note
    // is divided between the two. Ten ticks make about 0.549 s.
    static void expectTone(const SoundElement& e, double hz, double ticks)
    {
        EXPECT_DOUBLE_EQ(e.hz, hz);
        EXPECT_NEAR(e.on + e.off, ticks * Tick, 1e-6) << hz << " Hz";
    }

    // The order of the members matters, as they are built from the top down: setup() needs the
    // directory's path and the host's address for machine, and the references below are taken from
    // machine. Destruction runs the other way, so the machine goes before the host and the
    // directory it uses.
    ScratchDir scoreDir;
    std::istringstream script;
    PauseRecordingHost host;
    Machine machine;
    Console& con;
    Speaker& spk;
    GameState& g;
    // Every element with the clock and the screen as they stood when it was queued.
    SoundRecorder sounds;
};

struct LastLife : Encounter {
    // The game-over menu, once it reads keys, is answered with P.
    LastLife() : Encounter("wait 20\nkey p\nwait 100000\n") {}
};

} // namespace

TEST(DeathAnimation, SequenceHoldsTheThirteenFrames)
{
    // The frames lie end to end without separators, four codes each: 13 * 4 = 52, and frame i
    // starts at 4 * i. The cast to unsigned char keeps codes above 127, such as 219, from turning
    // negative.
    const std::string& s = deathSequence();
    ASSERT_EQ(s.size(), 52u);
    ASSERT_EQ(frameTable.size(), static_cast<std::size_t>(DeathFrames));
    for (int i = 0; i < DeathFrames; ++i) {
        std::vector<int> frame;
        for (int k = 0; k < 4; ++k)
            frame.push_back(static_cast<unsigned char>(s[static_cast<std::size_t>(4 * i + k)]));
        EXPECT_EQ(frame, frameTable[static_cast<std::size_t>(i)]) << "frame " << i;
    }
}

// Covers both halves of a lost life: what goes back to its start (positions, axis, grid, bonus
// cell, ticks) and what has to survive it (score, eaten dots, dotsLeft, the previous position,
// bonusPosted).
TEST_F(Encounter, CaughtInColumnSLosesALifeAndStartsOverFromHome)
{
    placePlayer(19, 14);
    place(2, 19, 14);
    place(3, 5, 8);
    g.board.at(bonusCell.x, bonusCell.y) = 500;
    g.bonusPosted = true;
    g.score = 1230;
    g.board.at(1, 1) = 0; // a dot eaten earlier
    g.monsterColours = "4536";
    const double start = host.now();

    resolveEncounter(g, con, spk);

    // The two pauses: 1 s after the message, 1.5 s after the animation.
    const auto pauses = host.longerThan(0.8);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_NEAR(pauses[0].until - pauses[0].from, 1.0, Tick);
    EXPECT_NEAR(pauses[1].until - pauses[1].from, 1.5, Tick);
    EXPECT_GE(pauses[1].from, pauses[0].until);

    const TextScreen& caught = pauses[0].screen;
    // The message has 11 characters, and 67 blanks fill it up to column 78, just short of the
    // lives field in columns 79 and 80.
    EXPECT_EQ(text(caught, 2, 1, 78), "It got you!" + std::string(67, ' '));
    EXPECT_TRUE(allAttrs(caught, 2, 1, 78, attr(0, 7)));
    // The life is already taken off and shown, 3 down to 2, when the first pause begins.
    EXPECT_EQ(text(caught, 2, 79, 80), "02");
    EXPECT_TRUE(allAttrs(caught, 2, 79, 80, attr(15, 0)));
    // The player's row is 14 + 4; column S fills columns 77 to 80.
    EXPECT_EQ(codes(caught, 18, 77, 80), frameTable[0]);
    EXPECT_TRUE(allAttrs(caught, 18, 77, 80, attr(14, 0)));
    // The last frame is four blanks, so the figure is gone during the second pause.
    EXPECT_EQ(codes(pauses[1].screen, 18, 77, 80), frameTable[12]);
    EXPECT_EQ(codes(pauses[1].screen, 18, 73, 76), codes(caught, 18, 73, 76)) << "column R untouched";

    EXPECT_EQ(g.lives, 2);
    EXPECT_EQ(g.playerX, 10);
    EXPECT_EQ(g.playerY, 16);
    EXPECT_EQ(g.axis, 0);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(g.monsters[n].x, monsterHomes[n].x) << "monster " << n;
        EXPECT_EQ(g.monsters[n].y, monsterHomes[n].y) << "monster " << n;
        EXPECT_EQ(g.occupancy.at(monsterHomes[n].x, monsterHomes[n].y), n);
    }
    EXPECT_EQ(g.occupancy.at(19, 14), 0);
    EXPECT_EQ(g.occupancy.at(5, 8), 0);
    EXPECT_EQ(g.board.at(bonusCell.x, bonusCell.y), 0);
    EXPECT_EQ(g.ticks, 0) << "the frame is drawn again, restarting the release schedule";
    // What a lost life leaves alone.
    EXPECT_EQ(g.score, 1230);
    EXPECT_EQ(g.board.at(1, 1), 0);
    EXPECT_EQ(g.board.at(1, 2), CellCode::Pellet);
    EXPECT_EQ(g.dotsLeft, 158);
    EXPECT_EQ(g.prevX, 19);
    EXPECT_EQ(g.prevY, 14);
    // Only the bonus on the board is removed. The flag stays set until startLevel clears it, so it
    // can't be read as saying that a bonus is on the board.
    EXPECT_TRUE(g.bonusPosted);
    EXPECT_EQ(g.monsterColours, "4536");
    EXPECT_FALSE(g.newGameRequested);
    EXPECT_GE(host.now() - start, 2.5);
}

// Column S ends at the right edge of the screen, where a figure one character too long would run
// onto the next row; row 19 is compared with its state at the first tone for that reason.
TEST_F(Encounter, DeathTonesFallWithTheFramesInColumnS)
{
    placePlayer(19, 14);
    place(1, 19, 14);
    spk.playMusic("mb"); // the encounter switches to foreground itself
    resolveEncounter(g, con, spk);
    EXPECT_FALSE(spk.state().background);

    const std::vector<SoundElement>& heard = sounds.elements;
    ASSERT_EQ(heard.size(), 14u) << "120 Hz, then one tone per frame";
    expectTone(heard[0], 120, 10);
    const auto pauses = host.longerThan(0.8);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_LE(heard[0].end(), pauses[0].from + 1e-9) << "the first pause follows the 120 Hz tone";
    for (int i = 0; i < DeathFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Element 0 is the 120 Hz tone, so frame i belongs to element i + 1.
        const auto k = static_cast<std::size_t>(i + 1);
        const SoundElement& e = sounds.elements[k];
        const TextScreen& screen = sounds.screens[k];
        // The pitch drops 64 Hz a frame, from 1024 Hz at frame 0 to 256 Hz at frame 12.
        expectTone(e, 1024 - 64 * i, 2);
        EXPECT_NEAR(e.start, sounds.queuedAt[k], 1e-9) << "each frame waits for the tone before it";
        EXPECT_GE(e.start, pauses[0].until - 1e-9);
        EXPECT_EQ(codes(screen, 18, 77, 80), frameTable[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(allAttrs(screen, 18, 77, 80, attr(14, 0)));
        EXPECT_EQ(text(screen, 19, 1, 4), text(sounds.screens[0], 19, 1, 4)) << "nothing spills onto the next row";
    }
    EXPECT_LE(heard.back().end(), pauses[1].from + 1e-9);
}

TEST_F(LastLife, LosingTheLastLifeEndsTheGameWithoutAReset)
{
    placePlayer(4, 20);
    place(3, 4, 20);
    g.lives = 1;
    // Leaving the program from the menu would throw through resolveEncounter; caught here, it
    // fails the test with a message of its own.
    try {
        resolveEncounter(g, con, spk);
    } catch (const ProgramExit&) {
        FAIL() << "the game-over menu did not come back";
    }
    const auto pauses = host.longerThan(0.8);
    // At least two, not exactly two, since the game-over menu may wait as well; the first two are
    // still those of the death.
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(text(pauses[0].screen, 2, 1, 11), "It got you!");
    EXPECT_EQ(text(pauses[0].screen, 2, 79, 80), "00");
    EXPECT_EQ(g.lives, 0);
    EXPECT_TRUE(g.newGameRequested);
    // Player, monster and grid stay where the catch happened. The new game is only requested here,
    // through newGameRequested.
    EXPECT_EQ(g.playerX, 4);
    EXPECT_EQ(g.playerY, 20);
    EXPECT_EQ(g.monsters[3].x, 4);
    EXPECT_EQ(g.monsters[3].y, 20);
    EXPECT_EQ(g.occupancy.at(4, 20), 3);
    EXPECT_EQ(g.ticks, 77);
}

// Any power above 0 eats, down to the last unit; only 0 costs a life.
TEST_F(Encounter, PowerDecidesBetweenLosingALifeAndEating)
{
    for (const std::int16_t power : std::initializer_list<std::int16_t>{0, 1, 2}) {
        SCOPED_TRACE("power " + std::to_string(power));
        SetUp();
        placePlayer(6, 14);
        place(4, 6, 14);
        g.power = power;
        resolveEncounter(g, con, spk);
        if (power == 0) {
            EXPECT_EQ(g.lives, 2);
            EXPECT_EQ(g.monsters[4].x, monsterHomes[4].x);
        } else {
            EXPECT_EQ(g.lives, 3);
            // A position of -1, -1 marks a monster as eaten and off the board.
            EXPECT_EQ(g.monsters[4].x, -1);
            EXPECT_EQ(g.monsters[4].y, -1);
            EXPECT_EQ(g.score, 200);
        }
    }
}

// The grid cell can hold only one number, here 2, yet all three monsters on it have to be dealt
// with in the one call.
TEST_F(Encounter, ThreeMonstersOnOneCellAreEatenInOneCall)
{
    placePlayer(15, 12);
    g.power = 40;
    place(4, 15, 12);
    place(1, 15, 12);
    place(2, 15, 12); // the last to arrive is eaten first
    place(3, 5, 8);
    g.score = 500;

    resolveEncounter(g, con, spk);

    // The value doubles with each monster: 200, 400 and 800 on top of 500 make 1900. It stops
    // short of 1600, so power stays at 40.
    EXPECT_EQ(g.score, 500 + 200 + 400 + 800);
    EXPECT_EQ(g.monsterValue, 800);
    for (int n : {1, 2, 4}) {
        EXPECT_EQ(g.monsters[n].x, -1) << "monster " << n;
        EXPECT_EQ(g.monsters[n].y, -1) << "monster " << n;
    }
    EXPECT_EQ(g.monsters[3].x, 5);
    EXPECT_EQ(g.occupancy.at(15, 12), 0);
    EXPECT_EQ(g.occupancy.at(5, 8), 3);
    EXPECT_EQ(g.power, 40);
    EXPECT_EQ(g.lives, 3);
    const TextScreen& screen = con.screen();
    EXPECT_EQ(text(screen, 2, 1, 5), " 800 ");
    EXPECT_TRUE(allAttrs(screen, 2, 1, 5, attr(0, 7)));
    EXPECT_EQ(screen.attribute(), attr(0, 7)) << "black on white stays in force";
}

TEST_F(Encounter, EachMonsterEatenShowsItsValueWithTwoTones)
{
    placePlayer(15, 12);
    g.power = 40;
    place(1, 15, 12);
    place(3, 15, 12);
    place(4, 15, 12);
    resolveEncounter(g, con, spk);

    const std::vector<SoundElement>& heard = sounds.elements;
    // Two tones for each of three monsters. The screen kept with the first tone of a pair already
    // shows the value, so it is printed before the sound is queued.
    ASSERT_EQ(heard.size(), 6u);
    const std::vector<std::string> values{" 200 ", " 400 ", " 800 "};
    for (std::size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE("monster " + std::to_string(k + 1) + " eaten");
        expectTone(heard[2 * k], 220, 2);
        expectTone(heard[2 * k + 1], 440, 4);
        EXPECT_EQ(text(sounds.screens[2 * k], 2, 1, 5), values[k]);
    }
}

// The value decides, not the number of monsters off the board: both cases have three gone already,
// but only the step from 800 to 1600 cuts power from 30 to 1.
TEST_F(Encounter, TheFourthMonsterOfAPowerPeriodEndsPowerModeWithTheTick)
{
    struct Case {
        const char* name;
        std::int16_t valueBefore;
        std::int16_t valueAfter;
        std::int16_t powerAfter;
    };
    const std::vector<Case> cases{
        {"fourth of the period", 800, 1600, 1},
        {"a pellet between: worth 200 again", 100, 200, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        placePlayer(5, 12);
        for (int n = 1; n <= 3; ++n)
            place(n, -1, -1);
        place(4, 5, 12);
        g.power = 30;
        g.monsterValue = c.valueBefore;
        resolveEncounter(g, con, spk);
        EXPECT_EQ(g.monsterValue, c.valueAfter);
        EXPECT_EQ(g.score, c.valueAfter);
        EXPECT_EQ(g.power, c.powerAfter);
        // A value of three digits takes five columns with its blanks, " 200 ", and one of four
        // digits takes six, so the shorter one needs another blank to fill the range.
        EXPECT_EQ(text(con.screen(), 2, 1, 6), formatNumber(c.valueAfter) + (c.valueAfter < 1000 ? " " : ""));
    }
}

// The extra life comes when the score goes from below 10000 to 10000 or more: 9800 + 200 earns it,
// while 10000 + 200 doesn't.
TEST_F(Encounter, EatingAcrossTenThousandGivesOneExtraLifeInBlackOnWhite)
{
    struct Case {
        double score;
        std::int16_t lives;
        std::string livesField;
    };
    const std::vector<Case> cases{
        {9900, 4, "04"},  // 9900 + 200 crosses 10000
        {9800, 4, "04"},  // reaching exactly 10000 counts
        {9700, 3, "xx"},  // 9900: not yet
        {10000, 3, "xx"}, // already past: never again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("score " + std::to_string(c.score));
        SetUp();
        // Set again for each case, because eating a monster leaves black on white in force. The
        // "xx" printed next survives only if the lives field isn't redrawn.
        con.setColour(15, 0);
        con.moveCursor(2, 79);
        con.printText("xx");
        placePlayer(5, 12);
        place(2, 5, 12);
        g.power = 20;
        g.score = c.score;
        resolveEncounter(g, con, spk);
        EXPECT_EQ(g.score, c.score + 200);
        EXPECT_EQ(g.lives, c.lives);
        EXPECT_EQ(text(con.screen(), 2, 79, 80), c.livesField);
        // A redrawn field takes the colours of the value notice, black on white; an untouched one
        // keeps the white on black of the "xx".
        EXPECT_TRUE(allAttrs(con.screen(), 2, 79, 80, c.lives == 4 ? attr(0, 7) : attr(15, 0)));
    }
}
