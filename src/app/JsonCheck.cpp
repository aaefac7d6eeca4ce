#include "app/JsonCheck.h"

#include <cctype>
#include <string_view>

namespace tallybot {

namespace {

// A JSON value at the start of text, which is moved past it; false when
// there is none.  Nesting deeper than a score server's answer goes is
// refused, so that no answer runs the stack out.
bool skipJsonValue(std::string_view& text, int depth);

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r'))
        text.remove_prefix(1);
}

bool skipJsonString(std::string_view& text)
{
    if (text.empty() || text[0] != '"')
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20)
            return false;
        if (c == '\\') {
            if (++i >= text.size())
                return false;
            if (text[i] == 'u') {
                if (i + 4 >= text.size())
                    return false;
                for (std::size_t k = 1; k <= 4; ++k)
                    if (!std::isxdigit(static_cast<unsigned char>(text[i + k])))
                        return false;
                i += 4;
            } else if (std::string_view("\"\\/bfnrt").find(text[i]) == std::string_view::npos) {
                return false;
            }
        } else if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
    }
    return false;
}

bool skipJsonNumber(std::string_view& text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.' && (++i, !digits()))
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    text.remove_prefix(i);
    return true;
}

// The members of an object or the elements of an array, after its opening
// bracket, up to and past its closing one.
bool skipJsonItems(std::string_view& text, char close, bool members, int depth)
{
    skipBlanks(text);
    if (!text.empty() && text[0] == close) {
        text.remove_prefix(1);
        return true;
    }
    for (;;) {
        skipBlanks(text);
        if (members) {
            if (!skipJsonString(text))
                return false;
            skipBlanks(text);
            if (text.empty() || text[0] != ':')
                return false;
            text.remove_prefix(1);
            skipBlanks(text);
        }
        if (!skipJsonValue(text, depth + 1))
            return false;
        skipBlanks(text);
        if (text.empty())
            return false;
        const char c = text[0];
        text.remove_prefix(1);
        if (c == close)
            return true;
        if (c != ',')
            return false;
    }
}

bool skipJsonValue(std::string_view& text, int depth)
{
    if (text.empty() || depth > 64)
        return false;
    for (const std::string_view word : {"true", "false", "null"})
        if (text.substr(0, word.size()) == word) {
            text.remove_prefix(word.size());
            return true;
        }
    const char c = text[0];
    if (c == '{' || c == '[') {
        text.remove_prefix(1);
        return skipJsonItems(text, c == '{' ? '}' : ']', c == '{', depth);
    }
    if (c == '"')
        return skipJsonString(text);
    return skipJsonNumber(text);
}

} // namespace

bool isJsonObject(std::string_view text)
{
    skipBlanks(text);
    if (text.empty() || text[0] != '{' || !skipJsonValue(text, 0))
        return false;
    skipBlanks(text);
    return text.empty();
}

} // namespace tallybot
