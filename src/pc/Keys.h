#pragma once
// PC key codes: a character, or NUL followed by the key's scan code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallybot {

namespace ScanCode {
constexpr std::uint8_t F1 = 59; // F1 to F10 are 59 to 68
constexpr std::uint8_t Home = 71;
constexpr std::uint8_t Up = 72;
constexpr std::uint8_t PgUp = 73;
constexpr std::uint8_t Left = 75;
constexpr std::uint8_t Right = 77;
constexpr std::uint8_t End = 79;
constexpr std::uint8_t Down = 80;
constexpr std::uint8_t PgDn = 81;
constexpr std::uint8_t Ins = 82;
constexpr std::uint8_t Del = 83;
constexpr std::uint8_t F11 = 133;
constexpr std::uint8_t F12 = 134;
} // namespace ScanCode

inline std::string extendedKey(std::uint8_t scanCode)
{
    // The braces make a string of exactly two chars. Built from a C string instead, it would end
    // at the leading NUL and come out empty.
    return std::string{'\0', static_cast<char>(scanCode)};
}

inline std::string characterKey(std::uint8_t code) { return std::string(1, static_cast<char>(code)); }

constexpr std::uint8_t KeyEnter = 13;
constexpr std::uint8_t KeyEscape = 27;
constexpr std::uint8_t KeyTab = 9;
constexpr std::uint8_t KeyBackspace = 8;

// The keys that have a name of their own, as a script and a replay write
// them: "up", "f5", "enter", ...
struct NamedKey {
    const char* name;
    std::string key;
};

// The table is built on the first call and shared by later ones, so the reference stays good while
// the program runs.
inline const std::vector<NamedKey>& namedKeys()
{
    static const std::vector<NamedKey> keys = [] {
        std::vector<NamedKey> k{
            {"up", extendedKey(ScanCode::Up)},     {"down", extendedKey(ScanCode::Down)},
            {"left", extendedKey(ScanCode::Left)}, {"right", extendedKey(ScanCode::Right)},
            {"home", extendedKey(ScanCode::Home)}, {"end", extendedKey(ScanCode::End)},
            {"pgup", extendedKey(ScanCode::PgUp)}, {"pgdn", extendedKey(ScanCode::PgDn)},
            {"ins", extendedKey(ScanCode::Ins)},   {"del", extendedKey(ScanCode::Del)},
            {"f11", extendedKey(ScanCode::F11)},   {"f12", extendedKey(ScanCode::F12)},
            {"enter", characterKey(KeyEnter)},     {"esc", characterKey(KeyEscape)},
            {"tab", characterKey(KeyTab)},         {"backspace", characterKey(KeyBackspace)},
            {"space", characterKey(' ')},
        };
        static const char* const functionKeys[10] = {"f1", "f2", "f3", "f4", "f5",
                                                     "f6", "f7", "f8", "f9", "f10"};
        // F1 + i runs from 59 to 68. F11 and F12 are listed by hand above because their codes, 133
        // and 134, don't continue that run.
        for (int i = 0; i < 10; ++i)
            k.push_back({functionKeys[i], extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + i))});
        return k;
    }();
    return keys;
}

// The key of a name of namedKeys(), or null for any other word; compared
// by length and first letter before the whole name.
inline const std::string* namedKey(std::string_view name)
{
    struct Named {
        std::string_view name;
        const std::string* key;
    };
    static const std::vector<Named> named = [] {
        std::vector<Named> out;
        for (const NamedKey& k : namedKeys())
            out.push_back({k.name, &k.key});
        return out;
    }();
    for (const Named& k : named)
        if (k.name.size() == name.size() && k.name[0] == name[0] && k.name == name)
            return k.key;
    return nullptr;
}

} // namespace tallybot
