#pragma once
// An enumeration's values beside the names they are written by (on the
// command line, in a replay's header), looked up either way.  Plain C++ that
// needs no library header, so that any part of the program may hold one.

namespace tallybot {

template <class Enum>
struct EnumName {
    Enum value;
    const char* name;
};

// The name of value in names; null when the table lacks it.
template <class Enum, auto N>
constexpr const char* nameOf(const EnumName<Enum> (&names)[N], Enum value)
{
    for (const EnumName<Enum>& entry : names)
        if (entry.value == value)
            return entry.name;
    return nullptr;
}

// The value whose name is text (a std::string or std::string_view: every
// byte counts, a NUL too); false, with out untouched, when no name is.
template <class Enum, auto N, class Text>
constexpr bool valueNamed(const EnumName<Enum> (&names)[N], const Text& text, Enum& out)
{
    for (const EnumName<Enum>& entry : names) {
        decltype(text.size()) i = 0;
        while (i < text.size() && entry.name[i] != '\0' && entry.name[i] == text[i])
            ++i;
        if (i == text.size() && entry.name[i] == '\0') {
            out = entry.value;
            return true;
        }
    }
    return false;
}

} // namespace tallybot
