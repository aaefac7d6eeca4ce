#pragma once
// Checks of what must hold between ticks; a build with TALLYBOT_CHECKS (the
// dev and asan presets, which run the tests) runs them after every tick.
#include <string>

#include "game/GameState.h"

namespace tallybot {

class InvariantChecker {
public:
    // The first rule the state breaks, or empty.  One checker lives for one
    // game, so it also sees the score never fall.
    std::string check(const GameState& g);

private:
    double lastScore_ = 0;
};

} // namespace tallybot
