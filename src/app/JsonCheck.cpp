#include "app/JsonCheck.h"

#include <cctype>
#include <string_view>

#include "pc/Cp437.h"

namespace tallybot {

namespace {

// A JSON value at the start of text, which is moved past it and kept in out
// when that is not null; false when there is none.  Nesting deeper than a
// score server's answer goes is refused, so that no answer runs the stack
// out.
bool skipJsonValue(std::string_view& text, int depth, JsonValue* out);

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r'))
        text.remove_prefix(1);
}

// A string, its text decoded into out when that is not null (a \u escape of
// half a surrogate pair alone stands for itself, as a server may write it).
bool skipJsonString(std::string_view& text, std::string* out)
{
    if (text.empty() || text[0] != '"')
        return false;
    unsigned pendingHigh = 0; // the first half of a surrogate pair, just read
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20)
            return false;
        unsigned code = 0;
        bool escaped = false;
        if (c == '\\') {
            if (++i >= text.size())
                return false;
            if (text[i] == 'u') {
                if (i + 4 >= text.size())
                    return false;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const auto h = static_cast<unsigned char>(text[i + k]);
                    if (!std::isxdigit(h))
                        return false;
                    code = code * 16 + static_cast<unsigned>(std::isdigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                i += 4;
                escaped = true;
            } else {
                static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                const std::size_t at = from.find(text[i]);
                if (at == std::string_view::npos)
                    return false;
                code = static_cast<unsigned char>(to[at]);
            }
        } else if (c == '"') {
            if (out && pendingHigh)
                *out += utf8(pendingHigh);
            text.remove_prefix(i + 1);
            return true;
        }
        if (!out)
            continue;
        if (pendingHigh && escaped && code >= 0xDC00 && code < 0xE000) {
            *out += utf8(0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00));
            pendingHigh = 0;
            continue;
        }
        if (pendingHigh)
            *out += utf8(pendingHigh);
        pendingHigh = 0;
        if (escaped && code >= 0xD800 && code < 0xDC00)
            pendingHigh = code;
        else if (escaped || c == '\\')
            *out += utf8(code);
        else
            *out += static_cast<char>(c);
    }
    return false;
}

bool skipJsonNumber(std::string_view& text, std::string* out)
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
    if (out)
        out->assign(text.substr(0, i));
    text.remove_prefix(i);
    return true;
}

// The members of an object or the elements of an array, after its opening
// bracket, up to and past its closing one; kept in out when that is not null.
bool skipJsonItems(std::string_view& text, char close, bool members, int depth, JsonValue* out)
{
    skipBlanks(text);
    if (!text.empty() && text[0] == close) {
        text.remove_prefix(1);
        return true;
    }
    for (;;) {
        skipBlanks(text);
        std::string name;
        if (members) {
            if (!skipJsonString(text, out ? &name : nullptr))
                return false;
            skipBlanks(text);
            if (text.empty() || text[0] != ':')
                return false;
            text.remove_prefix(1);
            skipBlanks(text);
        }
        JsonValue item;
        if (!skipJsonValue(text, depth + 1, out ? &item : nullptr))
            return false;
        if (out && members)
            out->members.push_back({std::move(name), std::move(item)});
        else if (out)
            out->items.push_back(std::move(item));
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

bool skipJsonValue(std::string_view& text, int depth, JsonValue* out)
{
    using Kind = JsonValue::Kind;
    if (text.empty() || depth > 64)
        return false;
    for (const std::string_view word : {"true", "false", "null"})
        if (text.substr(0, word.size()) == word) {
            text.remove_prefix(word.size());
            if (out) {
                out->kind = word == "null" ? Kind::Null : Kind::Boolean;
                out->boolean = word == "true";
            }
            return true;
        }
    const char c = text[0];
    if (c == '{' || c == '[') {
        if (out)
            out->kind = c == '{' ? Kind::Object : Kind::Array;
        text.remove_prefix(1);
        return skipJsonItems(text, c == '{' ? '}' : ']', c == '{', depth, out);
    }
    if (out)
        out->kind = c == '"' ? Kind::String : Kind::Number;
    if (c == '"')
        return skipJsonString(text, out ? &out->text : nullptr);
    return skipJsonNumber(text, out ? &out->text : nullptr);
}

// One object and nothing else after it.
bool readObject(std::string_view text, JsonValue* out)
{
    skipBlanks(text);
    if (text.empty() || text[0] != '{' || !skipJsonValue(text, 0, out))
        return false;
    skipBlanks(text);
    return text.empty();
}

} // namespace

const JsonValue* JsonValue::member(std::string_view name) const
{
    for (const JsonMember& m : members)
        if (m.name == name)
            return &m.value;
    return nullptr;
}

bool isJsonObject(std::string_view text)
{
    return readObject(text, nullptr);
}

std::optional<JsonValue> readJsonObject(std::string_view text)
{
    JsonValue value;
    if (!readObject(text, &value))
        return std::nullopt;
    return value;
}

} // namespace tallybot
