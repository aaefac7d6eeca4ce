#pragma once
// The program's machine on the headless host, for tests that call the game's
// routines directly.  The script gives the keys; by default it only lets a
// long stretch of time pass, so that waits and foreground sounds work.  The
// host hears the speaker (for a "sounds" dump), and so does a recorder.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Machine.h"
#include "game/GameState.h"
#include "hosts/headless/HeadlessHost.h"
#include "pc/Console.h"
#include "pc/Speaker.h"
#include "support/SoundRecorder.h"

namespace tallybot::testing {

struct TestMachine {
    // What becomes of the dumps the script asks for.
    enum class Dumps { Discarded, Kept };

    // The sound files a machine records to (none by default).
    struct Recordings {
        std::string wavPath;
        std::string soundLogPath;
    };

    explicit TestMachine(const std::string& scriptText = "wait 100000\n",
                         DisplayKind display = DisplayKind::Palette, std::uint32_t seed = 1,
                         Dumps dumps = Dumps::Discarded, const Recordings& recordings = {})
        : out(dumps == Dumps::Kept ? std::tmpfile() : std::fopen("/dev/null", "w")), script(scriptText),
          host(script, out.get(), display), sounds(host),
          machine(host, setup(seed, {&host, &sounds}, recordings)), con(machine.console()),
          spk(machine.speaker()), g(machine.state())
    {
        host.check();
        machine.powerOn();
    }

    // A machine with the seed, heard by the listeners and the recordings,
    // and nothing else: no audio device, the score file where the game
    // keeps it by default.
    static MachineSetup setup(std::uint32_t seed, std::vector<SoundSink*> listeners,
                              const Recordings& recordings = {})
    {
        MachineSetup s;
        s.seed = seed;
        s.listeners = std::move(listeners);
        s.wavPath = recordings.wavPath;
        s.soundLogPath = recordings.soundLogPath;
        return s;
    }

    // Row text as CP437 bytes, columns from..to inclusive (1-based).
    std::string text(int row, int from = 1, int to = TextScreen::Columns) const
    {
        std::string s;
        for (int c = from; c <= to; ++c)
            s += static_cast<char>(con.screen().cell(row, c).ch);
        return s;
    }
    std::uint8_t attr(int row, int column) const { return con.screen().cell(row, column).attr; }
    double now() { return host.now(); }

    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Where the host prints the dumps: an unnamed scratch file when they
    // are kept, else nowhere.  Declared first, so that it outlives the host.
    std::unique_ptr<std::FILE, CloseFile> out;
    std::istringstream script;
    HeadlessHost host;
    SoundRecorder sounds;
    Machine machine;
    Console& con;
    Speaker& spk;
    GameState& g;
};

} // namespace tallybot::testing
