#pragma once
// A host around another that writes a replay of everything the game takes
// in through it: every key, every clock reading, key wait and date that the
// replay could not predict, what every read and save of a file found, the
// end of every game with the name typed at its entry, and the end of the
// run with the hash of what its saves wrote.
// Each event is written and flushed as it happens, so that a run that is
// killed leaves every input up to that moment.
//
// The clock the game sees is the virtual one a replay predicts (0 at the
// start, moved by every sleep to its deadline) whenever the inner host's
// reading is at most `hold` past it: a real clock wakes a little after each
// deadline, and logging every such reading would make the file large for
// nothing.  A reading further off (a key wait, a slow machine, a stopped
// game) is passed on as it is, and written.
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/Files.h"
#include "pc/Host.h"
#include "replay/ReplayFile.h"

namespace tallybot {

class RecordingHost : public Host {
public:
    // A hold of 2 ms: far below anything a player or the game can tell.
    static constexpr double DefaultHold = 0.002;

    // Writes the header at once.  The header's seed answers clockSeed and
    // its display answers display, so that the file says what the game got.
    // out stays the caller's, and must outlive the host.
    RecordingHost(Host& inner, std::FILE* out, const ReplayHeader& header, double hold = DefaultHold);

    void attach(const TextScreen& screen, KeyboardBuffer& keys) override;
    double now() override;
    void sleepUntil(double t) override;
    bool readKey(std::string& key) override;
    void waitForKey() override;
    void bell() override { inner_.bell(); }
    void setCursorVisible(bool visible) override { inner_.setCursorVisible(visible); }
    DisplayKind display() override { return header_.display; }
    std::tm localTime() override;
    std::uint32_t clockSeed() override { return header_.seed; }
    void setExitNote(const std::string& line) override { inner_.setExitNote(line); }
    Files& files() override { return files_; }
    [[noreturn]] void runProgram(const std::string& name) override;
    void noteGameOver(double score, int level) override;
    void noteName(const std::string& name) override;

    // The line that completes a copy of what has been written so far, as
    // though the run were stopped with status 0 in the call it is making
    // now: with it the copy plays out whole and verifies.  Empty once the
    // run has ended (the file is complete as it is).
    std::string stopLine() const;

    // Whether every line was written and flushed.
    bool written() const { return writeError_ == 0; }
    // Why not: the errno of the first failure (EIO where the call set none);
    // 0 while every line has been written.
    int writeError() const { return writeError_; }

private:
    friend class FilesOf<RecordingHost>;
    // The inner host's files, each read and save written as it returns.
    FileRead readFile(const std::string& path, std::size_t maxBytes);
    FileUpdate updateFile(const std::string& path, std::size_t maxBytes, const FileDecision& decide);
    // The inner host's.  A folder that cannot be made stops the save it was
    // for: that is written as a save that failed before its file was read,
    // which is how a replay, making no folders, meets it.
    std::string makeFolders(const std::string& path);

    // Writes an event that is not a call of its own (a game's end, a name,
    // a file's read or save).
    void recordBetweenCalls(ReplayEvent event);
    // Writes the event for the call being made (or, for a game's end,
    // between calls) with the count of calls since the one before.
    void record(ReplayEvent event);
    // The call has been made; counted toward the next event's gap unless
    // it was an event itself.
    void endCall();
    // The inner host ended the run in the middle of a call.
    void recordStop(const ProgramExit& exit);
    // Makes a call to the inner host; when the host ends the run in it,
    // records the end before passing it on.
    template <class Call>
    decltype(auto) passOn(Call call)
    {
        try {
            return call();
        } catch (const ProgramExit& exit) {
            recordStop(exit);
            throw;
        }
    }
    void write(const std::string& text);

    Host& inner_;
    std::FILE* out_;
    ReplayHeader header_;
    double hold_;
    const TextScreen* screen_ = nullptr;
    double clock_ = 0;            // what the game was last told, the replay's prediction
    std::uint64_t calls_ = 0;     // calls since the last event
    bool eventThisCall_ = false;
    bool ended_ = false;
    std::string lastEvent_; // the last event's line, which "=" repeats
    int writeError_ = 0;
    std::uint64_t saved_; // the hash of what the run's saves wrote
    FilesOf<RecordingHost> files_{*this};
};

} // namespace tallybot
