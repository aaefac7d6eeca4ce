// The verification entry: plays a replay on a bare virtual clock as fast as
// it runs and prints one line for each game that ends as the replay says.
// Status 0 when the whole replay plays out, 3 where the run parts from it
// (said on standard error), 2 for a file that is not a replay this program
// reads.
#include "app/Entries.h"

#include <cstdio>
#include <string>

#include "app/Machine.h"
#include "app/ReplaySession.h"

namespace tallybot {

int verifyReplay(const Options& options)
{
    ReplaySession replay(options);
    if (!replay.error().empty()) {
        std::fprintf(stderr, "%s\n", replay.error().c_str());
        return replay.errorStatus();
    }
    BareHost clock;
    MachineSetup setup = machineSetup(options, /*hostHasAudio*/ false);
    Host& played = replay.wrap(clock, setup);
    replay.replayHost()->onGame([](int game, double score, int level) {
        std::printf("game %d: score %s, level %d\n", game, scoreText(score).c_str(), level);
        std::fflush(stdout);
    });
    ProgramExit exit;
    std::string trouble;
    {
        Machine machine(played, setup);
        exit = machine.run();
        trouble = machine.recordingTrouble();
    }
    trouble += replay.finish(exit);
    std::fputs(trouble.c_str(), stderr);
    return exit.status;
}

} // namespace tallybot
