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
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
            return traits_type::to_int_type(*gptr());
        }
        if (n == 0)
            return traits_type::eof();
        if (errno != EINTR)
            throw ScriptReadError(std::strerror(errno));
    }
}

ScriptSource::pos_type ScriptSource::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    if (dir != std::ios_base::beg)
        return pos_type(off_type(-1));
    return seekpos(pos_type(off), which);
}

ScriptSource::pos_type ScriptSource::seekpos(pos_type pos, std::ios_base::openmode which)
{
    if (pos != pos_type(0) || !(which & std::ios_base::in) || ::lseek(fd_, 0, SEEK_SET) != 0)
        return pos_type(off_type(-1));
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos;
}

LineRead readScriptLine(std::istream& in, std::string& line)
{
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) {
        in.setstate(std::ios::badbit);
        return LineRead::End;
    }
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
    const std::size_t length = line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0);
    return length > MaxScriptLineBytes ? LineRead::TooLong : LineRead::Line;
}

namespace {

constexpr std::string_view WhiteSpace = " \t\n\v\f\r";

// The words of a command's arguments, between runs of white space as the C
// locale has it, one at a time and in place.
class Arguments {
public:
    explicit Arguments(std::string_view text) : text_(text) {}

    // The next word; false when none is left.
    bool next(std::string_view& word)
    {
        const std::size_t start = text_.find_first_not_of(WhiteSpace);
        if (start == std::string_view::npos) {
            text_ = {};
            return false;
        }
        const std::size_t end = text_.find_first_of(WhiteSpace, start);
        word = text_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        text_ = end == std::string_view::npos ? std::string_view() : text_.substr(end);
        return true;
    }

    std::size_t count() const
    {
        Arguments rest = *this;
        std::size_t n = 0;
        for (std::string_view word; rest.next(word);)
            ++n;
        return n;
    }

private:
    std::string_view text_;
};

} // namespace

std::string keyFromName(std::string_view name)
{
    for (const NamedKey& k : namedKeys())
        if (!name.empty() && k.name[0] == name[0] && name == k.name)
            return k.key;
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

ScriptParse parseScriptLine(const std::string& rawLine)
{
    std::string_view line = rawLine;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    ScriptParse result;
    const auto firstNonBlank = line.find_first_not_of(" \t");
    if (firstNonBlank == std::string_view::npos || line[firstNonBlank] == '#')
        return result;
    line.remove_prefix(firstNonBlank);

    const auto wordEnd = line.find(' ');
    const std::string_view word = line.substr(0, wordEnd);
    const std::string_view rest = wordEnd == std::string_view::npos ? std::string_view() : line.substr(wordEnd + 1);
    using Kind = ScriptCommand::Kind;

    if (word == "type") {
        result.command.kind = Kind::Keys;
        for (char c : utf8ToCp437(std::string(rest))) {
            if (result.command.keys.size() == KeyboardBuffer::Capacity)
                break;
            result.command.keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
        }
        return result;
    }

    Arguments args(rest);
    std::string_view arg;
    if (word == "wait") {
        if (args.count() != 1 || !args.next(arg) || !parseDecimal(std::string(arg), result.command.seconds)) {
            result.error = "wait needs one number of seconds, such as 0.15";
            return result;
        }
        result.command.kind = Kind::Wait;
        return result;
    }
    if (word == "key") {
        if (args.count() == 0) {
            result.error = "key needs at least one key name";
            return result;
        }
        while (args.next(arg)) {
            std::string key = keyFromName(arg);
            if (key.empty()) {
                result.error = "unknown key '" + printable(arg) + "'";
                return result;
            }
            // Every name is checked; those past what the buffer holds are not kept.
            if (result.command.keys.size() < KeyboardBuffer::Capacity)
                result.command.keys.push_back(std::move(key));
        }
        result.command.kind = Kind::Keys;
        return result;
    }
    static const std::map<std::string, Kind, std::less<>> dumps{{"screen", Kind::Screen},   {"attrs", Kind::Attrs},
                                                                {"palette", Kind::Palette}, {"cursor", Kind::Cursor},
                                                                {"sounds", Kind::Sounds}};
    if (const auto it = dumps.find(word); it != dumps.end()) {
        if (args.count() != 0) {
            result.error = std::string(word) + " takes no arguments";
            return result;
        }
        result.command.kind = it->second;
        return result;
    }
    result.error = "unknown command '" + printable(word) + "'";
    return result;
}

} // namespace tallybot
