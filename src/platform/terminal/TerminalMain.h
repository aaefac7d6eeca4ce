#pragma once
#include "app/Options.h"

namespace tallybot {

// Plays in the terminal on standard input and output; returns the exit status.
int runInTerminal(const Options& options);

} // namespace tallybot
