#include "app/EntryRun.h"

#include <cstdio>
#include <exception>

#include "app/Outputs.h"

namespace tallybot {

PlayedRun playMachine(Host& host, ReplaySession& replay, MachineSetup setup, double realClockRate,
                      const std::function<void(Machine&)>& beforeRun)
{
    PlayedRun run;
    try {
        Host& played = replay.wrap(host, setup, realClockRate);
        Machine machine(played, setup);
        if (beforeRun)
            beforeRun(machine);
        run.exit = machine.run();
        run.trouble = machine.recordingTrouble();
    } catch (const ProgramExit& e) {
        run.exit = e;
    }
    return run;
}

std::string speedText(double speed)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%gx", speed);
    return buffer;
}

PlayedRun refuseRun(const std::string& line, int status)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    PlayedRun run;
    run.refused = status;
    return run;
}

int runEntry(const Options& options, const EntrySteps& steps)
{
    if (!steps.clash.empty()) {
        std::fprintf(stderr, "%s\n", steps.clash.c_str());
        return 1;
    }
    // A write to a pipe whose reader has gone, or past a file size limit,
    // fails and is said when the run is over.
    treatWriteSignalsAsErrors();
    // The replay to show, or the file to record to, before the host is
    // made: an open that waits (a FIFO nobody reads) can still be ended by
    // Ctrl-C with the terminal as it was.
    ReplaySession replay(options, steps.shownPastACut);
    if (!replay.error().empty()) {
        std::fprintf(stderr, "%s\n", replay.error().c_str());
        return replay.errorStatus();
    }
    PlayedRun run;
    try {
        run = steps.play(replay);
    } catch (const std::exception& e) {
        // The host is gone by now, so the message lands on the user's screen.
        std::fprintf(stderr, "tallybot: %s\n", e.what());
        return 1;
    }
    if (run.refused)
        return *run.refused;
    // The terminal is the user's again: what went wrong with a recording,
    // and where a replay parted from the run.
    run.trouble += replay.finish(run.exit);
    if (steps.finish)
        steps.finish(run.exit, run.trouble);
    std::fputs(run.trouble.c_str(), stderr);
    return steps.end ? steps.end(run.exit) : run.exit.status;
}

} // namespace tallybot
