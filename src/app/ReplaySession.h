#pragma once
// What --record, --replay and --verify make of a run: the recording or the
// replaying host around the entry's own, the machine's setup to go with it,
// and what is left to say once the run is over.  Without those options the
// session does nothing at all.
//
// A replay plays with its own files in memory, as the recorded run found
// them: the player's table is never read or written by a replay, and the
// listing shows what it did.  The replay is read through once before it is
// played, so that a malformed one is refused before anything is shown; it
// is then read again as it plays, never held whole.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/Machine.h"
#include "app/Options.h"
#include "app/Verification.h"
#include "pc/Host.h"
#include "replay/RecordingHost.h"
#include "replay/ReplayFile.h"
#include "replay/ReplayHost.h"

namespace tallybot {

class ReplaySession {
public:
    // Reads the replay to play, or creates the file to record to, as the
    // options ask.  Nothing is said yet: see error().
    // A replay shown (--replay) does past the end of a replay cut short what
    // shownPastACut says (by default it plays on until the game waits for a
    // key); one verified parts there.
    explicit ReplaySession(const Options& options,
                           ReplayHost::PastACut shownPastACut = ReplayHost::PastACut::PlayOn);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Empty when the session is ready; else the line for standard error
    // (a file that cannot be read or created, a malformed replay), and the
    // status to end with.
    const std::string& error() const { return error_; }
    int errorStatus() const { return errorStatus_; }

    bool replaying() const { return reader_ != nullptr; }
    // The replay's file, for messages (printable).
    std::string name() const;
    // The display the game is to have: the replay's, else the one asked for.
    std::optional<DisplayKind> display(std::optional<DisplayKind> asked) const;
    // How many times as fast as it was played the replay is shown.
    double speed() const { return speed_; }

    // The host for the machine: inner itself, or a recording or a replaying
    // host around it (a replay's host with its files in memory); the setup
    // gets the replay's seed and the inner host's clock for the audio
    // device.  realClockRate:
    // for a host on a real clock, the game seconds in one of its real
    // seconds (a reading up to 2 ms of real time past a deadline counts as
    // the deadline); 0 for a virtual clock, which is exact.
    Host& wrap(Host& inner, MachineSetup& setup, double realClockRate = 0);

    // The replay recorded so far, complete (RecordingHost::stopLine) so
    // that it plays out whole; empty when the session does not record.
    std::string recordedSoFar() const;

    // After the run: the lines for standard error (a recording that could
    // not be written whole; where the run parted from the replay), with the
    // status made 1 or 3 to match.  A replay never hands over to the menu
    // program: it only shows that the recorded run did.
    std::string finish(ProgramExit& exit);

private:
    std::string name_; // the file, for messages
    bool verifying_ = false;
    ReplayHost::PastACut shownPastACut_ = ReplayHost::PastACut::PlayOn;
    std::string error_;
    int errorStatus_ = 0;
    double speed_ = 1;
    std::unique_ptr<ReplayFileSource> source_;
    std::unique_ptr<ReplayReader> reader_;
    std::unique_ptr<ReplayHost> replayHost_;
    std::FILE* recordFile_ = nullptr;
    std::unique_ptr<RecordingHost> recorder_;
};

// The program and its version, as the first line of --version gives them.
std::string programVersion();

} // namespace tallybot
