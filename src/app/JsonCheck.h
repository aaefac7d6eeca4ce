#pragma once
// The JSON a score server answers with: a check of its form, and a reader
// that keeps what the game shows of it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallybot {

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    // A string's text, decoded to UTF-8, or a number as written (so that a
    // score of any size keeps all its digits).
    std::string text;
    std::vector<JsonValue> items;                              // an array's
    std::vector<JsonMember> members;                           // an object's, in order

    // The member of that name (the first, when there are more); null for
    // none or when this is not an object.
    const JsonValue* member(std::string_view name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Whether text is one well-formed JSON object and nothing else (blanks
// around it allowed).
bool isJsonObject(std::string_view text);
// That object, read; none when text is not one.
std::optional<JsonValue> readJsonObject(std::string_view text);

} // namespace tallybot
