/*
 * Prints a hint to use headless mode on standard error and returns 1.
 */
#include "platform/terminal/TerminalMain.h"

#include <cstdio>

namespace tallybot {

int runInTerminal(const Options&)
{
    std::fprintf(stderr, "tallybot: the terminal host is not built yet; use --headless SCRIPT\n");
    return 1;
}

} // namespace tallybot
