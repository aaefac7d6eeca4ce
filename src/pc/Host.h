#pragma once
// The seam between the emulated PC and the world outside it.  A host owns
// time, input, output of the screen and the way the program ends: a real
// terminal, or a virtual clock driven by a script.
#include <cstdint>
#include <ctime>
#include <string>

#include "pc/EnumNames.h"

namespace tallybot {

class Files;
class KeyboardBuffer;
class TextScreen;

// What kind of display the emulated PC has.
enum class DisplayKind { Monochrome, Colour, Palette };

// The displays by the names --display and a replay's header give them.
inline constexpr EnumName<DisplayKind> DisplayKindNames[] = {
    {DisplayKind::Monochrome, "mono"}, {DisplayKind::Colour, "color"}, {DisplayKind::Palette, "palette"}};

// Thrown to end the program in an orderly way: everything is torn down (the
// terminal restored, sound files finished), then main returns the status or,
// when handOverTo names a program, starts it in place of this one.  Never
// caught by the game.
struct ProgramExit {
    int status = 0;
    std::string handOverTo;
};

class Host {
public:
    virtual ~Host() = default;

    // The PC's screen, presented at every wait, and keyboard buffer, which the host fills.
    virtual void attach(const TextScreen& screen, KeyboardBuffer& keys) = 0;

    // Steady seconds since the host started: monotonic, real or virtual.
    virtual double now() = 0;

    // Present the screen, then let time pass until now() >= t.  Keys that
    // arrive meanwhile go into the keyboard buffer.
    virtual void sleepUntil(double t) = 0;

    // The oldest key in the keyboard buffer, once the keys that have arrived
    // are in it, without waiting: a character, or NUL and a scan code for
    // an extended key.  False when none is waiting.
    virtual bool readKey(std::string& key) = 0;

    // Present the screen and block until the keyboard buffer holds a key.
    virtual void waitForKey() = 0;

    // The speaker's warning beep has begun.  A host that has a sound of its
    // own where the speaker may go unheard (a terminal's bell) can give it;
    // by default nothing happens.
    virtual void bell() {}

    // The text cursor is shown only while a line is being read.
    virtual void setCursorVisible(bool visible) = 0;

    virtual DisplayKind display() = 0;

    // Local wall-clock time, for the score stamps.
    virtual std::tm localTime() = 0;

    // The seed for a run whose seed was not fixed on the command line.
    virtual std::uint32_t clockSeed() = 0;

    // The line for standard error when the program ends, printed once the
    // terminal is the user's again.  A later call replaces it; empty for none.
    virtual void setExitNote(const std::string& line) = 0;

    // The file service the game reads and saves through (pc/Files.h): a
    // real host's is the disk's, a replay's its own.
    virtual Files& files() = 0;

    // Hand over to another program; never returns (throws ProgramExit).
    [[noreturn]] virtual void runProgram(const std::string& name) = 0;

    // A game has ended with this score on this level, its last screen shown.
    // A host that records or replays the run marks the end of each game; by
    // default nothing happens.
    virtual void noteGameOver(double /*score*/, int /*level*/) {}

    // The name typed at a game's entry, as it is kept; by default nothing happens.
    virtual void noteName(const std::string& /*name*/) {}
};

} // namespace tallybot
