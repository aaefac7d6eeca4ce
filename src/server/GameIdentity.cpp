#include "server/GameIdentity.h"

#include "pc/PlayKeys.h"
#include "replay/ReplayFile.h"
#include "replay/ReplayNumbers.h"
#include "server/Sha256.h"

namespace tallybot::server {

namespace {

// Whether the event is a host call of its own (the gap of the event after
// it counts from the call after it).
bool isHostCall(ReplayEvent::Kind kind)
{
    using Kind = ReplayEvent::Kind;
    return kind == Kind::Key || kind == Kind::Clock || kind == Kind::KeyWait || kind == Kind::Date;
}

} // namespace

std::vector<ReplayGame> gamesOfReplay(std::string_view replay)
{
    using Kind = ReplayEvent::Kind;
    ReplayReader reader(replay);
    if (!reader.readHeader())
        return {};
    const ReplayHeader& header = reader.header();
    // The play since the last game's identity (or the start), each event
    // at its host call counted from there, so that a name of another length
    // before it moves nothing after it.
    std::string play = std::string(RulesOfPlay) + "\nseed " + std::to_string(header.seed) + "\n";
    std::string sinceGameEnd; // kept apart until it is known not to be a name's entry
    std::uint64_t calls = 0;
    std::vector<ReplayGame> games;
    bool afterGame = false;
    ReplayEvent e;
    while (reader.next(e)) {
        calls += e.gap;
        std::string& into = afterGame ? sinceGameEnd : play;
        const std::string at = std::to_string(calls) + " ";
        if (e.kind == Kind::Key)
            into += at + "k " + replayKeyName(playKeyOf(header.keys, e.key)) + "\n";
        else if (e.kind == Kind::Clock || (e.kind == Kind::KeyWait && e.time))
            into += at + (e.kind == Kind::Clock ? "c " : "w ") + exactDoubleText(*e.time) + "\n";
        else if (e.kind == Kind::KeyWait)
            into += at + "w\n";
        if (isHostCall(e.kind))
            ++calls;
        if (e.kind == Kind::GameOver) {
            if (afterGame)
                play += sinceGameEnd; // no name was typed after the game before
            play += at + "g " + exactDoubleText(e.score) + " " + std::to_string(e.level) + "\n";
            ReplayGame game{sha256Hex(play), e.score, e.level};
            games.push_back(game);
            play = game.identity + "\n";
            sinceGameEnd.clear();
            afterGame = true;
            calls = 0;
        } else if (e.kind == Kind::Name && afterGame) {
            // The name's entry, its keys and its time, is left out.
            sinceGameEnd.clear();
            afterGame = false;
            calls = 0;
        }
    }
    if (reader.errorLine() != 0)
        return {};
    return games;
}

} // namespace tallybot::server
