#include "game/monsters/Movement.h"

#include "game/monsters/Appearance.h"
#include "game/monsters/Rules.h"

namespace tallybot {

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Picks the monster for this step; never the one picked by the step before.
int chooseMonster(GameState& g, Console& con)
{
    int m = monsterForDraw(con.random());
    while (m == g.lastMonster)
        m = monsterForDraw(con.random());
    g.lastMonster = static_cast<std::int16_t>(m);
    return m;
}

struct Step {
    int dx = 0;
    int dy = 0;
    bool forced = false;
};

// Up out of the pen, or along one axis towards the player (away from the
// player in power mode).  (0, 0) when the monster stands on the player's cell.
Step preferredStep(const GameState& g, Console& con, const Monster& m)
{
    const int code = g.board.at(m.x, m.y);
    if (code == CellCode::PenGate || code == CellCode::PenInterior)
        return {0, -1, true};
    Step s;
    const int towardsX = sign(g.playerX - m.x);
    const int towardsY = sign(g.playerY - m.y);
    if (con.random() < 0.5) {
        s.dx = towardsX;
        if (s.dx == 0)
            s.dy = towardsY;
    } else {
        s.dy = towardsY;
        if (s.dy == 0)
            s.dx = towardsX;
    }
    if (g.power > 0) {
        s.dx = -s.dx;
        s.dy = -s.dy;
    }
    return s;
}

// Tries the preferred step (a, b), then (b, a), (-b, -a) and (-a, -b).  A
// step onto a tunnel mouth becomes the jump to the other end of the tunnel.
// False when every attempt is closed.
bool searchStep(const GameState& g, const Monster& m, const Step& preferred, int& dx, int& dy)
{
    const int a = preferred.dx;
    const int b = preferred.dy;
    const int attempts[4][2] = {{a, b}, {b, a}, {-b, -a}, {-a, -b}};
    for (const auto& attempt : attempts) {
        int tx = attempt[0];
        int ty = attempt[1];
        bool forced = preferred.forced;
        const int cx = m.x + tx;
        const int cy = m.y + ty;
        if (!onGrid(cx, cy))
            continue;
        const int code = g.board.at(cx, cy);
        if (code == CellCode::TunnelMouth) {
            tx = m.x == 1 ? 18 : -18;
            ty = 0;
            forced = true;
        }
        // A monster stands only on the drawn board: the maze keeps every one
        // inside it, the check keeps odd boards from sending one onto the
        // frame or off the grid.
        if ((code >= 0 || forced) && onDrawnBoard(m.x + tx, m.y + ty)) {
            dx = tx;
            dy = ty;
            return true;
        }
    }
    return false;
}

} // namespace

void moveMonsters(GameState& g, Console& con)
{
    const float s = g.power > 0 ? g.speed * 0.6666667f : g.speed;
    const int whole = s >= 1.0f ? static_cast<int>(s) : 0;
    for (int i = 0; i < whole; ++i)
        moveOneMonster(g, con);
    const float fraction = s - static_cast<float>(whole);
    if (con.random() < static_cast<double>(fraction))
        moveOneMonster(g, con);
}

void moveOneMonster(GameState& g, Console& con)
{
    const int n = chooseMonster(g, con);
    Monster& m = g.monsters[n];
    if (m.x < 0 || !onDrawnBoard(m.x, m.y))
        return; // eaten: off the board until power mode ends
    if (g.board.at(m.x, m.y) == CellCode::PenInterior && g.ticks <= n * n * n)
        return; // still held at home

    const Step preferred = preferredStep(g, con, m);
    int dx = 0;
    int dy = 0;
    if (!searchStep(g, m, preferred, dx, dy))
        return; // boxed in on every side: stays where it is

    const int oldX = m.x;
    const int oldY = m.y;
    drawVacatedCell(g, con, oldX, oldY);
    leaveCell(g, n);

    m.x = static_cast<std::int16_t>(oldX + dx);
    m.y = static_cast<std::int16_t>(oldY + dy);
    g.occupancy.at(m.x, m.y) = static_cast<std::int16_t>(n);
    drawMonster(g, con, n);
}

} // namespace tallybot
