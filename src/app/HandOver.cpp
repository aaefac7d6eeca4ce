// The end of a run in the terminal or the window: a recorded run posted to
// the score server, then the menu program started in place of this one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Entries.h"
#include "app/Outputs.h"

namespace tallybot {

namespace {

// Whether a regular file of that name is there to start: the program as
// named when the name holds a slash, else in a directory of the PATH (that
// execvp's own, /bin:/usr/bin, when it is not set).  A directory that cannot
// be searched holds nothing found.
bool programIsThere(const std::string& program)
{
    const auto regularFile = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    if (program.find('/') != std::string::npos)
        return regularFile(program);
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    for (std::size_t start = 0;;) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon - start);
        if (regularFile((dir.empty() ? "." : dir) + "/" + program))
            return true;
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

// The program started in place of this one; else the status to end with
// (see endOrHandOver).
int startMenuProgram(const std::string& program, int status)
{
    std::fflush(nullptr);
    restoreWriteSignals();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execvp(argv[0], argv);
    const int error = errno;
    // No such program here (execvp says EACCES also where a directory of
    // the PATH cannot be searched): the game has simply ended.
    if (error == ENOENT || (error == EACCES && !programIsThere(program)))
        return status;
    std::fprintf(stderr, "tallybot: cannot start %s: %s\n", program.c_str(), std::strerror(error));
    // One that is there but may not be run leaves the game's own end as
    // it was.
    return error == EACCES ? status : 1;
}

} // namespace

int submitRecording(const Options& options, int status)
{
    if (options.submitUrl.empty() || options.recordPath.empty() || status != 0)
        return status;
    return submitReplay(options.submitUrl, options.recordPath, options.json);
}

int endOrHandOver(const ProgramExit& exit, const Options& options)
{
    // Before the menu program takes the process over, or the replay would
    // never be sent.
    const int status = submitRecording(options, exit.status);
    if (exit.handOverTo.empty())
        return status;
    return startMenuProgram(exit.handOverTo, status);
}

} // namespace tallybot
