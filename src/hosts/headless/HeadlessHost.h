#pragma once
// The test bench: the whole program on a virtual clock, driven by a script,
// printing the screen, attributes, palette, cursor and sounds when asked.
#include <cstdio>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/headless/Script.h"
#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Sound.h"
#include "platform/DiskFiles.h"

namespace tallybot {

class HeadlessHost : public Host, public SoundSink {
public:
    // The longest a script may run, in seconds of game time (about 31
    // years): far past any game, and well inside the range in which the
    // clock counts its ticks of 1/18.2 s exactly.
    static constexpr long long MaxScriptSeconds = 1000000000;

    // Commands come from the stream; lines are numbered from 1 for messages.
    HeadlessHost(std::istream& script, std::FILE* out, DisplayKind display);
    ~HeadlessHost() override;

    // Reads the whole script and checks every line, then goes back to its
    // start: on a malformed line, or a script that cannot be read or sought,
    // returns "LINE: message".  Nothing of the script is kept, so the stream
    // must seek (a file).  For a script that streams in (standard input, a
    // pipe), lines are checked as they are read instead.
    std::optional<std::string> check();

    void attach(const TextScreen& screen, KeyboardBuffer& keys) override
    {
        screen_ = &screen;
        keys_ = &keys;
    }
    double now() override { return now_; }
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void setCursorVisible(bool) override {}
    DisplayKind display() override { return display_; }
    std::tm localTime() override;
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string& line) override { exitNote_ = line; }
    Files& files() override { return disk_; }
    [[noreturn]] void runProgram(const std::string& name) override;

    // Kept for the next "sounds" dump; a checked script without one keeps none.
    void play(const SoundElement& element) override
    {
        if (keepSounds_)
            sounds_.push_back(element);
    }

private:
    // Takes the next command into next_; false at the end of the script.  A
    // line that is malformed or cannot be read ends the program with status
    // 2 and "LINE: message".
    bool nextCommand();
    // Reads, counts and parses the next line (a line past the length bound,
    // or one that cannot be read, is an error); false at the end of the script.
    bool readNext(ScriptParse& parsed);
    // Parses the line read into parsed and counts it; refuses a wait that
    // takes the script past MaxScriptSeconds.
    void readLine(const std::string& line, ScriptParse& parsed);
    // Runs the script's events, each at its time: with untilKeys false
    // every event up to time t, then sets the clock to t (a wait that takes
    // the script past t leaves the next line unread); with untilKeys true,
    // the clock jumping over the waits, until one puts keys in the buffer.
    void advance(double t, bool untilKeys = false);
    void execute(const ScriptCommand& command);
    [[noreturn]] void endOfScript();

    void dumpScreen();
    void dumpAttrs();
    void dumpPalette();
    void dumpCursor();
    void dumpSounds();

    std::istream& in_;
    // The line being read and the command it gives, their room kept from
    // line to line.
    std::string line_;
    ScriptParse next_;
    std::FILE* out_;
    DiskFiles disk_; // the table of a headless run is a file of the current directory
    DisplayKind display_;
    const TextScreen* screen_ = nullptr;
    double now_ = 0;
    double scriptTime_ = 0;
    int lineNumber_ = 0;
    double waitsRead_ = 0;
    bool ended_ = false; // the script has been read to its end
    KeyboardBuffer* keys_ = nullptr; // the PC's
    std::deque<SoundElement> sounds_; // those not yet dumped
    bool keepSounds_ = true;
    std::string exitNote_;
};

} // namespace tallybot
