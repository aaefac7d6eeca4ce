#include "pc/Console.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstdlib>

namespace tallybot {

namespace {

// std::floor, worked out where it is read on every clock reading: for a
// positive number within the 64-bit integers a truncation is exact.
double floorOf(double x)
{
    if (!(x > 0 && x < 9.0e18))
        return std::floor(x); // zero of either sign, below it, beyond the integers, infinities and NaN
    return static_cast<double>(static_cast<std::int64_t>(x));
}

} // namespace

double quantiseClock(double t)
{
    // The tiny allowance keeps an instant computed as k / 18.2 on tick k.
    return floorOf(t * TimerHz + 1e-7) / TimerHz;
}

double firstTickAfter(double t)
{
    double k = floorOf(t * TimerHz + 1e-7);
    // Tick k is at most a hair past t, so one or two steps find the next;
    // the bound keeps a clock beyond the double's whole numbers from looping.
    for (int step = 0; step < 3 && k / TimerHz <= t; ++step)
        k += 1;
    const double next = k / TimerHz;
    return next > t ? next : std::nextafter(t, std::numeric_limits<double>::infinity());
}

Console::Console(Host& host, std::optional<std::uint32_t> seed)
    : host_(host), seed_(seed), rng_(seed.value_or(1))
{
    host_.attach(screen_, keys_);
}

void Console::setTextMode() { screen_.reset(); }

void Console::randomize() { rng_.seed(seed_ ? *seed_ : host_.clockSeed()); }

void Console::clearScreen() { screen_.clear(); }

void Console::newLine() { screen_.newLine(); }
void Console::tabTo(int column) { screen_.tabTo(column); }
void Console::setPalette(int attribute, int colour) { screen_.setPalette(attribute, colour); }

bool Console::isMonochrome() { return host_.display() == DisplayKind::Monochrome; }
bool Console::isPaletteCapable() { return host_.display() == DisplayKind::Palette; }

std::string Console::pollKey()
{
    std::string key;
    if (host_.readKey(key))
        return playKeyOf(playKeys_, key);
    return {};
}

std::string Console::waitKey()
{
    std::string key;
    while (!host_.readKey(key))
        host_.waitForKey();
    return key;
}

void Console::flushKeys()
{
    std::string key;
    while (host_.readKey(key)) {
    }
}

std::string Console::readLine(const std::function<void()>& refuse)
{
    std::string line;
    host_.setCursorVisible(true);
    for (;;) {
        const std::string key = waitKey();
        if (key.size() != 1)
            continue; // extended keys take no part in a line
        const auto ch = static_cast<std::uint8_t>(key[0]);
        if (ch == 13) // Enter
            break;
        if (ch == 8) { // Backspace
            if (!line.empty()) {
                line.pop_back();
                const int column = screen_.cursorColumn() - 1;
                screen_.moveToColumn(column);
                screen_.putChar(' ');
                screen_.moveToColumn(column);
            }
            continue;
        }
        // Printable characters are 32 to 126 and 128 to 255; the other
        // control characters are ignored.
        if (ch < 32 || ch == 127)
            continue;
        // The echo stays on its row: nothing is taken past column 80.
        if (screen_.cursorColumn() > TextScreen::Columns) {
            if (refuse)
                refuse();
            continue;
        }
        line.push_back(static_cast<char>(ch));
        screen_.putChar(ch);
    }
    host_.setCursorVisible(false);
    return line;
}

double Console::clockSeconds() { return quantiseClock(host_.now()); }

void Console::waitUntilClockPasses(double deadline)
{
    while (clockSeconds() <= deadline)
        host_.sleepUntil(firstTickAfter(deadline));
}

void Console::waitSeconds(double seconds) { waitUntilClockPasses(clockSeconds() + seconds); }

std::string Console::dateText()
{
    const std::tm t = host_.localTime();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buf;
}

std::string Console::timeText()
{
    const std::tm t = host_.localTime();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

void Console::runProgram(const std::string& name)
{
    host_.runProgram(name);
    std::abort(); // hosts never come back from runProgram
}

} // namespace tallybot
