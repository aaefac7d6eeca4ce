/*
 * Stands between the game and a real host, passes calls on and logs the answers a replay could not
 * work out for itself: clock steps, keys, unexpected dates, file results and the end. Calls that
 * log nothing are only counted, and the count goes out as the gap of the next event, which places
 * that event in the sequence of calls. The game sees clock_ rather than the host's own time, so
 * what it is told matches what the log says.
 */
#include "replay/RecordingHost.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace tallybot {

RecordingHost::RecordingHost(Host& inner, std::FILE* out, const ReplayHeader& header, double hold)
    : inner_(inner), out_(out), header_(header), hold_(hold), saved_(NoBytesHash)
{
    // The reads of the table are events of their own: the header has none.
    header_.version = ReplayFormatVersion;
    header_.table.clear();
    write(replayHeaderText(header_));
}

void RecordingHost::attach(const TextScreen& screen, KeyboardBuffer& keys)
{
    screen_ = &screen;
    inner_.attach(screen, keys);
}

double RecordingHost::now()
{
    const double real = passOn([&] { return inner_.now(); });
    // Small advances are held back to keep the log short. With clock_ at 10.0 and hold_ at 0.05, a
    // real time of 10.04 still returns 10.0 and logs nothing, while 10.06 is logged and becomes
    // the clock.
    if (real > clock_ + hold_) {
        clock_ = real;
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::Clock;
        e.time = real;
        record(e);
    }
    endCall();
    return clock_;
}

void RecordingHost::sleepUntil(double t)
{
    passOn([&] { inner_.sleepUntil(t); });
    // No event is needed, since the new time follows from the game's own argument. The maximum
    // keeps a time already past from turning the clock back.
    clock_ = std::max(clock_, t);
    endCall();
}

bool RecordingHost::readKey(std::string& key)
{
    const bool got = passOn([&] { return inner_.readKey(key); });
    if (got) {
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::Key;
        e.key = key;
        record(e);
    }
    endCall();
    return got;
}

void RecordingHost::waitForKey()
{
    const double real = passOn([&] {
        inner_.waitForKey();
        return inner_.now();
    });
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::KeyWait;
    // The wait is logged in any case, but carries a time only if the clock moved by more than the
    // hold.
    if (real > clock_ + hold_) {
        clock_ = real;
        e.time = real;
    }
    record(e);
    endCall();
}

std::tm RecordingHost::localTime()
{
    const std::tm t = passOn([&] { return inner_.localTime(); });
    const WallTime read = wallTimeOf(t);
    // A date that follows from the start in the header and the clock is left out.
    if (read != predictedDate(header_.start, clock_)) {
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::Date;
        e.date = read;
        record(e);
    }
    endCall();
    return t;
}

void RecordingHost::runProgram(const std::string& name)
{
    // The end is written first because the inner call does not return; ended_ then keeps
    // recordStop from writing a second one.
    if (!ended_) {
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::End;
        e.handOverTo = name;
        e.saved = saved_;
        record(e);
        ended_ = true;
    }
    inner_.runProgram(name);
    std::abort(); // hosts never come back from runProgram
}

void RecordingHost::noteGameOver(double score, int level)
{
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::GameOver;
    e.score = score;
    e.level = level;
    e.screenHash = screen_ ? screenHash(*screen_) : 0;
    recordBetweenCalls(e);
    inner_.noteGameOver(score, level);
}

void RecordingHost::noteName(const std::string& name)
{
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::Name;
    e.name = name;
    recordBetweenCalls(e);
    inner_.noteName(name);
}

// Logs something that is not a counted host call. If the flag stayed set, the next quiet call
// would not be counted and the following gap would be one too small.
void RecordingHost::recordBetweenCalls(ReplayEvent event)
{
    record(std::move(event));
    eventThisCall_ = false; // not a call of its own
}

FileRead RecordingHost::readFile(const std::string& path, std::size_t maxBytes)
{
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::FileRead;
    e.file = inner_.files().read(path, maxBytes);
    recordBetweenCalls(e);
    return e.file;
}

std::string RecordingHost::makeFolders(const std::string& path)
{
    const std::string error = inner_.files().makeFolders(path);
    // Only a failure is logged; success leaves no trace in the log.
    if (!error.empty()) {
        ReplayEvent e;
        e.kind = ReplayEvent::Kind::Save;
        e.error = error;
        recordBetweenCalls(e);
    }
    return error;
}

FileUpdate RecordingHost::updateFile(const std::string& path, std::size_t maxBytes, const FileDecision& decide)
{
    std::optional<std::string> written;
    const FileUpdate update = inner_.files().update(path, maxBytes, [&](const FileRead& found) {
        // The service may ask twice (without the lock, then under it): what
        // the last answer decided is what was written.
        FileRewrite rewrite = decide(found);
        written = rewrite.write ? std::optional<std::string>(rewrite.contents) : std::nullopt;
        return rewrite;
    });
    // Only contents that were really written enter the hash, each chained onto the one before, so
    // their order matters too.
    if (written && update.error.empty())
        saved_ = bytesHash(*written, saved_);
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::Save;
    e.reached = update.reached;
    // The file's contents are logged only if the update got as far as reading them.
    if (update.reached)
        e.file = update.found;
    e.error = update.error;
    e.keptAs = update.keptAs;
    recordBetweenCalls(e);
    return update;
}

void RecordingHost::recordStop(const ProgramExit& exit)
{
    if (ended_)
        return;
    ended_ = true;
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::End;
    e.status = exit.status;
    // Where the clock had got to: a replay lets time pass until then.
    double real = clock_;
    // The inner host may itself end the game when asked for the time; the clock then stays where
    // it was and the event carries no time.
    try {
        real = inner_.now();
    } catch (const ProgramExit&) {
    }
    if (real > clock_ + hold_)
        e.time = real;
    e.saved = saved_;
    record(e);
}

// Gives the line that would end the log if the game stopped now, without changing any state, so
// recording can go on afterwards. It is empty once a real end is written.
std::string RecordingHost::stopLine() const
{
    if (ended_)
        return {};
    ReplayEvent e;
    e.kind = ReplayEvent::Kind::End;
    e.status = 0;
    e.gap = calls_;
    e.saved = saved_;
    std::string text = replayEventText(e);
    return text == lastEvent_ ? std::string("=\n") : text;
}

void RecordingHost::record(ReplayEvent event)
{
    // After three quiet calls a key is logged with gap 3, and counting starts again from zero.
    event.gap = calls_;
    calls_ = 0;
    eventThisCall_ = true;
    std::string text = replayEventText(event);
    // The gap is part of the compared text, so "=" stands for the same event after the same number
    // of quiet calls.
    if (text == lastEvent_) {
        write("=\n");
        return;
    }
    write(text);
    lastEvent_ = std::move(text);
}

// A call that logged an event is already represented by it, so only the others add to the gap.
void RecordingHost::endCall()
{
    if (!eventThisCall_)
        ++calls_;
    eventThisCall_ = false;
}

void RecordingHost::write(const std::string& text)
{
    // After the first failure nothing more is written, so the log breaks off there rather than
    // going on with a hole in it. The game itself plays on.
    if (writeError_ != 0 || out_ == nullptr)
        return;
    errno = 0;
    // Flushing after each line keeps what was logged so far if the program dies. EIO stands in
    // when the library sets no errno, so that a failure is never stored as 0.
    if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0)
        writeError_ = errno != 0 ? errno : EIO;
}

} // namespace tallybot
