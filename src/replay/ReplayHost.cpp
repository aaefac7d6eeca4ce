/*
 * Answers a game's host calls from a replay's events and stops the run where the two disagree.
 * Calls go through beginCall() and endCall(): an event is due when its gap equals calls_, the
 * calls made since the last event was taken, and a call with nothing due is counted. Game ends,
 * names and files come between calls and are checked against the event due there. Disagreements go
 * through part(), which keeps the place and throws ProgramExit with status 3; a matched end throws
 * status 0.
 */
#include "replay/ReplayHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include "pc/Printable.h"
#include "replay/ReplayNumbers.h"

namespace tallybot {

namespace {

using Kind = ReplayEvent::Kind;

const char* callText(ReplayCall call)
{
    switch (call) {
    case ReplayCall::Clock: return "reads the clock";
    case ReplayCall::Sleep: return "sleeps";
    case ReplayCall::KeyRead: return "reads a key";
    case ReplayCall::KeyWait: return "waits for a key";
    case ReplayCall::Date: break;
    }
    return "reads the date";
}

// Whether the event is the run's end that the host made, not the game.
bool hostEnded(const ReplayEvent& e) { return e.kind == Kind::End && e.handOverTo.empty(); }

std::string timeText(double t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f s", t);
    return buf;
}

// games counts the games already ended. With games at 2, a game-over event is that of game 3; the
// name event follows once noteGameOver() has raised the count to 3, so it uses the count as it
// stands.
std::string describe(const ReplayEvent& e, int games)
{
    switch (e.kind) {
    case Kind::Key: return "a key read (" + replayKeyName(e.key) + ")";
    case Kind::Clock: return "a clock reading";
    case Kind::KeyWait: return "a key wait";
    case Kind::Date: return "a date reading";
    case Kind::GameOver: return "the end of game " + std::to_string(games + 1);
    case Kind::Name: return "the name of game " + std::to_string(games) + " (\"" + printable(e.name) + "\")";
    case Kind::FileRead: return "a file read";
    case Kind::Save: return "a save";
    case Kind::End: break;
    }
    return e.handOverTo.empty() ? "the end of the run" : "the hand-over to " + printable(e.handOverTo);
}

} // namespace

ReplayHost::ReplayHost(Host& inner, ReplayReader& reader, PastACut pastACut)
    : inner_(inner), reader_(&reader), pastACut_(pastACut), saved_(NoBytesHash)
{
}

// Once the reader has run out, atEnd_ keeps it from being asked again. The error is looked at on
// later calls too, so null comes back only when the events ended without one.
const ReplayEvent* ReplayHost::readAhead()
{
    if (!atEnd_) {
        if (reader_->next(ahead_)) {
            hasAhead_ = true;
            return &ahead_;
        }
        atEnd_ = true;
    }
    if (reader_->errorLine() != 0)
        part(reader_->errorLine(), reader_->error()); // the file changed since it was checked
    return nullptr;
}

bool ReplayHost::pastTheCut() { return !peek() && !reader_->complete(); }

void ReplayHost::attach(const TextScreen& screen, KeyboardBuffer& keys)
{
    screen_ = &screen;
    inner_.attach(screen, keys);
}

int ReplayHost::nextLine()
{
    const ReplayEvent* e = peek();
    return e ? e->line : reader_->endLine();
}

std::string ReplayHost::nextDescription()
{
    if (!peek())
        return "its end";
    const ReplayEvent& e = *peek();
    // calls_ cannot pass the gap, since a call made when the two are equal takes the event or ends
    // the run. With a gap of 5 and 3 calls made, the event is 2 host calls later.
    const std::uint64_t later = e.gap - calls_;
    return describe(e, games_) +
           (later == 0 ? std::string(" here") : " " + std::to_string(later) + " host calls later");
}

void ReplayHost::part(int line, const std::string& message)
{
    // The first parting stands: a further call throws again but leaves its line and message alone.
    if (!parting_)
        parting_ = ReplayParting{line, message};
    throw ProgramExit{3, {}};
}

bool ReplayHost::belongsTo(const ReplayEvent& e, ReplayCall call)
{
    switch (e.kind) {
    case Kind::Clock: return call == ReplayCall::Clock;
    case Kind::Key: return call == ReplayCall::KeyRead;
    case Kind::KeyWait: return call == ReplayCall::KeyWait;
    case Kind::Date: return call == ReplayCall::Date;
    case Kind::GameOver:
    case Kind::Name:
    case Kind::FileRead:
    case Kind::Save: return false;
    case Kind::End: break;
    }
    // An end that names a hand-over belongs to no host call; runProgram() takes it. One the host
    // made fits a call of any kind, sleeps included.
    return hostEnded(e);
}

void ReplayHost::partAtCall(ReplayCall call, const ReplayEvent& e)
{
    part(e.line, std::string("the game ") + callText(call) + " where the replay has " + describe(e, games_));
}

const ReplayEvent* ReplayHost::dueAtTheEnd()
{
    if (playingOnPastTheCut())
        return nullptr;
    if (pastTheCut() && pastACut_ == PastACut::End) {
        endedAtTheCut_ = true;
        throw ProgramExit{0, {}};
    }
    // A complete replay's last event ends the run: only one cut short gets here.
    part(reader_->endLine(), reader_->complete() ? "the replay has ended, and the run goes on"
                                                 : "the replay ends here, cut short, and the run goes on");
}

// Callers test playingOnPastTheCut() first, since the null due() gives there would part the run.
// The reference is to ahead_, which the next read overwrites.
const ReplayEvent& ReplayHost::dueBetweenCalls(Kind kind, const std::string& what)
{
    const ReplayEvent* e = due();
    if (!e || e->kind != kind)
        part(nextLine(), what + " here, and the replay has " + nextDescription());
    return *e;
}

void ReplayHost::moveClock(double t, const ReplayEvent& event)
{
    // Equal times pass: with the clock at 2.5, an event at 2.5 is taken and one at 2.4 parts the
    // run.
    if (t < clock_)
        part(event.line, "the replay's clock (" + timeText(t) + ") is behind the game's here (" + timeText(clock_) +
                             ")");
    clock_ = t;
    inner_.sleepUntil(clock_);
}

void ReplayHost::checkSaved(const ReplayEvent& end)
{
    if (end.saved && *end.saved != saved_)
        part(end.line, "the run's saves wrote tables of hash " + hash64Text(saved_) +
                           "; the replay says " + hash64Text(*end.saved));
}

void ReplayHost::endRun(const ReplayEvent& event)
{
    // Checked before the clock moves, so a differing save parts the run without waiting for the
    // end time.
    checkSaved(event);
    const ReplayEvent end = event;
    take();
    if (end.time)
        moveClock(*end.time, end);
    throw ProgramExit{0, {}};
}

double ReplayHost::now()
{
    const ReplayEvent* e = beginCall(ReplayCall::Clock);
    if (e && e->kind == Kind::End)
        endRun(*e);
    // With no event due the reading is clock_ as it stands: 1.5 after a sleep until 1.5.
    if (e)
        moveClock(*e->time, *e);
    endCall(e);
    return clock_;
}

void ReplayHost::sleepUntil(double t)
{
    const ReplayEvent* e = beginCall(ReplayCall::Sleep);
    if (e)
        endRun(*e); // only the end of the run belongs to a sleep
    // A sleep until a time already past leaves the clock where it is.
    clock_ = std::max(clock_, t);
    inner_.sleepUntil(clock_);
    endCall(e);
}

bool ReplayHost::readKey(std::string& key)
{
    const ReplayEvent* e = beginCall(ReplayCall::KeyRead);
    // The inner host's own keys are read and dropped (in a terminal, the
    // player's; Ctrl-C still ends the run, as a signal).
    std::string typed;
    while (inner_.readKey(typed)) {
    }
    if (e && e->kind == Kind::End)
        endRun(*e);
    const bool got = e != nullptr;
    if (got)
        key = e->key;
    endCall(e);
    return got;
}

void ReplayHost::waitForKey()
{
    const ReplayEvent* e = beginCall(ReplayCall::KeyWait);
    // A wait needs an event of its own: without one the run parts, even under PlayOn, where due()
    // gives null past the cut.
    if (!e)
        part(nextLine(), pastTheCut() ? std::string("the replay ends here, cut short, and the game waits for a key")
                                      : "the game waits for a key here, and the replay has " + nextDescription());
    if (e->kind == Kind::End)
        endRun(*e);
    if (e->time)
        moveClock(*e->time, *e);
    endCall(e);
}

std::tm ReplayHost::localTime()
{
    const ReplayEvent* e = beginCall(ReplayCall::Date);
    if (e && e->kind == Kind::End)
        endRun(*e);
    // Copied before endCall() gives the event up.
    const WallTime w = e ? e->date : predictedDate(header().start, clock_);
    endCall(e);
    return tmOf(w);
}

void ReplayHost::runProgram(const std::string& name)
{
    const ReplayEvent* e = due();
    // Past a cut the run parts here under PlayOn too, as no event is left to match the hand-over.
    if (!e || e->kind != Kind::End || e->handOverTo != name)
        part(nextLine(), "the game hands over to " + printable(name) + " here, and the replay has " + nextDescription());
    checkSaved(*e);
    take();
    inner_.runProgram(name);
    std::abort(); // hosts never come back from runProgram
}

void ReplayHost::noteGameOver(double score, int level)
{
    if (playingOnPastTheCut()) {
        // Nothing to check it against: the game goes on to its name entry.
        inner_.noteGameOver(score, level);
        return;
    }
    const int game = games_ + 1;
    const ReplayEvent* e = &dueBetweenCalls(Kind::GameOver, "game " + std::to_string(game) + " ends");
    const std::uint64_t hash = screen_ ? screenHash(*screen_) : 0;
    // Scores are compared without a tolerance: a difference in the last bit parts the run.
    if (e->score != score || e->level != level || e->screenHash != hash)
        part(e->line, "game " + std::to_string(game) + " ends with score " + scoreText(score) + ", level " +
                          std::to_string(level) + " and screen " + hash64Text(hash) + "; the replay says score " +
                          scoreText(e->score) + ", level " + std::to_string(e->level) + " and screen " +
                          hash64Text(e->screenHash));
    take();
    // The next event's gap counts host calls from here; the note itself is not one of them.
    calls_ = 0;
    games_ = game;
    if (onGame_)
        onGame_(game, score, level);
    inner_.noteGameOver(score, level);
}

void ReplayHost::noteName(const std::string& name)
{
    // Version 1 has no names: the game's own is the one typed.
    if (header().version > 1 && !playingOnPastTheCut()) {
        const std::string what = "the name \"" + printable(name) + "\" is typed at game " + std::to_string(games_) +
                                 "'s entry";
        const ReplayEvent& e = dueBetweenCalls(Kind::Name, what);
        if (e.name != name)
            part(e.line, what + "; the replay says \"" + printable(e.name) + "\"");
        take();
        calls_ = 0;
    }
    if (onName_)
        onName_(games_, name);
    inner_.noteName(name);
}

Files& ReplayHost::files()
{
    if (header().version == 1)
        return memory_;
    return recorded_;
}

bool ReplayHost::playingOnPastTheCut() { return pastACut_ == PastACut::PlayOn && pastTheCut(); }

void ReplayHost::keep(const std::string& path, const FileRead& found)
{
    // Anything but a regular file clears the path, or a read past the cut would still find earlier
    // contents.
    if (found.kind == FileKind::Regular)
        memory_.put(path, found.bytes);
    else
        memory_.remove(path);
}

FileRead ReplayHost::readFile(const std::string& path, std::size_t maxBytes)
{
    if (playingOnPastTheCut())
        return memory_.read(path, maxBytes);
    const ReplayEvent& e = dueBetweenCalls(Kind::FileRead, "the game reads a file");
    // Copied before take(). The recorded read comes back as it is; maxBytes counts only past the
    // cut.
    FileRead found = e.file;
    take();
    calls_ = 0;
    keep(path, found);
    return found;
}

FileUpdate ReplayHost::updateFile(const std::string& path, std::size_t maxBytes, const FileDecision& decide)
{
    if (playingOnPastTheCut())
        return memory_.update(path, maxBytes, decide);
    const ReplayEvent& e = dueBetweenCalls(Kind::Save, "the game saves a file");
    FileUpdate update;
    update.reached = e.reached;
    update.found = e.file;
    update.error = e.error;
    update.keptAs = e.keptAs;
    take();
    calls_ = 0;
    if (update.reached) {
        keep(path, update.found);
        // The game decides anew on the recorded contents, so saved_ reflects what this run would
        // write, not what the replay claims.
        const FileRewrite rewrite = decide(update.found);
        if (rewrite.write && update.error.empty()) {
            // Hashing onto the previous value makes the order of the saves count as well as their
            // bytes. A save recorded with an error adds nothing.
            saved_ = bytesHash(rewrite.contents, saved_);
            memory_.put(path, rewrite.contents);
        }
    }
    return update;
}

} // namespace tallybot
