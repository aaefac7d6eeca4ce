// Seeded runs of the whole program with random keys: game after game through
// game over, the name entry, the menus and new games, 80000 s of play in all.
// The play is cut into runs short enough to go side by side; each starts with
// a full all-time table, so that every score it makes meets a full table.
// The test build checks the game's invariants after every tick and aborts on
// a broken one.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "game/scores/ScoreStore.h"
#include "support/HeadlessRun.h"

using namespace tallybot::testing;

namespace {

// Random play: mostly moves, now and then a refused key, a space, letters for
// a name, Enter, Backspace, H for the listing and P for the next game; never Q.
std::string randomPlay(unsigned seed, double seconds)
{
    static const char* const keys[] = {"up",    "down", "left", "right", "up",    "down", "left",  "right",
                                       "2",     "4",    "6",    "8",     "5",     "space", "x",    "enter",
                                       "enter", "p",    "P",    "h",     "backspace", "a", "ext:59", "byte:27"};
    std::mt19937 rng(seed);
    std::ostringstream s;
    s << "key enter\n";
    std::uniform_real_distribution<double> gap(0.05, 0.6);
    for (double t = 0; t < seconds;) {
        const double step = gap(rng);
        t += step;
        s << "wait " << step << "\nkey " << keys[rng() % std::size(keys)] << "\n";
    }
    return s.str();
}

int countGames(const std::string& soundLog)
{
    // Every game opens with the intro tune, whose last note is the only
    // eighth-note C of octave 3 that the game plays.
    int games = 0;
    std::istringstream in(soundLog);
    for (std::string start, hz, on, off; in >> start >> hz >> on >> off;)
        games += hz == "261.6" && on == "0.1875";
    return games;
}

void expectWellFormedScoreFile(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto end = bytes.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF at byte " << pos;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 30u);
    for (int place = 0; place < 10; ++place) {
        const std::string& score = lines[place * 3];
        const std::string& stamp = lines[place * 3 + 2];
        EXPECT_EQ(score.front(), ' ') << score;
        EXPECT_EQ(score.back(), ' ') << score;
        EXPECT_EQ(score.find_first_not_of(" 0123456789"), std::string::npos) << score;
        EXPECT_TRUE(stamp.empty() || stamp.size() == 20) << stamp;
        EXPECT_EQ(lines[place * 3 + 1].find('\n'), std::string::npos);
    }
}

// Ten low scores from an earlier run.
tallybot::ScoreTable fullTable()
{
    tallybot::ScoreTable t;
    for (int i = 0; i < 10; ++i)
        t.entries[static_cast<std::size_t>(i)] = {static_cast<double>(100 - 10 * i), "earlier " + std::to_string(i + 1),
                                                  "12-31-1999  23:59:" + std::to_string(50 + i)};
    return t;
}

// Long enough for ten games or more.
constexpr double SecondsPerRun = 2000;

class Soak : public ::testing::TestWithParam<unsigned> {};

} // namespace

TEST_P(Soak, GamesEndAndStartAgainWithoutABrokenRule)
{
    const unsigned seed = GetParam();
    const ScratchDir dir;
    std::ofstream(dir / "TALLYBOT.SCO", std::ios::binary) << tallybot::scoreFileText(fullTable());
    const HeadlessResult r = runHeadless(randomPlay(seed, SecondsPerRun),
                                         "--seed " + std::to_string(seed) + " --sound-log sounds.log", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Game after game, as many as this run's table has places or more.
    EXPECT_GE(countGames(readWhole(dir / "sounds.log")), 10);
    const std::string scores = readWhole(dir / "TALLYBOT.SCO");
    expectWellFormedScoreFile(scores);
    EXPECT_NE(scores, tallybot::scoreFileText(fullTable())) << "no game made the table";
}

// 40 runs of 2000 s: 80000 s of play.
INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::Range(1u, 41u));
