// tallybot on a web page: the page passes its options as arguments (from its
// address), the game plays on the page host, and the page's script can read
// the screen through tallybot_screen_text and tallybot_attrs_text.
#include <emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Run.h"
#include "platform/terminal/Capabilities.h"
#include "platform/web/PageBridge.h"
#include "platform/web/WebHost.h"

using namespace tallybot;

namespace {

// The host outlives the game, so that the page can still read its last screen.
std::unique_ptr<WebHost> theHost;
std::string dumpText;

std::string blankDump(const std::string& line)
{
    std::string out;
    for (int row = 0; row < TextScreen::Rows; ++row)
        out += line + "\n";
    return out;
}

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* tallybot_screen_text()
{
    dumpText = theHost ? theHost->screenText() : blankDump(std::string(TextScreen::Columns, ' '));
    return dumpText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* tallybot_attrs_text()
{
    std::string blank;
    for (int column = 0; column < TextScreen::Columns; ++column)
        blank += "07";
    dumpText = theHost ? theHost->attrsText() : blankDump(blank);
    return dumpText.c_str();
}

// The page's audio has started: blocks of blockSamples at sampleRate.
EMSCRIPTEN_KEEPALIVE void tallybot_audio_start(int sampleRate, int blockSamples)
{
    if (theHost)
        theHost->audio().start(sampleRate, blockSamples);
}

// The next n samples for the page's audio, in the program's memory.
EMSCRIPTEN_KEEPALIVE const float* tallybot_audio_fill(int n)
{
    static std::vector<float> block;
    block.assign(static_cast<std::size_t>(n > 0 ? n : 0), 0.0f);
    if (theHost)
        theHost->audio().fill(block.data(), block.size());
    return block.data();
}

} // extern "C"

int main(int argc, char** argv)
{
    const OptionsParse parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        page::fail(parsed.error);
        return 2;
    }
    Options options = parsed.options;
    if (options.headlessScript || !options.wavPath.empty() || !options.soundLogPath.empty()) {
        page::fail("the page plays in the browser only: no headless runs, WAV or sound log files");
        return 2;
    }
    // The score file lives in the current directory, which mirrors the
    // browser's storage.
    page::loadStorage();

    // A page shows 24-bit colour: a palette display unless the address asks
    // for another.
    const DisplaySetup setup = chooseDisplay(ColourDepth::TrueColour, false, options.display);
    theHost = std::make_unique<WebHost>(setup, page::clockRate());
    const ProgramExit exit = runOnHost(*theHost, options, false, options.noSound ? nullptr : theHost.get());
    theHost->finish(exit);
    return exit.status;
}
