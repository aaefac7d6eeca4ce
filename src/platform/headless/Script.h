#pragma once
// The headless script: one command a line, read as the virtual clock needs it.
#include <string>
#include <vector>

namespace tallybot {

struct ScriptCommand {
    enum class Kind { Nothing, Wait, Keys, Screen, Attrs, Palette, Cursor, Sounds };
    Kind kind = Kind::Nothing;
    double seconds = 0;            // Wait
    std::vector<std::string> keys; // Keys: PC key codes in order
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
