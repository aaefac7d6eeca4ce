#pragma once
// A scripted game that enters a score into the all-time table, and a table
// of earlier entries below it: for the tests of several runs of the game
// saving to one score file.
#include <string>

#include "game/scores/ScoreTable.h"

namespace tallybot::testing {

// With --seed 11, three lives' routes that end the game with 130 points,
// so that the name is asked; the name, then Q, which saves again and quits.
inline std::string gameEndingWithName(const std::string& name)
{
    const struct {
        const char* moves; // L R U D, one per tick
        double pause;      // after the last move: the death
    } lives[] = {
        {"LRRLRLLLLLUUULDDDLLLLRRRRRUUUUUUR", 4.95},
        {"LLLLLUUUUUUUUURRRR", 4.80},
        {"LLLLLLUUUUUUUURRRR", 4.95},
    };
    std::string s = "key enter\nwait 3.9\n";
    for (const auto& life : lives) {
        const std::string moves = life.moves;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const char c = moves[i];
            s += std::string("key ") + (c == 'L' ? "left" : c == 'R' ? "right" : c == 'U' ? "up" : "down") + "\n";
            s += i + 1 < moves.size() ? "wait 0.15\n" : "wait " + std::to_string(life.pause) + "\n";
        }
    }
    return s + "wait 1.05\ntype " + name + "\nkey enter\nwait 0.3\nkey q\nwait 3\n";
}

constexpr double GameScore = 130;

// Ten entries below the game's score, from an earlier day.
inline ScoreTable earlierTable()
{
    ScoreTable t;
    for (int i = 0; i < 10; ++i)
        t.entries[static_cast<std::size_t>(i)] = {100.0 - 10 * i, "earlier " + std::to_string(i + 1),
                                                  "12-31-1999  23:59:" + std::to_string(50 + i)};
    return t;
}

} // namespace tallybot::testing
