#pragma once
// The window's keys and gamepads as the PC's keys: pure functions of SDL's
// key codes, text and gamepad readings, with no SDL call.
//
// Printable characters come from SDL's text input, so that a layout other
// than the US one types what its keys say; the key presses give only the
// keys that type no text: arrows, the editing keys, the keypad without Num
// Lock, Enter, Backspace, Tab, Esc, function keys and Ctrl with a letter.
#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallybot {

// What a key press in the window asks for.
struct WindowKey {
    enum class Action { None, Key, FullScreen, Pause };
    Action action = Action::None;
    std::string key; // the PC key, for Action::Key
};

// A key pressed: its scan code (its place), key code (what the layout makes
// of it) and the modifiers held.  F11 and Alt+Enter toggle full screen, the
// Pause key pauses.
WindowKey windowKey(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t modifiers);

// The PC keys of a text input's UTF-8 text: CP437's codes; a character
// CP437 does not have is refused (left out).
std::vector<std::string> textKeys(const char* utf8);

// A gamepad's button: the D-pad as the arrows, A as Space, Start as Enter,
// Back as Q (the menus' answer for quitting); none for the others.
std::optional<std::string> padButtonKey(SDL_GameControllerButton button);

// The arrow the left stick points to (its axes from -32768 to 32767), or
// none inside the dead zone; the longer axis wins.
constexpr int StickDeadZone = 12000;
std::optional<std::string> stickKey(int x, int y);

// A key held on a gamepad repeats as a PC's held key does: first after half
// a second, then 10.9 times a second (the keyboard's default typematic rate).
class HeldKey {
public:
    static constexpr double Delay = 0.5;
    static constexpr double Interval = 1 / 10.9;

    // The key is down from time t (seconds); it counts once at once.
    void press(const std::string& key, double t);
    // The key held has been let go (nothing when another is held).
    void release(const std::string& key);
    // The repeats due by time t, each returned once.
    int repeatsDue(double t);
    // When the next repeat is due; none while nothing is held.
    std::optional<double> nextRepeat() const;
    const std::string& key() const { return key_; }

private:
    std::string key_; // empty while nothing is held
    double next_ = 0;
};

} // namespace tallybot
