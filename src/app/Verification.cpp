#include "app/Verification.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "app/ReplaySession.h"
#include "game/scores/ScoreStore.h"
#include "pc/Cp437.h"
#include "pc/Printable.h"
#include "replay/ReplayHost.h"
#include "replay/ReplayNumbers.h"

namespace tallybot {

namespace {

// The status a run past a bound of real play ends with inside, told from
// the exits the game makes.
constexpr int PastBoundExit = 1000;

// The bare clock of a verification, which asks at each wait and each key
// read whether to go on, and ends a game that goes on past the game time
// real play can give it.
class StoppableClock : public BareHost {
public:
    explicit StoppableClock(const std::function<bool()>& stop) : stop_(stop) {}

    void sleepUntil(double t) override
    {
        poll();
        if (t - gameStart_ > MaxGameSeconds)
            throw ProgramExit{PastBoundExit, {}};
        BareHost::sleepUntil(t);
    }
    // A game ended: the next one's time counts from now.
    void gameEnded()
    {
        gameStart_ = now();
        ++games_;
    }
    bool readKey(std::string& key) override
    {
        poll();
        return BareHost::readKey(key);
    }

private:
    void poll()
    {
        if (stop_ && stop_())
            throw ProgramExit{4, {}};
        // A replay read only once is counted as it plays.
        if (games_ > MaxReplayGames)
            throw ProgramExit{PastBoundExit, {}};
    }

    const std::function<bool()>& stop_;
    double gameStart_ = 0;
    int games_ = 0;
};

} // namespace

std::string checkReplay(const ReplayOpener& open, int& line)
{
    const std::unique_ptr<ReplayReader> reader = open();
    if (reader->readHeader()) {
        ReplayEvent event;
        while (reader->next(event)) {
        }
    }
    line = reader->errorLine();
    if (line == 0)
        return {};
    return std::to_string(line) + ": " + reader->error();
}

void giveReplayTable(ReplayHost& host, const ReplayHeader& header, const std::string& path)
{
    if (header.table.empty())
        return; // the run found no table: no file
    ScoreTable table;
    for (const ReplayTableEntry& e : header.table)
        table.entries[static_cast<std::size_t>(e.place - 1)] = ScoreEntry{e.score, e.name, e.stamp};
    host.memoryFiles().put(path, scoreFileText(table));
}

std::string partingMessage(const std::string& name, const ReplayParting& parting, const ReplayHeader& header)
{
    std::string out = printable(name) + ": " + std::to_string(parting.line) +
                      ": the run parted from the replay here: " + parting.message;
    if (header.program != programVersion())
        out += " (the replay was made by " + printable(header.program) + "; this is " + programVersion() + ")";
    return out;
}

namespace {

// Plays the replay of reader, its header read, on a virtual clock.
Verification playReplay(ReplayReader& reader, const std::string& name, const std::function<bool()>& stop,
                        const MachineSetup& outputs)
{
    Verification result;
    result.program = reader.header().program;
    result.format = reader.header().version;
    StoppableClock clock(stop);
    ReplayHost host(clock, reader, ReplayHost::PastACut::Part);
    MachineSetup setup = outputs;
    setup.seed = reader.header().seed;
    setup.keys = reader.header().keys;
    setup.audioClock = &clock;
    setup.liveAudio = false;
    if (reader.header().version == 1)
        giveReplayTable(host, reader.header(), setup.scoreFile);
    host.onGame([&](int game, double score, int level) {
        result.games.push_back({game, score, level, {}});
        clock.gameEnded();
    });
    host.onName([&](int game, const std::string& typed) {
        if (game >= 1 && static_cast<std::size_t>(game) <= result.games.size())
            result.games[static_cast<std::size_t>(game) - 1].name = typed;
    });
    ProgramExit exit;
    std::string trouble;
    {
        Machine machine(host, setup);
        exit = machine.run();
        trouble = machine.recordingTrouble();
    }
    if (host.parting()) {
        result.status = 3;
        result.line = host.parting()->line;
        result.message = partingMessage(name, *host.parting(), reader.header());
    } else if (exit.status == PastBoundExit) {
        result.status = 3;
        result.pastBound = true;
        if (result.games.size() > static_cast<std::size_t>(MaxReplayGames)) {
            result.games.resize(static_cast<std::size_t>(MaxReplayGames));
            result.message = printable(name) + ": the replay holds more than " + std::to_string(MaxReplayGames) +
                             " games, more than one replay of real play may enter: it is not verified";
        } else {
            result.message = printable(name) + ": game " + std::to_string(result.games.size() + 1) +
                             " goes on past " + std::to_string(static_cast<int>(MaxGameSeconds / 3600)) +
                             " hours of game time, longer than real play: the replay is not verified";
        }
    } else if (exit.status == 4) {
        result.status = 4;
        result.message = printable(name) + ": the verification was stopped";
    } else {
        result.status = exit.status;
        result.message = trouble;
        if (!result.message.empty() && result.message.back() == '\n')
            result.message.pop_back();
    }
    return result;
}

// A replay found malformed: status 2 and "LINE: what is wrong", no games.
Verification malformed(const ReplayReader& reader)
{
    Verification result;
    result.status = 2;
    result.line = reader.errorLine();
    result.message = std::to_string(reader.errorLine()) + ": " + reader.error();
    return result;
}

} // namespace

std::string checkRealPlay(const ReplayOpener& open, int& line)
{
    const std::unique_ptr<ReplayReader> reader = open();
    line = 0;
    if (!reader->readHeader())
        return {};
    int games = 0;
    std::uint64_t calls = 0; // since the start or the end of the game before
    ReplayEvent event;
    while (reader->next(event)) {
        calls += event.gap;
        if (calls > MaxGameHostCalls) {
            line = event.line;
            return std::to_string(line) + ": game " + std::to_string(games + 1) + " makes more than " +
                   std::to_string(MaxGameHostCalls) + " host calls, more than " +
                   std::to_string(static_cast<int>(MaxGameSeconds / 3600)) +
                   " hours of real play make: the replay is not verified";
        }
        ++calls;
        if (event.kind == ReplayEvent::Kind::GameOver) {
            calls = 0;
            if (++games > MaxReplayGames) {
                line = event.line;
                return std::to_string(line) + ": the replay holds more than " + std::to_string(MaxReplayGames) +
                       " games, more than one replay of real play may enter: it is not verified";
            }
        }
    }
    return {};
}

Verification verifyReplayFrom(const ReplayOpener& open, const std::string& name, const std::function<bool()>& stop,
                          const MachineSetup& outputs)
{
    Verification result;
    result.message = checkReplay(open, result.line);
    if (!result.message.empty()) {
        result.status = 2;
        return result;
    }
    result.message = checkRealPlay(open, result.line);
    if (!result.message.empty()) {
        result.status = 3;
        result.pastBound = true;
        result.message = printable(name) + ": " + result.message;
        return result;
    }
    const std::unique_ptr<ReplayReader> reader = open();
    reader->readHeader();
    return playReplay(*reader, name, stop, outputs);
}

Verification verifyReplayOnce(ReplayReader& reader, const std::string& name, const std::function<bool()>& stop,
                              const MachineSetup& outputs)
{
    if (!reader.readHeader())
        return malformed(reader);
    Verification result = playReplay(reader, name, stop, outputs);
    if (result.status == 4)
        return result;
    // What the run did not read is read through now, as a file is checked
    // whole before it is played.
    ReplayEvent event;
    while (reader.next(event)) {
    }
    return reader.errorLine() != 0 ? malformed(reader) : result;
}

Verification verifyReplayText(std::string_view text, const std::string& name, const std::function<bool()>& stop)
{
    return verifyReplayFrom([text] { return std::make_unique<ReplayReader>(text); }, name, stop);
}

std::string otherVersionNote(const std::string& name, const Verification& verified)
{
    if (verified.program.empty() || verified.program == programVersion())
        return {};
    return printable(name) + ": made by " + printable(verified.program) + " (replay format " +
           std::to_string(verified.format) + "); this is " + programVersion();
}

std::string verifiedGameLine(const VerifiedGame& game)
{
    std::string line = "game " + std::to_string(game.game) + ": score " + scoreText(game.score) + ", level " +
                       std::to_string(game.level);
    if (game.name.empty())
        return line;
    // The name's bytes are the PC's characters: those past ASCII are said
    // in UTF-8, as the screen shows them.  A quote or a backslash in it gets
    // a backslash before it, so that the name's own end and the escapes of
    // control bytes are told from what was typed.
    std::string name;
    for (char c : game.name) {
        const auto code = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\')
            name += '\\';
        name += code < 128 ? std::string(1, c) : glyphUtf8(code);
    }
    line += ", name \"" + printable(name) + "\"";
    return line;
}

ReplayFileSource::ReplayFileSource(const std::string& path, OnePass onePass)
{
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    struct stat st {};
    if (file_ && ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        size_ = static_cast<std::size_t>(st.st_size);
        return;
    }
    if (file_ && onePass == OnePass::Streamed) {
        // Not a file that can be read again from its start: read once, as
        // it is played.
        streamed_ = true;
        return;
    }
    if (file_) {
        // Read once into memory, no further than one byte past the longest
        // replay.
        inMemory_ = true;
        char buffer[65536];
        std::size_t got = 0;
        while (text_.size() <= MaxReplayBytes && (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text_.append(buffer, got);
        if (!std::ferror(file_))
            return;
        if (errno == 0)
            errno = EIO;
    }
    error_ = "tallybot: cannot read the replay '" + printable(path) + "': " + std::strerror(errno);
}

ReplayFileSource::~ReplayFileSource()
{
    if (file_)
        std::fclose(file_);
}

std::unique_ptr<ReplayReader> ReplayFileSource::reader()
{
    if (inMemory_ || !file_)
        return std::make_unique<ReplayReader>(std::string_view(text_));
    if (!streamed_)
        std::rewind(file_);
    std::FILE* file = file_;
    return std::make_unique<ReplayReader>(
        [file](char* buffer, std::size_t size, bool& failed) {
            const std::size_t got = std::fread(buffer, 1, size, file);
            failed = got == 0 && std::ferror(file) != 0;
            return got;
        },
        size_);
}

} // namespace tallybot
