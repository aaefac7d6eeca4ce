#include "pc/Printable.h"

#include <cstdint>

namespace tallybot {

namespace {

void escapeByte(std::string& out, unsigned char b)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\x";
    out += Hex[b >> 4];
    out += Hex[b & 15];
}

// The controls that reorder the text around them on a terminal that
// follows the bidirectional algorithm: the marks, the embeddings and
// overrides, and the isolates.
bool bidirectionalControl(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the well-formed UTF-8 sequence of a code point of U+00A0 or
// above at the start of text, or 0: the C1 controls and the bidirectional
// ones are not printable.
std::size_t printableSequence(std::string_view text)
{
    char32_t cp = 0;
    const std::size_t length = utf8Sequence(text, cp);
    return cp >= 0xA0 && !bidirectionalControl(cp) ? length : 0;
}

} // namespace

std::size_t utf8Sequence(std::string_view text, char32_t& codePoint)
{
    codePoint = 0;
    if (text.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t cp = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; hence the
    // overlong test below covers just lengths 3 and 4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (overlong || surrogate || cp > 0x10FFFF)
        return 0;
    codePoint = cp;
    return length;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text[0]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            text.remove_prefix(1);
            continue;
        }
        if (b >= 0x80) {
            if (const std::size_t n = printableSequence(text)) {
                out.append(text.substr(0, n));
                text.remove_prefix(n);
                continue;
            }
        }
        // Only the first byte is escaped, and decoding resumes at the next: E2 41 becomes \xe2
        // followed by A.
        escapeByte(out, b);
        text.remove_prefix(1);
    }
    return out;
}

} // namespace tallybot
