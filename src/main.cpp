// tallybot: the command line picks the entry of a host.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Entries.h"
#include "app/Options.h"

using namespace tallybot;

int main(int argc, char** argv)
{
    const OptionsParse parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
#ifdef __EMSCRIPTEN__
    return playOnPage(parsed);
#else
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
        return playHeadless(options);
    return playInTerminal(options);
#endif
}
