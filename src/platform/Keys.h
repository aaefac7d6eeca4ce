#pragma once
// PC key codes: a character, or NUL followed by the key's scan code.
#include <cstdint>
#include <string>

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
    return std::string{'\0', static_cast<char>(scanCode)};
}

inline std::string characterKey(std::uint8_t code) { return std::string(1, static_cast<char>(code)); }

constexpr std::uint8_t KeyEnter = 13;
constexpr std::uint8_t KeyEscape = 27;
constexpr std::uint8_t KeyTab = 9;
constexpr std::uint8_t KeyBackspace = 8;

} // namespace tallybot
