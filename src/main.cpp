// tallybot: the command line picks the entry of a host.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Entries.h"
#include "app/Options.h"

using namespace tallybot;

// The page's build plays on the page; every other build (also the one for
// node, TALLYBOT_NODE) takes the command line as the native program does.
#if defined(__EMSCRIPTEN__) && !defined(TALLYBOT_NODE)
#define TALLYBOT_ON_PAGE 1
#endif

#ifndef TALLYBOT_ON_PAGE
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor that is closed when the program starts would be
// taken by the first file it opens (a replay being recorded, say), and what
// goes to standard output or error would land there: each closed one is
// given /dev/null first.
void openClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, since those below it are open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
            ::close(null);
    }
}

} // namespace
#endif

int main(int argc, char** argv)
{
#ifndef TALLYBOT_ON_PAGE
    openClosedStandardDescriptors();
#endif
    const char* scoreFile = std::getenv(ScoreFileVariable);
    const OptionsParse parsed =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), scoreFile ? scoreFile : "");
#ifdef TALLYBOT_ON_PAGE
    return playOnPage(parsed);
#else
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tallybot: %s\nTry 'tallybot --help' for more information.\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help)
        return printAll(usageText(), "tallybot");
    if (options.version)
        return printAll(VersionText, "tallybot");
    if (options.verifyPath)
        return verifyReplay(options);
#ifdef TALLYBOT_NODE
    if (options.headlessScript)
        return playHeadless(options);
    return playWithoutTerminal(options);
#else
    if (!options.submitPath.empty())
        return submitReplay(options.submitUrl, options.submitPath, options.json);
    // The terminal and the window post a recorded run themselves, before
    // they hand over to the menu program.
    if (options.headlessScript)
        return submitRecording(options, playHeadless(options));
    return options.window ? playInWindow(options) : playInTerminal(options);
#endif
#endif
}
