// The entry of the build for node when neither --headless nor --verify is
// given: that build has no terminal to play in.
#include "app/Entries.h"

#include <cstdio>

namespace tallybot {

int playWithoutTerminal(const Options&)
{
    std::fprintf(stderr, "tallybot: this build plays headless (--headless SCRIPT) and verifies replays "
                         "(--verify FILE) only: it has no terminal\n");
    return 1;
}

} // namespace tallybot
