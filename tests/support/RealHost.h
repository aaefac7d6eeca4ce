#pragma once
// A host on the real steady clock with no screen and no keys: for sound
// through the audio device, which plays in real time.
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "pc/Host.h"
#include "platform/DiskFiles.h"

namespace tallybot::testing {

class RealHost : public Host {
public:
    void attach(const TextScreen&, KeyboardBuffer&) override {}
    double now() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void sleepUntil(double t) override
    {
        while (now() < t)
            std::this_thread::sleep_for(std::chrono::duration<double>(t - now()));
    }
    bool readKey(std::string&) override { return false; }
    void waitForKey() override {}
    void setCursorVisible(bool) override {}
    DisplayKind display() override { return DisplayKind::Palette; }
    std::tm localTime() override { return {}; }
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string&) override {}
    Files& files() override { return disk_; }
    [[noreturn]] void runProgram(const std::string&) override { throw ProgramExit{}; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    DiskFiles disk_;
};

} // namespace tallybot::testing
