#pragma once
// The headless script: one command a line, read as the virtual clock needs it.
#include <array>
#include <cstddef>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tallybot {

// The longest line a script may have, its line end not counted: far more
// than any command needs, and little to keep.
constexpr std::size_t MaxScriptLineBytes = 4096;

enum class LineRead { Line, TooLong, End, Unreadable };

// Reads one line without its "\n" (a "\r" before it stays, for
// parseScriptLine to drop): Line, or End when the stream has no more.  A
// line longer than MaxScriptLineBytes, its line end not counted, is TooLong:
// no more of it is kept than the bound, and the rest stays unread.  A read
// that fails (the stream's buffer throws ScriptReadError, as ScriptSource
// does, or std::ios_base::failure, as the standard file streams do) is
// Unreadable, and line then says why.
LineRead readScriptLine(std::istream& in, std::string& line);

// A script that cannot be read on: what() says why, such as "Is a directory".
struct ScriptReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A script's bytes straight from a file descriptor, one buffer at a time:
// the unread rest of the script stays in the file or the pipe, so a script
// of any length takes the same memory.  A read that fails throws
// ScriptReadError with the system's reason.  Only the start can be
// sought, and only where the descriptor can seek (a regular file), so that
// a file is read once to be checked and again to be played.
class ScriptSource : public std::streambuf {
public:
    // fd stays open and the caller's.
    explicit ScriptSource(int fd) : fd_(fd) {}

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    int fd_;
    std::array<char, 4096> buffer_{};
};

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
// The same into result, whose room (the keys' list) is kept for the next
// line: a script read a line at a time makes no allocation for each.
void parseScriptLine(std::string_view line, ScriptParse& result);

// One key name of the "key" command: "up", "f5", "P", "ext:72", "byte:27".
// Empty when the name is unknown.
std::string keyFromName(std::string_view name);

} // namespace tallybot
