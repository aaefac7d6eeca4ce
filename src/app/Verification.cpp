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

// The games and host calls of a replay's events, read in order, against
// the bounds of real play: the first event past one is kept, with what it
// passes.
class RealPlayCount {
public:
    void add(const ReplayEvent& event)
    {
        if (passed())
            return;
        calls_ += event.gap;
        if (calls_ > MaxGameHostCalls) {
            line_ = event.line;
            message_ = std::to_string(line_) + ": game " + std::to_string(games_ + 1) + " makes more than " +
                       std::to_string(MaxGameHostCalls) + " host calls, more than " +
                       std::to_string(static_cast<int>(MaxGameSeconds / 3600)) +
                       " hours of real play make: the replay is not verified";
            return;
        }
        ++calls_;
        if (event.kind == ReplayEvent::Kind::GameOver) {
            calls_ = 0;
            if (++games_ > MaxReplayGames) {
                line_ = event.line;
                message_ = std::to_string(line_) + ": the replay holds more than " + std::to_string(MaxReplayGames) +
                           " games, more than one replay of real play may enter: it is not verified";
            }
        }
    }
    bool passed() const { return line_ != 0; }
    // The line of the event past a bound, 0 while none is.
    int line() const { return line_; }
    // "LINE: which bound it passes", empty while none is passed.
    const std::string& message() const { return message_; }

private:
    int games_ = 0;
    std::uint64_t calls_ = 0; // since the start or the end of the game before
    int line_ = 0;
    std::string message_;
};

// The bare clock of a verification, which asks at each wait and each key
// read whether to go on, and ends a game that goes on past the game time
// real play can give it.
class StoppableClock : public BareHost {
public:
    // count: the real play of the replay as read so far, when it is counted
    // as it plays; the play ends once it passes a bound.
    StoppableClock(const std::function<bool()>& stop, const RealPlayCount* count) : stop_(stop), count_(count) {}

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
        if (games_ > MaxReplayGames || (count_ && count_->passed()))
            throw ProgramExit{PastBoundExit, {}};
    }

    const std::function<bool()>& stop_;
    const RealPlayCount* count_;
    double gameStart_ = 0;
    int games_ = 0;
};

} // namespace

std::string checkReplay(const ReplayOpener& open, int& line)
{
    const std::unique_ptr<ReplayReader> reader = open();
    if (reader->readHeader()) {
        ReplayEvent event;
        // The events are dropped; reading to the end is what brings an error on a late line to
        // light.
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
    // Places count from 1, so place 1 fills entry 0; a place of 0 would index far outside the
    // table.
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

// Plays the replay of reader, its header read, on a virtual clock; it ends
// early once count, when given, has passed a bound of real play.
Verification playReplay(ReplayReader& reader, const std::string& name, const std::function<bool()>& stop,
                        const MachineSetup& outputs, const RealPlayCount* count = nullptr)
{
    Verification result;
    result.program = reader.header().program;
    result.format = reader.header().version;
    StoppableClock clock(stop, count);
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

// A replay past a bound of real play, found before it was played or as it
// played: status 3, no games.
Verification pastRealPlay(const std::string& name, int line, const std::string& message)
{
    Verification result;
    result.status = 3;
    result.pastBound = true;
    result.line = line;
    result.message = printable(name) + ": " + message;
    return result;
}

// Whether the machine's sound goes to any file or listener.
bool writesSound(const MachineSetup& outputs)
{
    return !outputs.wavPath.empty() || !outputs.soundLogPath.empty() || outputs.soundFiles != nullptr ||
           !outputs.listeners.empty();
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
    RealPlayCount count;
    ReplayEvent event;
    while (!count.passed() && reader->next(event))
        count.add(event);
    line = count.line();
    return count.message();
}

Verification verifyReplayFrom(const ReplayOpener& open, const std::string& name, const std::function<bool()>& stop,
                          const MachineSetup& outputs)
{
    Verification result;
    if (writesSound(outputs)) {
        // Checked whole first, so that nothing is written for a replay
        // refused.
        result.message = checkReplay(open, result.line);
        if (!result.message.empty()) {
            result.status = 2;
            return result;
        }
        result.message = checkRealPlay(open, result.line);
        if (!result.message.empty())
            return pastRealPlay(name, result.line, result.message);
        const std::unique_ptr<ReplayReader> reader = open();
        reader->readHeader();
        return playReplay(*reader, name, stop, outputs);
    }
    // Read once: played as it is read, counted as it goes, and the rest
    // read through after the run.  What it comes to is what checking it
    // whole before playing it gives: malformed anywhere, status 2; past a
    // bound of real play anywhere, status 3 and no games; else the play.
    const std::unique_ptr<ReplayReader> reader = open();
    RealPlayCount count;
    reader->watch([&count](const ReplayEvent& event) { count.add(event); });
    if (!reader->readHeader())
        return malformed(*reader);
    const Verification played = playReplay(*reader, name, stop, outputs, &count);
    ReplayEvent event;
    while (reader->next(event)) {
    }
    if (reader->errorLine() != 0)
        return malformed(*reader);
    if (count.passed())
        return pastRealPlay(name, count.line(), count.message());
    return played;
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
    // Only a view is captured, so the text's bytes must stay in place until the run returns.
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
