#pragma once
// Letters that stand for the arrow keys in play, by the player's choice
// (--keys): h j k l as in vi, or w a s d.  The PC's own keys stay as they
// are beside them.  Only the key read of play maps them; the name entry
// and the menus take every letter as typed.
#include <cstdint>
#include <string>

#include "pc/EnumNames.h"
#include "pc/Keys.h"

namespace tallybot {

enum class PlayKeys {
    Pc,   // the PC's keys alone: every letter is a letter
    Vi,   // h left, j down, k up, l right
    Wasd, // w up, a left, s down, d right
};

// The sets by the names --keys and a replay's header give them.
inline constexpr EnumName<PlayKeys> PlayKeysNames[] = {
    {PlayKeys::Pc, "pc"}, {PlayKeys::Vi, "vi"}, {PlayKeys::Wasd, "wasd"}};

// The key that play takes a key typed for: the arrow a letter of the
// chosen set stands for (in either case, so that Caps Lock changes
// nothing), any other key as it is.
inline std::string playKeyOf(PlayKeys keys, const std::string& key)
{
    if (keys == PlayKeys::Pc || key.size() != 1)
        return key;
    char letter = key[0];
    if (letter >= 'A' && letter <= 'Z')
        letter = static_cast<char>(letter - 'A' + 'a');
    const char* const letters = keys == PlayKeys::Vi ? "hjkl" : "aswd"; // left, down, up, right
    static const std::uint8_t arrows[4] = {ScanCode::Left, ScanCode::Down, ScanCode::Up, ScanCode::Right};
    for (int i = 0; i < 4; ++i)
        if (letters[i] == letter)
            return extendedKey(arrows[i]);
    return key;
}

} // namespace tallybot
