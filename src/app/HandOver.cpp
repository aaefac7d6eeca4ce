// The end of a run in the terminal or the window: a recorded run posted to
// the score server, then the menu program started in place of this one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/Entries.h"
#include "app/Outputs.h"

namespace tallybot {

int submitRecording(const Options& options, int status)
{
    if (options.submitUrl.empty() || options.recordPath.empty() || status != 0)
        return status;
    return submitReplay(options.submitUrl, options.recordPath);
}

int endOrHandOver(const ProgramExit& exit, const Options& options)
{
    // Before the menu program takes the process over, or the replay would
    // never be sent.
    const int status = submitRecording(options, exit.status);
    if (exit.handOverTo.empty())
        return status;
    std::fflush(nullptr);
    restoreWriteSignals();
    char* const argv[] = {const_cast<char*>(exit.handOverTo.c_str()), nullptr};
    ::execvp(argv[0], argv);
    if (errno == ENOENT)
        return status; // no such program here: the game has simply ended
    std::fprintf(stderr, "tallybot: cannot start %s: %s\n", exit.handOverTo.c_str(), std::strerror(errno));
    return 1;
}

} // namespace tallybot
