#include "replay/ReplayHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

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

// Whether an event of that kind is the outcome of a call of that kind; the
// end of the run may come in any call, the end of a game in none.
bool belongs(Kind kind, ReplayCall call)
{
    switch (kind) {
    case Kind::Clock: return call == ReplayCall::Clock;
    case Kind::Key: return call == ReplayCall::KeyRead;
    case Kind::KeyWait: return call == ReplayCall::KeyWait;
    case Kind::Date: return call == ReplayCall::Date;
    case Kind::GameOver: return false;
    case Kind::End: break;
    }
    return true;
}

// Whether the event is the run's end that the host made, not the game.
bool hostEnded(const ReplayEvent& e) { return e.kind == Kind::End && e.handOverTo.empty(); }

std::string timeText(double t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f s", t);
    return buf;
}

std::string describe(const ReplayEvent& e, int games)
{
    switch (e.kind) {
    case Kind::Key: return "a key read (" + replayKeyName(e.key) + ")";
    case Kind::Clock: return "a clock reading";
    case Kind::KeyWait: return "a key wait";
    case Kind::Date: return "a date reading";
    case Kind::GameOver: return "the end of game " + std::to_string(games + 1);
    case Kind::End: break;
    }
    return e.handOverTo.empty() ? "the end of the run" : "the hand-over to " + e.handOverTo;
}

} // namespace

ReplayHost::ReplayHost(Host& inner, const Replay& replay, PastACut pastACut)
    : inner_(inner), replay_(replay), pastACut_(pastACut)
{
}

bool ReplayHost::pastTheCut() const { return next_ >= replay_.events.size() && !replay_.complete; }

void ReplayHost::attach(const TextScreen& screen, KeyboardBuffer& keys)
{
    screen_ = &screen;
    inner_.attach(screen, keys);
}

int ReplayHost::nextLine() const
{
    return next_ < replay_.events.size() ? replay_.events[next_].line : replay_.endLine;
}

std::string ReplayHost::nextDescription() const
{
    if (next_ >= replay_.events.size())
        return "its end";
    const ReplayEvent& e = replay_.events[next_];
    const std::uint64_t later = e.gap - calls_;
    return describe(e, games_) +
           (later == 0 ? std::string(" here") : " " + std::to_string(later) + " host calls later");
}

void ReplayHost::part(int line, const std::string& message)
{
    if (!parting_)
        parting_ = ReplayParting{line, message};
    throw ProgramExit{3, {}};
}

const ReplayEvent* ReplayHost::beginCall(ReplayCall c)
{
    const ReplayEvent* e = due();
    if (e && !(belongs(e->kind, c) && (e->kind != Kind::End || hostEnded(*e))))
        part(e->line, std::string("the game ") + callText(c) + " where the replay has " + describe(*e, games_));
    return e;
}

const ReplayEvent* ReplayHost::due()
{
    if (next_ >= replay_.events.size()) {
        if (pastTheCut() && pastACut_ == PastACut::PlayOn)
            return nullptr;
        if (pastTheCut() && pastACut_ == PastACut::End) {
            endedAtTheCut_ = true;
            throw ProgramExit{0, {}};
        }
        // A complete replay's last event ends the run: only one cut short gets here.
        part(replay_.endLine, replay_.complete ? "the replay has ended, and the run goes on"
                                               : "the replay ends here, cut short, and the run goes on");
    }
    const ReplayEvent& e = replay_.events[next_];
    return e.gap == calls_ ? &e : nullptr;
}

void ReplayHost::endCall(const ReplayEvent* event)
{
    if (event) {
        ++next_;
        calls_ = 0;
    } else {
        ++calls_;
    }
}

void ReplayHost::moveClock(double t, const ReplayEvent& event)
{
    if (t < clock_)
        part(event.line, "the replay's clock (" + timeText(t) + ") is behind the game's here (" + timeText(clock_) +
                             ")");
    clock_ = t;
    inner_.sleepUntil(clock_);
}

void ReplayHost::endRun(const ReplayEvent& event)
{
    if (event.time)
        moveClock(*event.time, event);
    ++next_;
    throw ProgramExit{0, {}};
}

double ReplayHost::now()
{
    const ReplayEvent* e = beginCall(ReplayCall::Clock);
    if (e && e->kind == Kind::End)
        endRun(*e);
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
    endCall(e);
    if (!e)
        return false;
    key = e->key;
    return true;
}

void ReplayHost::waitForKey()
{
    const ReplayEvent* e = beginCall(ReplayCall::KeyWait);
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
    const WallTime w = e ? e->date : predictedDate(replay_.header.start, clock_);
    endCall(e);
    return tmOf(w);
}

void ReplayHost::runProgram(const std::string& name)
{
    const ReplayEvent* e = due();
    if (!e || e->kind != Kind::End || e->handOverTo != name)
        part(nextLine(), "the game hands over to " + name + " here, and the replay has " + nextDescription());
    ++next_;
    inner_.runProgram(name);
    std::abort(); // hosts never come back from runProgram
}

void ReplayHost::noteGameOver(double score, int level)
{
    if (pastTheCut() && pastACut_ == PastACut::PlayOn) {
        // Nothing to check it against: the game goes on to its name entry.
        inner_.noteGameOver(score, level);
        return;
    }
    const int game = games_ + 1;
    const ReplayEvent* e = due();
    if (!e || e->kind != Kind::GameOver)
        part(nextLine(), "game " + std::to_string(game) + " ends here, and the replay has " + nextDescription());
    const std::uint64_t hash = screen_ ? screenHash(*screen_) : 0;
    if (e->score != score || e->level != level || e->screenHash != hash)
        part(e->line, "game " + std::to_string(game) + " ends with score " + scoreText(score) + ", level " +
                          std::to_string(level) + " and screen " + screenHashText(hash) + "; the replay says score " +
                          scoreText(e->score) + ", level " + std::to_string(e->level) + " and screen " +
                          screenHashText(e->screenHash));
    ++next_;
    calls_ = 0;
    games_ = game;
    if (onGame_)
        onGame_(game, score, level);
    inner_.noteGameOver(score, level);
}

} // namespace tallybot
