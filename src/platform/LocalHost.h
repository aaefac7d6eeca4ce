#pragma once
// What every host on this machine's own clocks and disk shares (the
// terminal, the window, the page): the PC's screen and keyboard buffer once
// attached, whether the cursor is to be shown, the wall clock for the score
// stamps, a seed from the clocks, the disk's files, the line for standard
// error at the end, and the hand-over to another program once everything
// is torn down.  A host adds its time, its waits, its keys and its display.
#include <cstdint>
#include <ctime>
#include <string>

#include "pc/Host.h"
#include "pc/KeyboardBuffer.h"
#include "pc/TextScreen.h"
#include "platform/DiskFiles.h"
#include "platform/WallClock.h"

namespace tallybot {

class LocalHost : public Host {
public:
    void attach(const TextScreen& screen, KeyboardBuffer& keys) override
    {
        screen_ = &screen;
        keys_ = &keys;
    }
    void setCursorVisible(bool visible) override { cursorVisible_ = visible; }
    std::tm localTime() override { return localWallTime(); }
    std::uint32_t clockSeed() override { return seedFromTheClocks(); }
    void setExitNote(const std::string& line) override { exitNote_ = line; }
    Files& files() override { return disk_; }
    // The hand-over happens once everything is torn down.
    [[noreturn]] void runProgram(const std::string& name) override { throw ProgramExit{0, name}; }

protected:
    const TextScreen* screen_ = nullptr;
    KeyboardBuffer* keys_ = nullptr; // the PC's
    bool cursorVisible_ = false;
    std::string exitNote_;

private:
    DiskFiles disk_;
};

} // namespace tallybot
