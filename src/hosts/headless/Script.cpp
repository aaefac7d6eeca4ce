#include "hosts/headless/Script.h"

#include <cerrno>
#include <map>
#include <sstream>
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

std::string keyFromName(const std::string& name)
{
    for (const NamedKey& k : namedKeys())
        if (name == k.name)
            return k.key;
    if (name.size() == 1 && name[0] > ' ' && name[0] < 127)
        return name;
    // A byte's code: one to three digits, at most 255.
    std::uint64_t code = 0;
    if (name.rfind("ext:", 0) == 0 && parseWhole(name.substr(4), 255, code, 3))
        return extendedKey(static_cast<std::uint8_t>(code));
    if (name.rfind("byte:", 0) == 0 && parseWhole(name.substr(5), 255, code, 3))
        return characterKey(static_cast<std::uint8_t>(code));
    return {};
}

ScriptParse parseScriptLine(const std::string& rawLine)
{
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    ScriptParse result;
    const auto firstNonBlank = line.find_first_not_of(" \t");
    if (firstNonBlank == std::string::npos || line[firstNonBlank] == '#')
        return result;
    line.erase(0, firstNonBlank);

    const auto wordEnd = line.find(' ');
    const std::string word = line.substr(0, wordEnd);
    const std::string rest = wordEnd == std::string::npos ? std::string() : line.substr(wordEnd + 1);
    using Kind = ScriptCommand::Kind;

    if (word == "type") {
        result.command.kind = Kind::Keys;
        for (char c : utf8ToCp437(rest)) {
            if (result.command.keys.size() == KeyboardBuffer::Capacity)
                break;
            result.command.keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
        }
        return result;
    }

    std::istringstream in(rest);
    std::vector<std::string> args;
    for (std::string a; in >> a;)
        args.push_back(a);

    if (word == "wait") {
        if (args.size() != 1 || !parseDecimal(args[0], result.command.seconds)) {
            result.error = "wait needs one number of seconds, such as 0.15";
            return result;
        }
        result.command.kind = Kind::Wait;
        return result;
    }
    if (word == "key") {
        if (args.empty()) {
            result.error = "key needs at least one key name";
            return result;
        }
        for (const auto& a : args) {
            const std::string key = keyFromName(a);
            if (key.empty()) {
                result.error = "unknown key '" + printable(a) + "'";
                return result;
            }
            // Every name is checked; those past what the buffer holds are not kept.
            if (result.command.keys.size() < KeyboardBuffer::Capacity)
                result.command.keys.push_back(key);
        }
        result.command.kind = Kind::Keys;
        return result;
    }
    static const std::map<std::string, Kind> dumps{{"screen", Kind::Screen},   {"attrs", Kind::Attrs},
                                                   {"palette", Kind::Palette}, {"cursor", Kind::Cursor},
                                                   {"sounds", Kind::Sounds}};
    if (const auto it = dumps.find(word); it != dumps.end()) {
        if (!args.empty()) {
            result.error = word + " takes no arguments";
            return result;
        }
        result.command.kind = it->second;
        return result;
    }
    result.error = "unknown command '" + printable(word) + "'";
    return result;
}

} // namespace tallybot
