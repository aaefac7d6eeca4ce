// Feeds arbitrary bytes to the replay reader.  A file it takes must read back
// the same once written again, and must play on the replaying host without
// harm, whatever a game asks of it.  The seeds worth starting from include
// the shapes that once took the reader's memory: thousands of "=" lines, of
// key lines, and one long line of blanks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/KeyboardBuffer.h"
#include "pc/TextScreen.h"
#include "replay/ReplayFile.h"
#include "replay/ReplayHost.h"
#include "support/WholeReplay.h"

using namespace tallybot;
using tallybot::testing::readWholeReplay;
using tallybot::testing::WholeReplay;

namespace {

// A game of sorts, on a replay the reader takes: ticks that read the clock
// and keys and sleep, a key wait now and then, the end of a game, and at
// last the hand-over.
void play(std::string_view text, ReplayHost::PastACut pastACut)
{
    ReplayReader reader(text);
    if (!reader.readHeader())
        __builtin_trap();
    BareHost bare;
    ReplayHost host(bare, reader, pastACut);
    TextScreen screen;
    KeyboardBuffer keys;
    host.attach(screen, keys);
    try {
        std::string key;
        for (int tick = 0; tick < 400; ++tick) {
            const double now = host.now();
            while (host.readKey(key))
                screen.putChar(static_cast<std::uint8_t>(key.back()));
            host.sleepUntil(now + 0.15);
            if (tick % 7 == 3)
                host.waitForKey();
            if (tick % 11 == 5)
                host.localTime();
            if (tick % 13 == 0)
                host.files().read("TALLYBOT.SCO", 100);
            if (tick % 50 == 49) {
                host.noteGameOver(tick, tick / 50);
                host.noteName("N");
                host.files().update("TALLYBOT.SCO", 100, [](const FileRead& found) {
                    return FileRewrite{true, found.bytes + "x", false};
                });
            }
        }
        host.runProgram("BACKMENU");
    } catch (const ProgramExit& exit) {
        if (exit.status == 3 && !host.parting())
            __builtin_trap(); // a run that parts says where
        if (host.parting() && host.parting()->line < 1)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const WholeReplay parsed = readWholeReplay(text);
    if (!parsed.error.empty()) {
        if (parsed.errorLine < 1 || !parsed.events.empty())
            __builtin_trap();
        return 0;
    }
    std::string again = replayHeaderText(parsed.header);
    for (const ReplayEvent& e : parsed.events)
        again += replayEventText(e);
    const WholeReplay reread = readWholeReplay(again);
    if (!reread.error.empty() || !(reread.header == parsed.header) || reread.events != parsed.events ||
        reread.complete != parsed.complete)
        __builtin_trap(); // what was read is written back as it was
    // Read in pieces of a few bytes, as from a pipe, the file reads the same.
    ReplayReader pieces(
        [&text, at = std::size_t{0}, n = std::size_t{0}](char* buffer, std::size_t size, bool&) mutable {
            const std::size_t piece = std::min({size, text.size() - at, 1 + n++ % 7});
            std::copy(text.data() + at, text.data() + at + piece, buffer);
            at += piece;
            return piece;
        });
    if (!pieces.readHeader() || !(pieces.header() == parsed.header))
        __builtin_trap();
    ReplayEvent e;
    for (const ReplayEvent& expected : parsed.events)
        if (!pieces.next(e) || !(e == expected) || e.line != expected.line)
            __builtin_trap();
    if (pieces.next(e) || pieces.errorLine() != 0 || pieces.complete() != parsed.complete)
        __builtin_trap();
    play(text, ReplayHost::PastACut::Part);
    play(text, ReplayHost::PastACut::PlayOn);
    return 0;
}
