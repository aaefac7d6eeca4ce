#pragma once
// The steps every entry that plays a run takes around its own host: the
// outputs checked against each other, a failed write said rather than
// fatal, the replay session opened before the host is made, the machine
// played on the host as the session wraps it, then what is left to say
// once the host is gone, and the way out.
#include <functional>
#include <optional>
#include <string>

#include "app/Machine.h"
#include "app/Options.h"
#include "app/ReplaySession.h"
#include "pc/Host.h"

namespace tallybot {

// What a run on a host came to.
struct PlayedRun {
    ProgramExit exit;
    std::string trouble;        // lines for standard error: what went wrong with a recording
    std::optional<int> refused; // the run never started: its reason is said, this is the status
};

// Plays a machine with setup on host as the replay session wraps it (see
// ReplaySession::wrap for realClockRate).  beforeRun, when given, sees the
// machine once it is made.  A ProgramExit thrown while the machine is made
// or runs is the run's end.
PlayedRun playMachine(Host& host, ReplaySession& replay, MachineSetup setup, double realClockRate = 0,
                      const std::function<void(Machine&)>& beforeRun = {});

// "4x", "0.5x": a replay's speed as a title or a status line says it.
std::string speedText(double speed);

// A refused run: the line for standard error and the status.
PlayedRun refuseRun(const std::string& line, int status);

struct EntrySteps {
    // Why the options' outputs cannot be written as asked (one is another,
    // or the table); empty when they can.
    std::string clash;
    // What a replay shown does past the end of a replay cut short.
    ReplayHost::PastACut shownPastACut = ReplayHost::PastACut::PlayOn;
    // Makes the host and plays the run on it (playMachine), or refuses it.
    std::function<PlayedRun(ReplaySession&)> play;
    // Once the host is gone and the session has said its part: what the
    // entry has to add to the lines for standard error and the status.
    std::function<void(ProgramExit&, std::string& trouble)> finish;
    // The status to end with (a hand-over to the menu program, say); none:
    // the run's own.
    std::function<int(const ProgramExit&)> end;
};

// Runs an entry's steps; the status to end with.  An error that ends the
// host (a std::exception) is said as "tallybot: what", status 1.
int runEntry(const Options& options, const EntrySteps& steps);

} // namespace tallybot
