// The verification entry: plays a replay on a bare virtual clock as fast as
// it runs (see Verification.h) and prints one line for each game that ends
// as the replay says, with the name typed at its entry.  Status 0 when the
// whole replay plays out, 3 where the run parts from it (said on standard
// error), 2 for a file that is not a replay this program reads.
#include "app/Entries.h"

#include <cstdio>
#include <string>

#include "app/Machine.h"
#include "app/Verification.h"

namespace tallybot {

int verifyReplay(const Options& options)
{
    const std::string& name = *options.verifyPath;
    ReplayFileSource source(name);
    if (!source.error().empty()) {
        std::fprintf(stderr, "%s\n", source.error().c_str());
        return 2;
    }
    // The sound goes only where the command line asks: no device.
    const MachineSetup outputs = machineSetup(options, /*hostHasAudio*/ false);
    // A file is checked whole before it is played; a pipe, which can be read
    // only once, as it plays, so that it is never held whole either.
    const Verification verified =
        source.rereadable() ? verifyReplayFrom([&] { return source.reader(); }, name, {}, outputs)
                            : verifyReplayOnce(*source.reader(), name, {}, outputs);
    // Which version made a replay of another, before what it came to; a run
    // that parted from it names both versions in its message already.
    if (const std::string note = otherVersionNote(name, verified); !note.empty() && verified.status != 3)
        std::fprintf(stderr, "%s\n", note.c_str());
    for (const VerifiedGame& game : verified.games)
        std::printf("%s\n", verifiedGameLine(game).c_str());
    std::fflush(stdout);
    if (!verified.message.empty())
        std::fprintf(stderr, "%s\n", verified.message.c_str());
    return verified.status;
}

} // namespace tallybot
