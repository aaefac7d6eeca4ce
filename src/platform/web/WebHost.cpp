/*
 * Both kinds of wait share one loop, which takes input, checks whether it is done, draws, syncs
 * the files and then suspends until the next thing is due. Callers deal in game time, while
 * blinking, key decoding and page timers run in real seconds; clockRate_ converts between the two.
 * At the end the screen is copied into the host, so that it can still be drawn and read once the
 * game is gone.
 */
#include "platform/web/WebHost.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include "platform/Dumps.h"
#include "platform/Seed.h"
#include "platform/web/PageBridge.h"

namespace tallybot {

WebHost::WebHost(const DisplaySetup& setup, double clockRate)
    : setup_(setup), clockRate_(clockRate > 0 ? clockRate : 1.0), start_(emscripten_get_now()),
      renderer_(setup.depth, TextScreen::Rows)
{
}

double WebHost::realNow() const { return (emscripten_get_now() - start_) / 1000.0; }

// At a rate of 10, two real seconds are 20 seconds of game time.
double WebHost::now() { return realNow() * clockRate_; }

std::tm WebHost::localTime()
{
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

std::uint32_t WebHost::clockSeed()
{
    std::random_device entropy; // the browser's crypto.getRandomValues
    const auto wall = static_cast<std::uint64_t>(std::time(nullptr));
    const auto steady = static_cast<std::uint64_t>(emscripten_get_now() * 1000.0);
    return seedFrom(wall, steady, static_cast<std::uint64_t>(entropy()) << 32);
}

void WebHost::sleepUntil(double t) { wait(t, false); }

void WebHost::waitForKey() { wait(std::nullopt, true); }

bool WebHost::readKey(std::string& key)
{
    readInput();
    return keys_.take(key);
}

void WebHost::wait(std::optional<double> until, bool forKey)
{
    for (;;) {
        readInput();
        if (forKey && !keys_.empty())
            return;
        const double real = realNow();
        // A deadline already past returns here without drawing, syncing or yielding to the
        // browser.
        if (until && real * clockRate_ >= *until)
            return;
        present(real);
        page::syncStorage();

        // Everything below is in real seconds.
        double wake = until ? *until / clockRate_ : std::numeric_limits<double>::infinity();
        if (renderer_.blinking())
            wake = std::min(wake, nextBlinkChange(real));
        // An unfinished key sequence has to be settled at its deadline even if no more bytes come.
        if (decoder_.pending())
            wake = std::min(wake, decoder_.deadline());
        // -1: no deadline, only a key ends the wait.
        int ms = -1;
        // Rounding up avoids waking just short of the deadline and looping again: 12.3 ms left
        // becomes 13. Times already past give 0, and a wait over an hour is split, since the loop
        // works out the rest afresh.
        if (wake != std::numeric_limits<double>::infinity())
            ms = static_cast<int>(std::clamp(std::ceil((wake - real) * 1000.0), 0.0, 3600000.0));
        // Keys wake a wait for a key, and one whose decoder waits for more bytes.
        page::wait(ms, forKey || decoder_.pending());
    }
}

void WebHost::readInput()
{
    std::vector<std::string> decoded;
    for (;;) {
        // Input comes in limited pieces, so it is drained before the decoder is asked whether a
        // sequence has timed out; otherwise a sequence whose tail is still queued could be cut
        // short.
        const std::string bytes = page::takeInput();
        if (bytes.empty())
            break;
        decoder_.feed(bytes, realNow(), decoded);
    }
    if (decoder_.pending())
        decoder_.expire(realNow(), decoded);
    for (const std::string& k : decoded)
        keys_.put(k); // a key that finds the buffer full is lost
}

void WebHost::present(double realTime)
{
    if (screen_ == nullptr)
        return;
    const bool blinkOn = blinkShown(realTime);
    const std::string frame = renderer_.render(*screen_, blinkOn, cursorVisible_);
    if (!frame.empty())
        page::write(frame);
}

void WebHost::play(const SoundElement& element)
{
    if (clockRate_ == 1.0)
        audio_.play(element);
}

// Has to run before the exception in runProgram unwinds the stack, which may destroy the game's
// screen. A second call, as from finish, sees that screen_ already points to the copy and changes
// nothing.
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
    present(realNow());
    page::syncStorage();
    throw ProgramExit{0, name};
}

// The cursor is hidden before the last drawing, and the files are synced before the page hears of
// the end, so the scores are stored by the time it reacts.
void WebHost::finish(const ProgramExit& exit)
{
    keepLastScreen();
    cursorVisible_ = false;
    present(realNow());
    page::syncStorage();
    page::ended(exit.status, exit.handOverTo, exitNote_);
}

std::string WebHost::screenText() const { return tallybot::screenText(screen_); }

std::string WebHost::attrsText() const { return tallybot::attrsText(screen_); }

} // namespace tallybot
