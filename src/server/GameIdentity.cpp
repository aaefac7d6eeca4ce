#include "server/GameIdentity.h"

#include <charconv>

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
    // The play is hashed as it is read, a line at a time.
    Sha256Stream play;
    play.add(std::string(RulesOfPlay) + "\nseed " + std::to_string(header.seed) + "\n");
    std::string sinceGameEnd; // kept apart until it is known not to be a name's entry
    std::uint64_t calls = 0;
    std::vector<ReplayGame> games;
    bool afterGame = false;
    ReplayEvent e;
    std::string line;
    while (reader.next(e)) {
        calls += e.gap;
        // "CALLS " and what the event was.
        char at[24];
        const std::size_t atLength = static_cast<std::size_t>(std::to_chars(at, at + sizeof at - 1, calls).ptr - at);
        at[atLength] = ' ';
        line.assign(at, atLength + 1);
        if (e.kind == Kind::Key)
            line.append("k ").append(replayKeyName(playKeyOf(header.keys, e.key))).append("\n");
        else if (e.kind == Kind::Clock || (e.kind == Kind::KeyWait && e.time))
            line.append(e.kind == Kind::Clock ? "c " : "w ").append(exactDoubleText(*e.time)).append("\n");
        else if (e.kind == Kind::KeyWait)
            line.append("w\n");
        if (line.size() > atLength + 1) {
            if (afterGame)
                sinceGameEnd += line;
            else
                play.add(line);
        }
        if (isHostCall(e.kind))
            ++calls;
        if (e.kind == Kind::GameOver) {
            if (afterGame)
                play.add(sinceGameEnd); // no name was typed after the game before
            line.resize(atLength + 1);
            line.append("g ").append(exactDoubleText(e.score)).append(" ").append(std::to_string(e.level)).append("\n");
            play.add(line);
            ReplayGame game{play.hex(), e.score, e.level};
            games.push_back(game);
            play.add(game.identity + "\n");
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
