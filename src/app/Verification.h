#pragma once
// Verifying a replay: the run it holds played again on a virtual clock as
// fast as it runs, with the replay's own files in memory, each game's score,
// level and name as the replay gives them.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Machine.h"
#include "replay/ReplayFile.h"

namespace tallybot {

class ReplayHost;
struct ReplayParting;

struct VerifiedGame {
    int game = 0;
    double score = 0;
    int level = 0;
    std::string name; // typed at the game's entry; empty when none was asked
};

// What real play can give one replay, and a verification plays no more:
// at most MaxReplayGames games, none of them longer than MaxGameSeconds of
// game time (the play from the start of the run or the end of the game
// before), nor making more than MaxGameHostCalls host calls (many times
// what the game makes in that time).  A replay past a bound is refused
// with status 3: the calls and the games before it is played, the game
// time where a game passes it.
inline constexpr int MaxReplayGames = 30;
inline constexpr double MaxGameSeconds = 6 * 3600;
inline constexpr std::uint64_t MaxGameHostCalls = 1000 * 6 * 3600;

struct Verification {
    int status = 0;      // 0 verified; 2 malformed, not a replay, another version or too large; 3 parted or past a bound of real play; 4 stopped
    bool pastBound = false; // status 3 for a replay past a bound of real play
    std::string message; // what --verify prints on standard error for it ("LINE: ..." or "NAME: LINE: the run parted ...")
    int line = 0;        // the replay's line at fault, 0 when none
    std::vector<VerifiedGame> games; // each game that ended as the replay says, in order
    std::string program; // the header's program line ("tallybot 1.0.0"), empty when the header was not read
    int format = 0;      // the header's format version, 0 when it was not read
};

// The note --verify gives on standard error of a replay that another
// version of the program made, "NAME: made by tallybot 1.0.0 (replay format
// 1); this is tallybot 2.0.0"; empty when this version made it, or when the
// header was not read.
std::string otherVersionNote(const std::string& name, const Verification& verified);

// Plays a replay held in memory on a virtual clock: no disk, no standard
// streams, no global mutable state, so several may run at once on different
// threads.  stop is polled at each wait of the game; when it returns true
// the run ends with status 4.
Verification verifyReplayText(std::string_view text, const std::string& name,
                              const std::function<bool()>& stop = {});

// A reader from the start of the replay each time it is called; only the
// last one made is read from.
using ReplayOpener = std::function<std::unique_ptr<ReplayReader>()>;

// Reads the replay through once without playing it: empty when it is one
// this program reads, else "LINE: what is wrong", line set to LINE.
std::string checkReplay(const ReplayOpener& open, int& line);

// Reads the replay through once and counts its games and host calls:
// empty when they are within the bounds of real play, else "LINE: which
// bound it passes", line set to LINE.
std::string checkRealPlay(const ReplayOpener& open, int& line);

// The verification of verifyReplayText, of a replay opened by open; the
// machine's sound goes where outputs asks (nowhere by default).  With its
// sound going nowhere, the replay is read once: played as it is read and
// read through after the run, with the same outcome as checking it whole
// first (malformed anywhere: status 2; past a bound of real play anywhere:
// status 3 and no games).  With sound to write, it is checked whole before
// it plays, so that nothing is written for a replay refused.
Verification verifyReplayFrom(const ReplayOpener& open, const std::string& name, const std::function<bool()>& stop,
                          const MachineSetup& outputs = {});

// The same of a replay that can be read only once (a pipe), checked as it
// plays: the rest of it is read through after the run, and a replay found
// malformed anywhere gives status 2 and no games, as verifyReplayFrom does.
Verification verifyReplayOnce(ReplayReader& reader, const std::string& name, const std::function<bool()>& stop,
                              const MachineSetup& outputs = {});

// The line --verify prints for a game: "game N: score S, level L", and
// ", name "NAME"" when a name was typed: its CP437 letters in UTF-8, its
// control bytes (none that the game takes) as \xNN, a quote or a backslash
// with a backslash before it.
std::string verifiedGameLine(const VerifiedGame& game);

// For a replay of format version 1: the table its header gives, held in the
// host's memory at path, where the game reads it.
void giveReplayTable(ReplayHost& host, const ReplayHeader& header, const std::string& path);

// The line for standard error where a run parted from the replay of name.
std::string partingMessage(const std::string& name, const ReplayParting& parting, const ReplayHeader& header);

// A replay file.  A regular file is read from its start as many times as
// asked.  Anything else (a pipe) is read once: as it is asked for, a buffer
// at a time, when it is Streamed; or into memory first, no further than a
// replay can be long, to be read as often as a file (for a replay that is
// checked whole before it is shown).
class ReplayFileSource {
public:
    enum class OnePass { Streamed, InMemory };
    explicit ReplayFileSource(const std::string& path, OnePass onePass = OnePass::Streamed);
    ~ReplayFileSource();
    ReplayFileSource(const ReplayFileSource&) = delete;
    ReplayFileSource& operator=(const ReplayFileSource&) = delete;

    // Empty when the file is open; else the line for standard error.
    const std::string& error() const { return error_; }
    // Whether reader() may be asked for more than once.
    bool rereadable() const { return !streamed_; }
    // A reader from the file's start; the one made before it is done with.
    // Streamed, only the first one reads the file from its start.
    std::unique_ptr<ReplayReader> reader();

private:
    std::FILE* file_ = nullptr;
    bool inMemory_ = false;
    bool streamed_ = false;
    std::string text_;
    std::size_t size_ = 0;
    std::string error_;
};

} // namespace tallybot
