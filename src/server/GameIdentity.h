#pragma once
// What makes two replays the same game: what decides its play, and nothing
// else.  A game's identity covers the rules of play of this program, the
// seed, and every key read, clock reading and end of a key wait from the
// start of the run to that game's end, each at its place in the run's host
// calls, with the score and level it ended with.  It leaves out what only
// names or shows a game: the program's name line, the display, the start
// date and the dates read, the "keys" line (a key is taken as the key play
// reads it for), the files read and saved, the name typed at a game's
// entry and its keys, and how the lines are written (line ends, "=" lines,
// the forms of a file's bytes).  A game after another covers the games
// before it, their names' keys left out, since they lead to it.
#include <string>
#include <string_view>
#include <vector>

namespace tallybot::server {

// The rules of play this program keeps: a change to the game that makes
// the same keys play otherwise takes a new one, so that its games are new.
inline constexpr const char* RulesOfPlay = "tallybot rules 1";

struct ReplayGame {
    std::string identity; // 64 hexadecimal digits
    double score = 0;
    int level = 0;
};

// The games that end in a replay, in order, as its events say; empty when
// it is no replay this program reads (the verification says why).
std::vector<ReplayGame> gamesOfReplay(std::string_view replay);

} // namespace tallybot::server
