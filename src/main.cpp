// tallybot: the command line picks a host and plays.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Run.h"
#include "platform/headless/HeadlessHost.h"
#include "platform/terminal/TerminalMain.h"

using namespace tallybot;

namespace {

DisplayKind headlessDisplay(DisplayChoice choice)
{
    switch (choice) {
    case DisplayChoice::Monochrome: return DisplayKind::Monochrome;
    case DisplayChoice::Colour: return DisplayKind::Colour;
    case DisplayChoice::Auto:
    case DisplayChoice::Palette: break;
    }
    return DisplayKind::Palette; // a VGA
}

int runHeadless(const Options& options)
{
    const std::string& path = *options.headlessScript;
    std::ifstream file;
    std::istream* script = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "tallybot: cannot open script '%s'\n", path.c_str());
            return 2;
        }
        script = &file;
    }
    HeadlessHost host(*script, stdout, headlessDisplay(options.display));
    if (path != "-") {
        if (const auto error = host.preload()) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 2;
        }
    }
    Options headlessOptions = options;
    if (!headlessOptions.seed)
        headlessOptions.seed = 1;
    return runOnHost(host, headlessOptions, false, &host).status;
}

} // namespace

int main(int argc, char** argv)
{
    const OptionsParse parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tallybot: %s\nTry 'tallybot --help' for more information.\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", VersionText);
        return 0;
    }
    if (options.headlessScript)
        return runHeadless(options);
    return runInTerminal(options);
}
