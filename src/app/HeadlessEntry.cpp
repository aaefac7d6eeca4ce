// The headless entry: the script from a file (checked whole before anything
// runs) or from standard input (checked line by line as it arrives), the
// seed 1 unless one is given, a palette display unless another is asked for.
#include "app/Entries.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/Machine.h"
#include "platform/Printable.h"
#include "platform/headless/HeadlessHost.h"

namespace tallybot {

int playHeadless(const Options& options)
{
    const std::string& path = *options.headlessScript;
    std::ifstream file;
    std::istream* script = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "tallybot: cannot open script '%s'\n", printable(path).c_str());
            return 2;
        }
        script = &file;
    }
    ProgramExit exit;
    std::string trouble;
    {
        HeadlessHost host(*script, stdout, options.display.value_or(DisplayKind::Palette));
        if (path != "-") {
            if (const auto error = host.preload()) {
                std::fprintf(stderr, "%s\n", error->c_str());
                return 2;
            }
        }
        MachineSetup setup = machineSetup(options, /*hostHasAudio*/ false);
        if (!setup.seed)
            setup.seed = 1;
        setup.listeners.push_back(&host); // the "sounds" dump
        Machine machine(host, setup);
        exit = machine.run();
        trouble = machine.recordingTrouble();
    } // the host prints its exit note as it goes
    std::fputs(trouble.c_str(), stderr);
    return exit.status;
}

} // namespace tallybot
