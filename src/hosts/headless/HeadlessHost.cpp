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

std::optional<std::string> HeadlessHost::preload()
{
    ScriptParse parsed;
    while (readNext(parsed)) {
        if (!parsed.error.empty())
            return std::to_string(lineNumber_) + ": " + parsed.error;
        if (parsed.command.kind != ScriptCommand::Kind::Nothing)
            preloadedCommands_.push_back({parsed.command, lineNumber_});
    }
    preloaded_ = true;
    return std::nullopt;
}

bool HeadlessHost::readNext(ScriptParse& parsed)
{
    std::string line;
    switch (readScriptLine(in_, line)) {
    case LineRead::End:
        return false;
    case LineRead::TooLong:
        ++lineNumber_;
        parsed = ScriptParse{};
        parsed.error = "the line is longer than " + std::to_string(MaxScriptLineBytes) + " bytes";
        return true;
    case LineRead::Line:
        parsed = readLine(line);
        return true;
    }
    return false;
}

ScriptParse HeadlessHost::readLine(const std::string& line)
{
    ++lineNumber_;
    ScriptParse parsed = parseScriptLine(line);
    if (parsed.error.empty() && parsed.command.kind == ScriptCommand::Kind::Wait) {
        // Each wait is bounded, so the sum cannot overflow before this test.
        waitsRead_ += parsed.command.seconds;
        if (waitsRead_ > MaxScriptSeconds)
            parsed.error = "the waits add up to more than " + std::to_string(MaxScriptSeconds) +
                           " seconds, past what the clock can count";
    }
    return parsed;
}

bool HeadlessHost::nextCommand(Pending& out)
{
    if (preloaded_) {
        if (preloadedCommands_.empty())
            return false;
        out = preloadedCommands_.front();
        preloadedCommands_.pop_front();
        return true;
    }
    ScriptParse parsed;
    while (readNext(parsed)) {
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "%d: %s\n", lineNumber_, parsed.error.c_str());
            throw ProgramExit{2, {}};
        }
        if (parsed.command.kind != ScriptCommand::Kind::Nothing) {
            out = {parsed.command, lineNumber_};
            return true;
        }
    }
    return false;
}

void HeadlessHost::endOfScript() { throw ProgramExit{0, {}}; }

void HeadlessHost::advanceTo(double t)
{
    for (;;) {
        if (!lookahead_) {
            Pending next;
            if (!nextCommand(next)) {
                // The script is used up: the game runs on to its last time, no further.
                if (t > scriptTime_) {
                    now_ = std::max(now_, scriptTime_);
                    endOfScript();
                }
                break;
            }
            lookahead_ = next;
        }
        if (lookahead_->command.kind == ScriptCommand::Kind::Wait) {
            scriptTime_ += lookahead_->command.seconds;
            lookahead_.reset();
            continue;
        }
        if (scriptTime_ > t)
            break;
        now_ = std::max(now_, scriptTime_);
        const ScriptCommand command = lookahead_->command;
        lookahead_.reset();
        execute(command);
    }
    now_ = std::max(now_, t);
}

void HeadlessHost::advanceToKeys()
{
    while (keys_ && keys_->empty()) {
        if (!lookahead_) {
            Pending next;
            if (!nextCommand(next))
                endOfScript();
            lookahead_ = next;
        }
        if (lookahead_->command.kind == ScriptCommand::Kind::Wait) {
            scriptTime_ += lookahead_->command.seconds;
            lookahead_.reset();
            continue;
        }
        now_ = std::max(now_, scriptTime_);
        const ScriptCommand command = lookahead_->command;
        lookahead_.reset();
        execute(command);
    }
}

void HeadlessHost::sleepUntil(double t) { advanceTo(t); }

bool HeadlessHost::readKey(std::string& key)
{
    advanceTo(now_);
    return keys_ && keys_->take(key);
}

void HeadlessHost::waitForKey()
{
    advanceTo(now_);
    advanceToKeys();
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
    while (soundsPrinted_ < sounds_.size() && sounds_[soundsPrinted_].start <= now_ + 1e-9)
        std::fputs(soundLine(sounds_[soundsPrinted_++]).c_str(), out_);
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
