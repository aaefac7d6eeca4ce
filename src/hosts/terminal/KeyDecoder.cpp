#include "hosts/terminal/KeyDecoder.h"

#include <cstdint>
#include <optional>

#include "pc/Cp437.h"
#include "pc/Keys.h"

namespace tallybot {

namespace {

// The outcome of decoding at one position of the buffer.
struct Step {
    enum class Kind { Key, Drop, NeedMore } kind = Kind::Drop;
    std::size_t length = 0; // bytes used (Key and Drop)
    std::string key;
    bool fromCR = false;
    bool fromLF = false;
    bool overlong = false; // dropped while still open: its rest is dropped too
};

Step key(std::size_t length, std::string k) { return {Step::Kind::Key, length, std::move(k)}; }
Step drop(std::size_t length) { return {Step::Kind::Drop, length, {}}; }
Step needMore() { return {Step::Kind::NeedMore, 0, {}}; }
Step dropOverlong(std::size_t length)
{
    Step s = drop(length);
    s.overlong = true;
    return s;
}

// A sequence still open after this many bytes is noise: dropped rather than waited for.
constexpr std::size_t MaxSequence = 64;

std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool isFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool isParameterByte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediateByte(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }

// The key for a Unicode character typed, where the PC has one.  Characters
// whose CP437 code is a control code (the glyphs of 1-31) are not taken:
// typed, they would act as Ctrl keys or Esc.
std::optional<std::string> characterFor(char32_t cp)
{
    if (cp >= 0x20 && cp < 0x7F)
        return characterKey(static_cast<std::uint8_t>(cp));
    if (cp < 0x80)
        return std::nullopt;
    const auto code = unicodeToCp437(cp);
    if (!code || *code < 0x80)
        return std::nullopt;
    return characterKey(*code);
}

// One UTF-8 character at pos (its lead byte is 0x80 or above).
Step decodeUtf8(std::string_view s, std::size_t pos, bool final)
{
    const std::uint8_t lead = byteAt(s, pos);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return drop(1); // a stray continuation byte or an impossible lead
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= s.size())
            return final ? drop(s.size() - pos) : needMore();
        const std::uint8_t b = byteAt(s, pos + i);
        if ((b & 0xC0) != 0x80)
            return drop(i); // cut short: drop what came, decode b afresh
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return drop(length);
    if (auto k = characterFor(cp))
        return key(length, *k);
    return drop(length);
}

// Splits "1;5" into numbers; an empty field is 0, a sub-parameter after ':' is ignored.
std::vector<int> numbers(std::string_view params)
{
    std::vector<int> out{0};
    bool inSub = false;
    for (char c : params) {
        if (c == ';') {
            out.push_back(0);
            inSub = false;
        } else if (c == ':') {
            inSub = true;
        } else if (c >= '0' && c <= '9' && !inSub) {
            int& n = out.back();
            if (n < 100000)
                n = n * 10 + (c - '0');
        }
    }
    return out;
}

// The keys of the forms ESC [ n ~ (and rxvt's ESC [ n ^, @, $ with modifiers).
std::optional<std::string> tildeKey(int n)
{
    switch (n) {
    case 1:
    case 7: return extendedKey(ScanCode::Home);
    case 2: return extendedKey(ScanCode::Ins);
    case 3: return extendedKey(ScanCode::Del);
    case 4:
    case 8: return extendedKey(ScanCode::End);
    case 5: return extendedKey(ScanCode::PgUp);
    case 6: return extendedKey(ScanCode::PgDn);
    case 11: case 12: case 13: case 14: case 15:
        return extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + n - 11));
    case 17: case 18: case 19: case 20: case 21:
        return extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + 5 + n - 17));
    case 23: return extendedKey(ScanCode::F11);
    case 24: return extendedKey(ScanCode::F12);
    default: return std::nullopt;
    }
}

// A key given by its character code (the kitty keyboard protocol's CSI u and
// xterm's modifyOtherKeys form CSI 27;m;c ~).
std::optional<std::string> codeKey(int code)
{
    switch (code) {
    case 13: return characterKey(KeyEnter);
    case 9: return characterKey(KeyTab);
    case 27: return characterKey(KeyEscape);
    case 8:
    case 127: return characterKey(KeyBackspace);
    default: break;
    }
    if (code >= 57399 && code <= 57408) // kitty's keypad 0-9
        return characterKey(static_cast<std::uint8_t>('0' + code - 57399));
    if (code <= 0 || code > 0x10FFFF)
        return std::nullopt;
    return characterFor(static_cast<char32_t>(code));
}

// Final bytes shared by CSI and SS3: cursor keys, Home, End, keypad 5, F1-F4.
std::optional<std::string> cursorKey(std::uint8_t final)
{
    switch (final) {
    case 'A': case 'a': return extendedKey(ScanCode::Up);
    case 'B': case 'b': return extendedKey(ScanCode::Down);
    case 'C': case 'c': return extendedKey(ScanCode::Right);
    case 'D': case 'd': return extendedKey(ScanCode::Left);
    case 'H': return extendedKey(ScanCode::Home);
    case 'F': return extendedKey(ScanCode::End);
    case 'E': return characterKey('5'); // keypad 5 without Num Lock
    case 'P': case 'Q': case 'R': case 'S':
        return extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + (final - 'P')));
    default: return std::nullopt;
    }
}

Step finish(std::size_t length, std::optional<std::string> k)
{
    if (k)
        return key(length, *k);
    return drop(length);
}

// ESC [ ... at pos.
Step decodeCsi(std::string_view s, std::size_t pos, bool final)
{
    std::size_t i = pos + 2;
    if (i >= s.size())
        return final ? drop(s.size() - pos) : needMore();
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (byteAt(s, i) == '[') {
        if (i + 1 >= s.size())
            return final ? drop(s.size() - pos) : needMore();
        const std::uint8_t f = byteAt(s, i + 1);
        if (f >= 'A' && f <= 'E')
            return key(4, extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + (f - 'A'))));
        return drop(isFinalByte(f) ? 4 : 3);
    }
    // An old-style mouse report: ESC [ M and three bytes.
    if (byteAt(s, i) == 'M') {
        if (i + 3 >= s.size())
            return final ? drop(s.size() - pos) : needMore();
        return drop(6);
    }
    const std::size_t paramsStart = i;
    while (i < s.size() && isParameterByte(byteAt(s, i)))
        ++i;
    const std::string_view params = s.substr(paramsStart, i - paramsStart);
    // rxvt ends shifted editing keys with '$', a byte that elsewhere is an intermediate.
    if (i < s.size() && byteAt(s, i) == '$' && !params.empty()) {
        const std::vector<int> n = numbers(params);
        return finish(i + 1 - pos, tildeKey(n[0]));
    }
    const std::size_t intermediatesStart = i;
    while (i < s.size() && isIntermediateByte(byteAt(s, i)))
        ++i;
    if (i >= s.size())
        return final ? drop(s.size() - pos)
                     : s.size() - pos > MaxSequence ? dropOverlong(s.size() - pos) : needMore();
    const std::uint8_t f = byteAt(s, i);
    if (!isFinalByte(f))
        return drop(i - pos); // broken off: drop it, decode the odd byte afresh
    const std::size_t length = i + 1 - pos;
    if (i != intermediatesStart)
        return drop(length);
    if (!params.empty() && (params[0] == '<' || params[0] == '=' || params[0] == '>' || params[0] == '?'))
        return drop(length); // replies and private forms: not keys
    const std::vector<int> n = numbers(params);
    switch (f) {
    case '~':
        if (n[0] == 27 && n.size() >= 3)
            return finish(length, codeKey(n[2]));
        [[fallthrough]];
    case '^':
    case '@':
        return finish(length, tildeKey(n[0]));
    case 'u': return finish(length, codeKey(n[0]));
    case 'G': return key(length, characterKey('5')); // the Linux console's keypad 5
    case 'Z': return key(length, extendedKey(15));   // Shift-Tab
    case 'P': case 'Q': case 'R': case 'S':
        // F1-F4 come as CSI P only with a modifier (CSI 1;2P) or bare.
        if (n[0] > 1)
            return drop(length);
        return finish(length, cursorKey(f));
    default: return finish(length, cursorKey(f));
    }
}

// ESC O ... at pos: cursor keys in application mode, F1-F4, the keypad.
Step decodeSs3(std::string_view s, std::size_t pos, bool final)
{
    std::size_t i = pos + 2;
    while (i < s.size() && isParameterByte(byteAt(s, i)))
        ++i;
    if (i >= s.size())
        return final ? drop(s.size() - pos)
                     : s.size() - pos > MaxSequence ? dropOverlong(s.size() - pos) : needMore();
    const std::uint8_t f = byteAt(s, i);
    if (!isFinalByte(f))
        return drop(i - pos);
    const std::size_t length = i + 1 - pos;
    if (f >= 'p' && f <= 'y')
        return key(length, characterKey(static_cast<std::uint8_t>('0' + (f - 'p'))));
    switch (f) {
    case 'M': return key(length, characterKey(KeyEnter));
    case 'j': return key(length, characterKey('*'));
    case 'k': return key(length, characterKey('+'));
    case 'l': return key(length, characterKey(','));
    case 'm': return key(length, characterKey('-'));
    case 'n': return key(length, characterKey('.'));
    case 'o': return key(length, characterKey('/'));
    case 'X': return key(length, characterKey('='));
    default: return finish(length, cursorKey(f));
    }
}

Step decodeAt(std::string_view s, std::size_t pos, bool final);

// ESC at pos: a sequence, Alt and a key, or the Esc key itself.
Step decodeEscape(std::string_view s, std::size_t pos, bool final)
{
    if (pos + 1 >= s.size())
        return final ? key(1, characterKey(KeyEscape)) : needMore();
    const std::uint8_t next = byteAt(s, pos + 1);
    if (next == '[')
        return decodeCsi(s, pos, final);
    if (next == 'O')
        return decodeSs3(s, pos, final);
    if (next == 0x1B) {
        // ESC ESC [ ... is rxvt's Alt and a sequence; otherwise two Esc keys.
        if (pos + 2 >= s.size())
            return final ? key(1, characterKey(KeyEscape)) : needMore();
        const std::uint8_t third = byteAt(s, pos + 2);
        if (third != '[' && third != 'O')
            return key(1, characterKey(KeyEscape));
        Step inner = decodeEscape(s, pos + 1, final);
        if (inner.kind != Step::Kind::NeedMore)
            ++inner.length;
        return inner;
    }
    if (next >= 0x20 && next < 0x7F)
        return key(2, characterKey(next)); // Alt and a character: the character
    if (next >= 0x80) {
        Step inner = decodeUtf8(s, pos + 1, final);
        if (inner.kind == Step::Kind::Key)
            ++inner.length;
        else if (inner.kind == Step::Kind::Drop)
            inner = key(1, characterKey(KeyEscape)); // Esc, then the odd bytes decode afresh
        return inner;
    }
    return key(1, characterKey(KeyEscape)); // Esc, then a control key
}

Step decodeAt(std::string_view s, std::size_t pos, bool final)
{
    const std::uint8_t b = byteAt(s, pos);
    if (b == 0x1B)
        return decodeEscape(s, pos, final);
    if (b == '\r') {
        Step st = key(1, characterKey(KeyEnter));
        st.fromCR = true;
        return st;
    }
    if (b == '\n') {
        Step st = key(1, characterKey(KeyEnter));
        st.fromLF = true;
        return st;
    }
    if (b == 0x7F || b == 0x08)
        return key(1, characterKey(KeyBackspace));
    if (b == 0)
        return drop(1);
    if (b < 0x80)
        return key(1, characterKey(b)); // printable, Tab and the other Ctrl keys
    return decodeUtf8(s, pos, final);
}

} // namespace

void KeyDecoder::feed(std::string_view bytes, double t, std::vector<std::string>& keys)
{
    if (bytes.empty())
        return;
    const bool wasEmpty = buffer_.empty();
    buffer_.append(bytes);
    // Bytes left waiting after some were decoded came in this read.
    if (decode(false, keys) > 0 || wasEmpty)
        since_ = t;
}

void KeyDecoder::expire(double t, std::vector<std::string>& keys)
{
    if (!buffer_.empty() && t >= deadline())
        decode(true, keys);
    if (t >= deadline())
        discarding_ = false; // a quiet spell ends whatever sequence was open
}

void KeyDecoder::emit(const std::string& k, bool fromCR, bool fromLF, std::vector<std::string>& keys)
{
    const bool skip = fromLF && afterCR_; // CR LF is one Enter
    afterCR_ = fromCR;
    if (!skip)
        keys.push_back(k);
}

std::size_t KeyDecoder::decode(bool final, std::vector<std::string>& keys)
{
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        if (discarding_) {
            // The rest of an overlong sequence: its parameter and intermediate
            // bytes, then its final byte; anything else starts afresh.
            const auto b = static_cast<std::uint8_t>(buffer_[pos]);
            if (b >= 0x20 && b <= 0x7E)
                ++pos;
            if (b < 0x20 || b > 0x3F)
                discarding_ = false;
            continue;
        }
        const Step step = decodeAt(buffer_, pos, final);
        if (step.overlong)
            discarding_ = true;
        if (step.kind == Step::Kind::NeedMore)
            break;
        if (step.kind == Step::Kind::Key)
            emit(step.key, step.fromCR, step.fromLF, keys);
        else
            afterCR_ = false;
        pos += step.length;
    }
    buffer_.erase(0, pos);
    return pos;
}

} // namespace tallybot
