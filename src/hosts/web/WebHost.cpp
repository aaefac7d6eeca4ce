#include "hosts/web/WebHost.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "hosts/web/PageBridge.h"
#include "pc/Cp437.h"
#include "pc/Dumps.h"
#include "pc/Keys.h"

namespace tallybot {

WebHost::WebHost(DisplayKind display, double clockRate)
    : display_(display), start_(emscripten_get_now()), clock_(clockRate > 0 ? clockRate : 1.0)
{
    page::setMonochrome(display == DisplayKind::Monochrome);
    setHidden(page::hidden()); // a page opened behind another waits to be shown
}

double WebHost::realNow() const { return (emscripten_get_now() - start_) / 1000.0; }

double WebHost::now() { return clock_.gameAt(realNow()); }

void WebHost::sleepUntil(double t) { wait(t, false); }

void WebHost::waitForKey() { wait(std::nullopt, true); }

bool WebHost::readKey(std::string& key) { return keys_ && keys_->take(key); }

bool WebHost::pressKey(char32_t character, std::uint8_t scanCode)
{
    if (!keys_)
        return false; // no PC yet to take it
    if (scanCode != 0)
        return keys_->put(extendedKey(scanCode));
    // ASCII, and the control characters of Enter, Tab, Backspace and Esc,
    // are their own codes; the rest is CP437's where it has the character.
    if (character < 128)
        return keys_->put(characterKey(static_cast<std::uint8_t>(character)));
    const std::optional<std::uint8_t> code = unicodeToCp437(character);
    return code && keys_->put(characterKey(*code));
}

void WebHost::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    if (hidden)
        clock_.stop(realNow());
    else
        clock_.start(realNow());
    hidden_ = hidden;
}

void WebHost::wait(std::optional<double> until, bool forKey)
{
    for (;;) {
        if (forKey && keys_ && !keys_->empty())
            return;
        const double real = realNow();
        if (until && clock_.gameAt(real) >= *until)
            return;
        present();
        page::syncStorage();

        // -1: no deadline, only a key (or the page being shown) ends the
        // wait.  While the page is hidden the clock stands still, so no
        // deadline comes nearer.
        int ms = -1;
        if (until && !hidden_)
            ms = static_cast<int>(std::clamp(std::ceil((clock_.realAt(*until) - real) * 1000.0), 0.0, 3600000.0));
        page::wait(ms, forKey);
    }
}

void WebHost::present()
{
    if (screen_ != nullptr)
        pageScreen_.present(*screen_, cursorVisible_);
}

void WebHost::play(const SoundElement& element)
{
    if (clock_.rate() == 1.0)
        audio_.play(element);
}

void WebHost::keepLastScreen()
{
    if (screen_ != nullptr && screen_ != &lastScreen_) {
        lastScreen_ = *screen_;
        screen_ = &lastScreen_;
    }
}

void WebHost::runProgram(const std::string& name)
{
    // There is no other program to start in a page: the game ends here and
    // the page offers to play again.
    keepLastScreen();
    present();
    page::syncStorage();
    throw ProgramExit{0, name};
}

void WebHost::noteGameOver(double, int) { page::gameOver(); }

void WebHost::finish(const ProgramExit& exit)
{
    keepLastScreen();
    cursorVisible_ = false;
    present();
    page::syncStorage();
    page::ended(exit.status, exit.handOverTo, exitNote_);
}

std::string WebHost::screenText() const { return tallybot::screenText(screen_); }

std::string WebHost::attrsText() const { return tallybot::attrsText(screen_); }

std::string WebHost::paletteText() const { return tallybot::paletteText(screen_); }

} // namespace tallybot
