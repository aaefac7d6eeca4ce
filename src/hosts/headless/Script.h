#pragma once
// The headless script: one command a line, read as the virtual clock needs it.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace tallybot {

// The longest line a script may have, its line end not counted: far more
// than any command needs, and little to keep.
constexpr std::size_t MaxScriptLineBytes = 4096;

enum class LineRead { Line, TooLong, End };

// Reads one line without its "\n" (a "\r" before it stays, for
// parseScriptLine to drop): Line, or End when the stream has no more.  A
// line longer than MaxScriptLineBytes, its line end not counted, is TooLong:
// no more of it is kept than the bound, and the rest stays unread.
LineRead readScriptLine(std::istream& in, std::string& line);

struct ScriptCommand {
    enum class Kind { Nothing, Wait, Keys, Screen, Attrs, Palette, Cursor, Sounds };
    Kind kind = Kind::Nothing;
    double seconds = 0;            // Wait
    // Keys: PC key codes in order, no more than the keyboard buffer holds:
    // the keys of one command go into it at once, so those past what it can
    // take would be lost anyway.
    std::vector<std::string> keys;
};

struct ScriptParse {
    ScriptCommand command;
    std::string error; // empty when the line is well formed
};

// One line, without its line end.  Blank lines and lines beginning with # are
// Nothing.
ScriptParse parseScriptLine(const std::string& line);

// One key name of the "key" command: "up", "f5", "P", "ext:72", "byte:27".
// Empty when the name is unknown.
std::string keyFromName(const std::string& name);

} // namespace tallybot
