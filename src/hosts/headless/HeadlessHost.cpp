#include "hosts/headless/HeadlessHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pc/Calendar.h"
#include "pc/Dumps.h"
#include "pc/TextScreen.h"

namespace tallybot {

HeadlessHost::HeadlessHost(std::istream& script, std::FILE* out, DisplayKind display)
    : in_(script), out_(out), display_(display)
{
}

HeadlessHost::~HeadlessHost()
{
    if (!exitNote_.empty())
        std::fprintf(stderr, "%s\n", exitNote_.c_str());
}

std::optional<std::string> HeadlessHost::check()
{
    ScriptParse parsed;
    bool dumpsSounds = false;
    while (readNext(parsed)) {
        if (!parsed.error.empty())
            return std::to_string(lineNumber_) + ": " + parsed.error;
        dumpsSounds = dumpsSounds || parsed.command.kind == ScriptCommand::Kind::Sounds;
    }
    keepSounds_ = dumpsSounds;
    in_.clear();
    if (!in_.seekg(0))
        return std::to_string(lineNumber_ + 1) + ": the script cannot be read again from its start";
    lineNumber_ = 0;
    waitsRead_ = 0;
    ended_ = false;
    return std::nullopt;
}

bool HeadlessHost::readNext(ScriptParse& parsed)
{
    if (ended_)
        return false;
    std::string& line = line_;
    switch (readScriptLine(in_, line)) {
    case LineRead::End:
        ended_ = true;
        return false;
    case LineRead::TooLong:
        ++lineNumber_;
        parsed = ScriptParse{};
        parsed.error = "the line is longer than " + std::to_string(MaxScriptLineBytes) + " bytes";
        return true;
    case LineRead::Unreadable:
        ++lineNumber_;
        parsed = ScriptParse{};
        parsed.error = "the script cannot be read: " + line;
        return true;
    case LineRead::Line:
        readLine(line, parsed);
        return true;
    }
    return false;
}

void HeadlessHost::readLine(const std::string& line, ScriptParse& parsed)
{
    ++lineNumber_;
    parseScriptLine(line, parsed);
    if (parsed.error.empty() && parsed.command.kind == ScriptCommand::Kind::Wait) {
        // Each wait is bounded, so the sum cannot overflow before this test.
        waitsRead_ += parsed.command.seconds;
        if (waitsRead_ > MaxScriptSeconds)
            parsed.error = "the waits add up to more than " + std::to_string(MaxScriptSeconds) +
                           " seconds, past what the clock can count";
    }
}

bool HeadlessHost::nextCommand()
{
    while (readNext(next_)) {
        if (!next_.error.empty()) {
            std::fprintf(stderr, "%d: %s\n", lineNumber_, next_.error.c_str());
            throw ProgramExit{2, {}};
        }
        if (next_.command.kind != ScriptCommand::Kind::Nothing)
            return true;
    }
    return false;
}

void HeadlessHost::endOfScript() { throw ProgramExit{0, {}}; }

void HeadlessHost::advance(double t, bool untilKeys)
{
    // Every command but a wait happens at the script's time, so once a wait
    // has taken that past t nothing more is due: the next line is read when
    // the clock gets there, and a driver on a pipe has its keys taken as
    // soon as they are due, not once it writes the line after the wait.
    while (untilKeys ? keys_ && keys_->empty() : scriptTime_ <= t) {
        if (!nextCommand()) {
            // The script is used up: a wait for a key ends there, and the
            // game runs on to the script's last time, no further.
            if (untilKeys)
                endOfScript();
            if (t > scriptTime_) {
                now_ = std::max(now_, scriptTime_);
                endOfScript();
            }
            break;
        }
        const ScriptCommand& command = next_.command;
        if (command.kind == ScriptCommand::Kind::Wait) {
            scriptTime_ += command.seconds;
            continue;
        }
        now_ = std::max(now_, scriptTime_);
        execute(command);
    }
    if (!untilKeys)
        now_ = std::max(now_, t);
}

void HeadlessHost::sleepUntil(double t) { advance(t); }

bool HeadlessHost::readKey(std::string& key)
{
    advance(now_);
    return keys_ && keys_->take(key);
}

void HeadlessHost::waitForKey()
{
    advance(now_);
    advance(now_, /*untilKeys*/ true);
}

void HeadlessHost::execute(const ScriptCommand& command)
{
    using Kind = ScriptCommand::Kind;
    switch (command.kind) {
    case Kind::Keys:
        for (const auto& k : command.keys)
            if (keys_)
                keys_->put(k); // those that find the buffer full are lost
        break;
    case Kind::Screen: dumpScreen(); break;
    case Kind::Attrs: dumpAttrs(); break;
    case Kind::Palette: dumpPalette(); break;
    case Kind::Cursor: dumpCursor(); break;
    case Kind::Sounds: dumpSounds(); break;
    case Kind::Wait:
    case Kind::Nothing: break;
    }
    std::fflush(out_);
}

void HeadlessHost::dumpScreen()
{
    std::fprintf(out_, "@screen %.3f\n%s", now_, screenText(screen_).c_str());
}

void HeadlessHost::dumpAttrs()
{
    std::fprintf(out_, "@attrs %.3f\n%s", now_, attrsText(screen_).c_str());
}

void HeadlessHost::dumpPalette()
{
    std::fprintf(out_, "@palette %.3f\n%s", now_, paletteText(screen_).c_str());
}

void HeadlessHost::dumpCursor()
{
    const int row = screen_ ? screen_->cursorRow() : 1;
    const int column = screen_ ? std::min(screen_->cursorColumn(), TextScreen::Columns) : 1;
    std::fprintf(out_, "@cursor %.3f %d %d\n", now_, row, column);
}

void HeadlessHost::dumpSounds()
{
    std::fprintf(out_, "@sounds %.3f\n", now_);
    // Elements are queued in the order they play, so those begun form a prefix.
    while (!sounds_.empty() && sounds_.front().start <= now_ + 1e-9) {
        std::fputs(soundLine(sounds_.front()).c_str(), out_);
        sounds_.pop_front();
    }
}

std::tm HeadlessHost::localTime()
{
    // The virtual clock counts from 01-01-2000 00:00:00.
    return tmOf(addSeconds(WallTime{}, static_cast<long long>(std::floor(now_))));
}

void HeadlessHost::runProgram(const std::string& name)
{
    std::fprintf(out_, "@run %s %.3f\n", name.c_str(), now_);
    std::fflush(out_);
    throw ProgramExit{0, {}};
}

} // namespace tallybot
