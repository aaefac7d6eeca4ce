#pragma once
// A host around another that plays a replay: the game gets the replay's
// keys, clock readings, key waits, dates, seed, display and files, in the
// order it asks for them, while the inner host shows the screen, plays the
// sound and lets the time pass (a terminal at the speed of the run, the
// headless host with its dumps, or a bare clock as fast as it runs).  Keys
// typed on the inner host take no part, and no file of the inner host is
// read or written: a replay of format version 1 plays with its own copy of
// the table in memory, a later one with the reads and saves it holds.
//
// The game must ask for its inputs exactly where the recorded run did; where
// it does not (another program, an altered file), and where a game ends with
// another score, level or screen than the replay says, a name typed or a
// table saved is another than the replay says, the run has parted from the
// replay: parting() says where and how, and the run ends with status 3.  At
// the replay's end the run ends with status 0.
//
// The events are read from the replay as they are due, one ahead: what the
// host holds does not grow with the replay.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pc/Files.h"
#include "pc/Host.h"
#include "replay/ReplayFile.h"

namespace tallybot {

// The host calls that count toward an event's gap.
enum class ReplayCall { Clock, Sleep, KeyRead, KeyWait, Date };

struct ReplayParting {
    int line = 0;        // the replay's line where the run left it
    std::string message; // what the game did and what the replay has there
};

class ReplayHost : public Host {
public:
    // What becomes of a run past the end of a replay cut short (a recording
    // killed, or copied while it was written).
    enum class PastACut {
        Part,   // it parts there: nothing after it can be checked
        PlayOn, // it goes on with no more keys, the clock as predicted, until
                // it waits for a key: what a killed run did after its last input
        End,    // it ends there with status 0, as it stood at the last event
                // (endedAtTheCut() says so): a replay shown to someone watching
    };

    // Plays the events of reader, whose header has been read; the reader
    // must outlive the host.
    ReplayHost(Host& inner, ReplayReader& reader, PastACut pastACut = PastACut::Part);

    void attach(const TextScreen& screen, KeyboardBuffer& keys) override;
    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void bell() override { inner_.bell(); }
    void setCursorVisible(bool visible) override { inner_.setCursorVisible(visible); }
    DisplayKind display() override { return header().display; }
    std::tm localTime() override;
    std::uint32_t clockSeed() override { return header().seed; }
    // The notes of a replayed run are about its own copy of the table, not
    // the player's: none is passed on.
    void setExitNote(const std::string&) override {}
    Files& files() override;
    [[noreturn]] void runProgram(const std::string& name) override;
    void noteGameOver(double score, int level) override;
    void noteName(const std::string& name) override;

    // The files in memory: for a replay of format version 1 the session
    // puts the table the replay's header gives where the game reads it.
    MemoryFiles& memoryFiles() { return memory_; }

    // Called at the end of each game that ended as the replay says: its
    // number from 1, its score and level.
    void onGame(std::function<void(int, double, int)> heard) { onGame_ = std::move(heard); }
    // Called when the name typed at the entry of game number n is taken.
    void onName(std::function<void(int, const std::string&)> heard) { onName_ = std::move(heard); }
    // Set once the run has parted from the replay.
    const std::optional<ReplayParting>& parting() const { return parting_; }
    // Games ended as the replay says.
    int games() const { return games_; }
    // Whether the run ended at the last event of a replay cut short (End).
    bool endedAtTheCut() const { return endedAtTheCut_; }

private:
    friend class FilesOf<ReplayHost>;
    // The reads and saves a replay holds, given back as they are due; the
    // files as they stand are kept in memory meanwhile, for a run that
    // plays on past the cut of a replay cut short.
    FileRead readFile(const std::string& path, std::size_t maxBytes);
    FileUpdate updateFile(const std::string& path, std::size_t maxBytes, const FileDecision& decide);
    bool playingOnPastTheCut();
    void keep(const std::string& path, const FileRead& found);

    const ReplayHeader& header() const { return reader_->header(); }
    // The next event, read when first asked for; null at the replay's end
    // (or where it can no longer be read: the run parts there).  Every host
    // call asks, and most find the event read already: that is answered
    // here, the reading and the end out of line.
    const ReplayEvent* peek() { return hasAhead_ ? &ahead_ : readAhead(); }
    const ReplayEvent* readAhead();
    void take() { hasAhead_ = false; }
    // The event that belongs to this call, if one is due; parts the run
    // when the due event belongs to another kind of call, and when a call is
    // made after the last event of a replay that was cut short (see PastACut).
    const ReplayEvent* beginCall(ReplayCall call)
    {
        const ReplayEvent* e = due();
        if (e && !(belongsTo(*e, call)))
            partAtCall(call, *e);
        return e;
    }
    // Whether the event is the outcome of such a call; the end of the run
    // may come in any call but only as the host ended it, the end of a game
    // in none.
    static bool belongsTo(const ReplayEvent& e, ReplayCall call);
    [[noreturn]] void partAtCall(ReplayCall call, const ReplayEvent& e);
    // The next event if it is due now, after the calls made since the one
    // before; parts the run when a replay cut short has no more, unless it
    // plays on past the cut.
    const ReplayEvent* due()
    {
        const ReplayEvent* e = peek();
        if (!e)
            return dueAtTheEnd();
        return e->gap == calls_ ? e : nullptr;
    }
    // due() when no event is left: null for a run that plays on past the
    // cut; else the run ends or parts.
    const ReplayEvent* dueAtTheEnd();
    // The event due between calls (a file's read or save, a name): parts
    // the run when it is not of that kind.
    const ReplayEvent& dueBetweenCalls(ReplayEvent::Kind kind, const std::string& what);
    void endCall(const ReplayEvent* event)
    {
        if (event) {
            take();
            calls_ = 0;
        } else {
            ++calls_;
        }
    }
    // The clock moved to t by the replay's word: the inner host lets the
    // time pass as well.
    void moveClock(double t, const ReplayEvent& event);
    // The replay ends the run here, once the time it ended at has come.
    [[noreturn]] void endRun(const ReplayEvent& event);
    // Parts the run when its saves wrote other tables than the replay's
    // end says.
    void checkSaved(const ReplayEvent& end);
    [[noreturn]] void part(int line, const std::string& message);
    // Where the next event stands, and what it is, for a message.
    int nextLine();
    bool pastTheCut();
    std::string nextDescription();

    Host& inner_;
    ReplayReader* reader_;
    PastACut pastACut_;
    const TextScreen* screen_ = nullptr;
    ReplayEvent ahead_;      // the next event, once read; its room kept for the one after
    bool hasAhead_ = false;  // ahead_ holds the next event
    bool atEnd_ = false;     // no event is left to read
    std::uint64_t calls_ = 0; // calls since the last event taken
    double clock_ = 0;
    int games_ = 0;
    std::uint64_t saved_; // the hash of what the run's saves wrote
    MemoryFiles memory_;
    FilesOf<ReplayHost> recorded_{*this};
    std::function<void(int, double, int)> onGame_;
    std::function<void(int, const std::string&)> onName_;
    std::optional<ReplayParting> parting_;
    bool endedAtTheCut_ = false;
};

// A host with a clock of its own and nothing else: no screen to show, no
// keys, no sound, no files, every wait over at once.  The inner host of a
// replay played as fast as it runs.
class BareHost : public Host {
public:
    void attach(const TextScreen&, KeyboardBuffer&) override {}
    double now() override { return now_; }
    void sleepUntil(double t) override { now_ = now_ < t ? t : now_; }
    bool readKey(std::string&) override { return false; }
    // No key will ever come: the run is over.
    void waitForKey() override { throw ProgramExit{0, {}}; }
    void setCursorVisible(bool) override {}
    DisplayKind display() override { return DisplayKind::Palette; }
    std::tm localTime() override { return tmOf(addSeconds(WallTime{}, static_cast<long long>(now_))); }
    std::uint32_t clockSeed() override { return 1; }
    void setExitNote(const std::string&) override {}
    Files& files() override { return files_; }
    [[noreturn]] void runProgram(const std::string& name) override { throw ProgramExit{0, name}; }

private:
    double now_ = 0;
    MemoryFiles files_;
};

} // namespace tallybot
