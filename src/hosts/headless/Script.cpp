#include "hosts/headless/Script.h"

#include <cerrno>
#include <map>
#include <string_view>
#include <cstring>
#include <unistd.h>

#include "pc/Cp437.h"
#include "pc/Decimal.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Keys.h"
#include "pc/Printable.h"

namespace tallybot {

ScriptSource::int_type ScriptSource::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    for (;;) {
        // A read may return fewer bytes than asked for. Whatever came is served at once, so a line
        // from a pipe does not wait for a full buffer.
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
            return traits_type::to_int_type(*gptr());
        }
        if (n == 0)
            return traits_type::eof();
        // A signal that interrupts the read before any byte came is no failure: the loop reads
        // again.
        if (errno != EINTR)
            throw ScriptReadError(std::strerror(errno));
    }
}

ScriptSource::pos_type ScriptSource::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    // Seeks relative to the current place or the end fail, and so does tellg(), which asks for
    // offset 0 from the current place.
    if (dir != std::ios_base::beg)
        return pos_type(off_type(-1));
    return seekpos(pos_type(off), which);
}

ScriptSource::pos_type ScriptSource::seekpos(pos_type pos, std::ios_base::openmode which)
{
    // lseek comes last, so a seek refused for its position or mode leaves the descriptor where it
    // was. On a pipe lseek itself fails.
    if (pos != pos_type(0) || !(which & std::ios_base::in) || ::lseek(fd_, 0, SEEK_SET) != 0)
        return pos_type(off_type(-1));
    // Emptying the get area makes the next read call underflow. Otherwise bytes left from before
    // the seek would be served ahead of the script's start.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos;
}

// Reads from the buffer itself because the stream's own input functions catch what a buffer throws
// and merely set badbit, which would lose the reason.
LineRead readScriptLine(std::istream& in, std::string& line)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) {
        in.setstate(std::ios::badbit);
        return LineRead::End;
    }
    // any tells a last line without "\n" from the end of the script: "wait 1" followed by the end
    // is a Line, and the next call returns End.
    for (bool any = false;; any = true) {
        int c = 0;
        try {
            c = buffer->sbumpc();
        } catch (const ScriptReadError& e) {
            in.setstate(std::ios::badbit);
            line = e.what();
            return LineRead::Unreadable;
        } catch (const std::ios_base::failure& e) {
            in.setstate(std::ios::badbit);
            line = e.code().message();
            return LineRead::Unreadable;
        }
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            if (!any)
                return LineRead::End;
            break;
        }
        if (c == '\n')
            break;
        // One byte past the bound is kept while it may be the \r of a \r\n.
        if (line.size() > MaxScriptLineBytes)
            return LineRead::TooLong;
        line.push_back(static_cast<char>(c));
    }
    // With 4096 bytes and a "\r", size is 4097 and length 4096, which is a Line; 4097 bytes
    // without a "\r" are TooLong.
    const std::size_t length = line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
    return length > MaxScriptLineBytes ? LineRead::TooLong : LineRead::Line;
}

namespace {

// White space as the C locale has it: blank, tab, line feed, vertical tab,
// form feed, carriage return.
constexpr bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The words of a command's arguments, between runs of white space, one at a
// time and in place.
class Arguments {
public:
    explicit Arguments(std::string_view text) : text_(text) {}

    // The next word; false when none is left.
    bool next(std::string_view& word)
    {
        std::size_t start = 0;
        while (start < text_.size() && isWhiteSpace(text_[start]))
            ++start;
        if (start == text_.size()) {
            text_ = {};
            return false;
        }
        std::size_t end = start + 1;
        while (end < text_.size() && !isWhiteSpace(text_[end]))
            ++end;
        word = text_.substr(start, end - start);
        text_.remove_prefix(end);
        return true;
    }

    // Whether a word is left.
    bool any() const
    {
        Arguments rest = *this;
        std::string_view word;
        return rest.next(word);
    }

private:
    std::string_view text_;
};

} // namespace

std::string keyFromName(std::string_view name)
{
    if (const std::string* key = namedKey(name))
        return *key;
    if (name.size() == 1 && name[0] > ' ' && name[0] < 127)
        return std::string(name);
    // A byte's code: one to three digits, at most 255.
    std::uint64_t code = 0;
    if (name.starts_with("ext:") && parseWhole(name.substr(4), 255, code, 3))
        return extendedKey(static_cast<std::uint8_t>(code));
    if (name.starts_with("byte:") && parseWhole(name.substr(5), 255, code, 3))
        return characterKey(static_cast<std::uint8_t>(code));
    return {};
}

ScriptParse parseScriptLine(const std::string& line)
{
    ScriptParse parsed;
    parseScriptLine(line, parsed);
    return parsed;
}

void parseScriptLine(std::string_view line, ScriptParse& result)
{
    result.command.kind = ScriptCommand::Kind::Nothing;
    result.command.seconds = 0;
    result.command.keys.clear();
    result.error.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::size_t firstNonBlank = 0;
    while (firstNonBlank < line.size() && (line[firstNonBlank] == ' ' || line[firstNonBlank] == '\t'))
        ++firstNonBlank;
    if (firstNonBlank == line.size() || line[firstNonBlank] == '#')
        return;
    line.remove_prefix(firstNonBlank);

    const auto wordEnd = line.find(' ');
    const std::string_view word = line.substr(0, wordEnd);
    const std::string_view rest = wordEnd == std::string_view::npos ? std::string_view() : line.substr(wordEnd + 1);
    using Kind = ScriptCommand::Kind;
    std::vector<std::string>& keys = result.command.keys;

    if (word == "type") {
        result.command.kind = Kind::Keys;
        for (char c : utf8ToCp437(std::string(rest))) {
            if (keys.size() == KeyboardBuffer::Capacity)
                break;
            keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
        }
        return;
    }

    Arguments args(rest);
    std::string_view arg;
    if (word == "wait") {
        if (!args.next(arg) || args.any() || !parseDecimal(std::string(arg), result.command.seconds)) {
            result.error = "wait needs one number of seconds, such as 0.15";
            return;
        }
        result.command.kind = Kind::Wait;
        return;
    }
    if (word == "key") {
        if (!args.any()) {
            result.error = "key needs at least one key name";
            return;
        }
        while (args.next(arg)) {
            std::string key = keyFromName(arg);
            if (key.empty()) {
                result.error = "unknown key '" + printable(arg) + "'";
                return;
            }
            // Every name is checked; those past what the buffer holds are not kept.
            if (keys.size() < KeyboardBuffer::Capacity)
                keys.push_back(std::move(key));
        }
        result.command.kind = Kind::Keys;
        return;
    }
    static const std::map<std::string, Kind, std::less<>> dumps{{"screen", Kind::Screen},   {"attrs", Kind::Attrs},
                                                                {"palette", Kind::Palette}, {"cursor", Kind::Cursor},
                                                                {"sounds", Kind::Sounds}};
    if (const auto it = dumps.find(word); it != dumps.end()) {
        if (args.any()) {
            result.error = std::string(word) + " takes no arguments";
            return;
        }
        result.command.kind = it->second;
        return;
    }
    result.error = "unknown command '" + printable(word) + "'";
}

} // namespace tallybot
