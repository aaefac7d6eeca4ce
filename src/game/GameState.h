#pragma once
// Every variable of the running program, in one record that runGame owns
// and hands by reference to every routine of the game.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/board/Board.h"
#include "game/scores/ScoreTable.h"

namespace tallybot {

// monsterColours outside power mode: the background digits of monsters 1 to 4.
constexpr std::string_view NormalMonsterColours = "4536";

struct Monster {
    std::int16_t x = 0; // -1 while eaten
    std::int16_t y = 0;
    std::int16_t homeX = 0;
    std::int16_t homeY = 0;
};

struct GameState {
    std::int16_t playerX = 0, playerY = 0;
    std::int16_t prevX = 0, prevY = 0;
    std::int16_t axis = 0;    // 0 across ("-"), 1 down ("!")
    std::int16_t stepDir = 0; // -1, 0 or +1 along axis
    std::int16_t power = 0;   // ticks of power mode left; never negative
    std::int16_t lives = 0;
    double score = 0;
    std::int16_t level = 0;
    std::int16_t dotsLeft = 0;
    std::int16_t monsterValue = 0;
    float speed = 0; // monster steps per tick
    std::int16_t ticks = 0;
    std::int16_t blink = 0; // 0 or 16, added to the monsters' foreground
    std::string monsterColours; // background digit of monsters 1 to 4
    std::int16_t noticeState = 0; // 0 not yet shown, 1 shown, 2 erased
    bool bonusPosted = false;
    double levelStartTime = 0;
    bool fullPower = false;
    bool newGameRequested = false;
    std::int16_t lastMonster = 0;
    bool monochrome = false;
    bool paletteCapable = false;
    Board board{};
    OccupancyGrid occupancy{};
    std::array<Monster, 5> monsters{}; // indexed by monster number 1 to 4
    ScoreTable allTime{};
    ScoreTable thisRun{};
    std::string playerName;

    // Where the all-time table is kept; set once from the command line.
    std::string scoreFilePath = "TALLYBOT.SCO";
    // The folder that holds it, made before a save where it is missing
    // (the player's data directory); empty when none is to be made.
    std::string scoreFileFolder;

    // Score file bookkeeping across saves.  scoreSaveError says why the
    // last save failed, empty when it worked.
    std::string scoreSaveError;
    // The all-time table as the file held it when this run last read or
    // wrote it: what allTime holds beyond it, this run has entered since,
    // and a save enters just that into the file as the file then is.
    ScoreTable scoreFileTable{};
    // What standard error says of the file at the end when no save failed
    // (where a backup was kept, or why the file is not used), or empty.
    std::string scoreFileNote;
    // The other form (what LoadedScores::problem said of it) of a file this
    // run has kept a backup of, where nothing of it was lost in reading:
    // found in that form again, it is replaced without another backup.
    std::string scoreFileKeptForm;
};

} // namespace tallybot
