/*
 * Fixed rules that touch neither screen nor sound: a draw becomes a monster number, a left cell's
 * record passes to a monster still there, and the death frames are built once and reused.
 */
#include "game/monsters/Rules.h"

#include "pc/Cp437.h"

namespace tallybot {

// Each test sees only what the earlier ones let through: 0.2 fails the first and gives 3.
int monsterForDraw(double r)
{
    if (r < 0.15)
        return 4;
    if (r < 0.4)
        return 3;
    if (r <= 0.675)
        return 2;
    return 1;
}

// Call this before m.x and m.y change: they name the cell to update, and must be on the grid.
void leaveCell(GameState& g, int n)
{
    const Monster& m = g.monsters[n];
    std::int16_t& recorded = g.occupancy.at(m.x, m.y);
    recorded = 0;
    for (int i = 1; i <= 4; ++i) {
        if (i != n && g.monsters[i].x == m.x && g.monsters[i].y == m.y)
            recorded = static_cast<std::int16_t>(i);
    }
}

const std::string& deathSequence()
{
    // The figure loses its edges, then its middle block turns into ever
    // smaller dots: 46 fixed characters, the sun symbol, five blanks.
    static const std::string sequence = [] {
        static constexpr unsigned char shrinking[46] = {
            219, 219, 219, 219, //
            222, 219, 219, 219, //
            222, 219, 219, 221, //
            32,  219, 219, 32,  //
            32,  222, 219, 32,  //
            32,  32,  219, 32,  //
            32,  32,  254, 32,  //
            32,  32,  249, 32,  //
            32,  32,  250, 32,  //
            32,  32,  43,  32,  //
            32,  32,  42,  32,  //
            32,  32,
        };
        std::string s(reinterpret_cast<const char*>(shrinking), sizeof shrinking);
        // The sun falls at offset 46, inside frame 11; the blanks finish that frame and leave
        // frame 12 empty.
        s += static_cast<char>(glyph::Sun);
        s += std::string(5, ' ');
        return s;
    }();
    return sequence;
}

} // namespace tallybot
