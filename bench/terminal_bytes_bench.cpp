// Bytes the terminal renderer writes over a scripted game on a virtual
// clock, in 24-bit colour, beside what a full repaint at every wait would
// cost.  Prints figures; not a test.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <string>

#include "app/Machine.h"
#include "app/Options.h"
#include "hosts/terminal/Renderer.h"
#include "pc/Files.h"
#include "pc/Host.h"
#include "pc/Keys.h"
#include "pc/TextScreen.h"
#include "platform/BlinkFold.h"

using namespace tallybot;

namespace {

// Host on a virtual clock that no real time moves: only sleepUntil and waitForKey advance it, and
// both first draw the screen through present, which adds up the byte counts. Keys come from a
// queue filled in the constructor, and a wait that reaches past the limit ends the run by throwing
// ProgramExit.
class CountingHost : public Host {
public:
    explicit CountingHost(double seconds) : limit_(seconds)
    {
        std::mt19937 rng(11);
        keys_.push_back({1.0, characterKey(13)}); // past the title
        const std::string moves[] = {extendedKey(ScanCode::Up), extendedKey(ScanCode::Down),
                                     extendedKey(ScanCode::Left), extendedKey(ScanCode::Right)};
        // The fixed seed repeats the same keys on every run; gaps between moves go from 0.2 s to
        // 0.596 s (0.2 + 99 / 250).
        for (double t = 2.0; t < seconds; t += 0.2 + static_cast<double>(rng() % 100) / 250.0) {
            keys_.push_back({t, moves[rng() % 4]});
            // The extra keys end 0.15 s after the move and the next move is at least 0.2 s away,
            // so the queue stays sorted by time, which the checks of its front rely on.
            if (rng() % 40 == 0) { // now and then: a name, Enter and P for the end-of-game screens
                keys_.push_back({t + 0.05, characterKey('a')});
                keys_.push_back({t + 0.1, characterKey(13)});
                keys_.push_back({t + 0.15, characterKey('p')});
            }
        }
    }

    void attach(const TextScreen& screen, KeyboardBuffer&) override { screen_ = &screen; }
    double now() override { return now_; }
    void sleepUntil(double t) override
    {
        present();
        // Tested before the clock moves, so a wait cannot carry now_ past limit_: with a limit of
        // 300, a wait until 300.1 ends the run at the time already reached.
        if (t > limit_)
            throw ProgramExit{0, {}};
        // A deadline already past must not turn the clock back.
        now_ = std::max(now_, t);
    }
    bool readKey(std::string& key) override
    {
        if (keys_.empty() || keys_.front().first > now_)
            return false;
        key = keys_.front().second;
        keys_.pop_front();
        return true;
    }
    void waitForKey() override
    {
        present();
        // With no key left to come the wait could never end, so the run does.
        if (keys_.empty() || keys_.front().first > limit_)
            throw ProgramExit{0, {}};
        now_ = std::max(now_, keys_.front().first);
    }
    void setCursorVisible(bool visible) override { cursor_ = visible; }
    DisplayKind display() override { return DisplayKind::Palette; }
    std::tm localTime() override { return std::tm{}; }
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string&) override {}
    Files& files() override { return files_; }
    [[noreturn]] void runProgram(const std::string& name) override { throw ProgramExit{0, name}; }

    double diffBytes = 0, fullBytes = 0, frames = 0, emptyFrames = 0, maxFrame = 0;
    double seconds() const { return now_; }

private:
    void present()
    {
        // Waits before attach have no screen to draw and count as no frame.
        if (!screen_)
            return;
        const bool blinkOn = blink_.shown(now_, true);
        // diff_ is kept between frames, so it writes what differs from the last one; the renderer
        // below is new each time and has nothing to compare with, so it pays for a full repaint of
        // the same screen and blink phase.
        const std::size_t n = diff_.render(*screen_, blinkOn, cursor_).size();
        ScreenRenderer fresh(ColourDepth::TrueColour, 25);
        fullBytes += static_cast<double>(fresh.render(*screen_, blinkOn, cursor_).size());
        diffBytes += static_cast<double>(n);
        frames += 1;
        if (n == 0)
            emptyFrames += 1;
        maxFrame = std::max(maxFrame, static_cast<double>(n));
    }

    double limit_;
    double now_ = 0;
    bool cursor_ = false;
    const TextScreen* screen_ = nullptr;
    ScreenRenderer diff_{ColourDepth::TrueColour, 25};
    std::deque<std::pair<double, std::string>> keys_;
    BlinkFold blink_;
    MemoryFiles files_;
};

} // namespace

int main()
{
    constexpr double Seconds = 300;
    CountingHost host(Seconds);
    Options options;
    options.seed = 5;
    options.noSound = true;
    options.scoreFile = "/dev/null";
    const auto start = std::chrono::steady_clock::now();
    Machine machine(host, machineSetup(options, /*hostHasAudio*/ false));
    machine.run();
    // This covers the game and both renderers, not the diffing one alone.
    const double cpu = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("scripted game, 24-bit colour, %.0f s of game time, %.0f presents (%.0f unchanged)\n",
                host.seconds(), host.frames, host.emptyFrames);
    std::printf("  diffing renderer: %9.0f bytes/s   largest frame %6.0f bytes\n", host.diffBytes / host.seconds(),
                host.maxFrame);
    std::printf("  full repaints:    %9.0f bytes/s   (%.0fx more)\n", host.fullBytes / host.seconds(),
                host.fullBytes / std::max(1.0, host.diffBytes));
    std::printf("  run time %.2f s\n", cpu);
    return 0;
}
