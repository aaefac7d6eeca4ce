/*
 * Turns SDL key presses, text input and gamepad readings into the PC key strings that the host
 * puts in the keyboard buffer. A key press goes through windowKey and typed text through textKeys,
 * so a press that also yields text gives no key here, or the character would be typed twice.
 * Buttons and the left stick give at most one key each, which the host types at once and hands to
 * HeldKey. HeldKey keeps no clock: the caller passes times in seconds, which must come from the
 * same clock for press and repeatsDue.
 */
#include "hosts/window/WindowKeys.h"

#include <cstdlib>

#include "pc/Cp437.h"
#include "pc/Keys.h"

namespace tallybot {

namespace {

WindowKey pcKey(std::string key) { return {WindowKey::Action::Key, std::move(key)}; }

// The keypad's keys without Num Lock, as the PC's cursor keys; its 5 is the
// digit, as a terminal sends it.
std::optional<std::string> keypadKey(SDL_Scancode scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_KP_8: return extendedKey(ScanCode::Up);
    case SDL_SCANCODE_KP_2: return extendedKey(ScanCode::Down);
    case SDL_SCANCODE_KP_4: return extendedKey(ScanCode::Left);
    case SDL_SCANCODE_KP_6: return extendedKey(ScanCode::Right);
    case SDL_SCANCODE_KP_7: return extendedKey(ScanCode::Home);
    case SDL_SCANCODE_KP_1: return extendedKey(ScanCode::End);
    case SDL_SCANCODE_KP_9: return extendedKey(ScanCode::PgUp);
    case SDL_SCANCODE_KP_3: return extendedKey(ScanCode::PgDn);
    case SDL_SCANCODE_KP_0: return extendedKey(ScanCode::Ins);
    case SDL_SCANCODE_KP_PERIOD: return extendedKey(ScanCode::Del);
    case SDL_SCANCODE_KP_5: return characterKey('5');
    default: return std::nullopt;
    }
}

} // namespace

WindowKey windowKey(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t modifiers)
{
    const bool alt = (modifiers & KMOD_ALT) != 0;
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool numLock = (modifiers & KMOD_NUM) != 0;
    // These keys are chosen by place and return before Ctrl and Num Lock are looked at, so Ctrl
    // with an arrow gives the plain arrow. Alt matters only for Enter.
    switch (scancode) {
    case SDL_SCANCODE_F11: return {WindowKey::Action::FullScreen, {}};
    case SDL_SCANCODE_RETURN:
        if (alt)
            return {WindowKey::Action::FullScreen, {}};
        return pcKey(characterKey(KeyEnter));
    case SDL_SCANCODE_KP_ENTER: return pcKey(characterKey(KeyEnter));
    case SDL_SCANCODE_PAUSE: return {WindowKey::Action::Pause, {}};
    case SDL_SCANCODE_BACKSPACE: return pcKey(characterKey(KeyBackspace));
    case SDL_SCANCODE_TAB: return pcKey(characterKey(KeyTab));
    case SDL_SCANCODE_ESCAPE: return pcKey(characterKey(KeyEscape));
    case SDL_SCANCODE_UP: return pcKey(extendedKey(ScanCode::Up));
    case SDL_SCANCODE_DOWN: return pcKey(extendedKey(ScanCode::Down));
    case SDL_SCANCODE_LEFT: return pcKey(extendedKey(ScanCode::Left));
    case SDL_SCANCODE_RIGHT: return pcKey(extendedKey(ScanCode::Right));
    case SDL_SCANCODE_HOME: return pcKey(extendedKey(ScanCode::Home));
    case SDL_SCANCODE_END: return pcKey(extendedKey(ScanCode::End));
    case SDL_SCANCODE_PAGEUP: return pcKey(extendedKey(ScanCode::PgUp));
    case SDL_SCANCODE_PAGEDOWN: return pcKey(extendedKey(ScanCode::PgDn));
    case SDL_SCANCODE_INSERT: return pcKey(extendedKey(ScanCode::Ins));
    case SDL_SCANCODE_DELETE: return pcKey(extendedKey(ScanCode::Del));
    case SDL_SCANCODE_F12: return pcKey(extendedKey(ScanCode::F12));
    default: break;
    }
    // SDL numbers F1 to F10 in a row, and so must ScanCode: F3 is ScanCode::F1 + 2.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10)
        return pcKey(extendedKey(static_cast<std::uint8_t>(ScanCode::F1 + (scancode - SDL_SCANCODE_F1))));
    // With Num Lock on, the keypad's digits are left to the text input.
    if (!numLock)
        if (std::optional<std::string> key = keypadKey(scancode))
            return pcKey(*key);
    // Ctrl with a letter of the layout is the letter's control code
    // (Ctrl-C is 3); such a press types no text.
    if (ctrl && !alt && keycode >= SDLK_a && keycode <= SDLK_z)
        return pcKey(characterKey(static_cast<std::uint8_t>(keycode - SDLK_a + 1)));
    // Action None: a printable key arrives as text instead.
    return {};
}

std::vector<std::string> textKeys(const char* utf8)
{
    std::vector<std::string> keys;
    if (utf8 == nullptr)
        return keys;
    for (char c : utf8ToCp437(utf8)) {
        // Unsigned first: where char is signed, codes from 128 up would be negative and fail the
        // test for 32.
        const auto code = static_cast<std::uint8_t>(c);
        if (code >= 32 && code != 127) // text input never types a control character
            keys.push_back(characterKey(code));
    }
    return keys;
}

std::optional<std::string> padButtonKey(SDL_GameControllerButton button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return extendedKey(ScanCode::Up);
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return extendedKey(ScanCode::Down);
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return extendedKey(ScanCode::Left);
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return extendedKey(ScanCode::Right);
    case SDL_CONTROLLER_BUTTON_A: return characterKey(' ');
    case SDL_CONTROLLER_BUTTON_START: return characterKey(KeyEnter);
    case SDL_CONTROLLER_BUTTON_BACK: return characterKey('Q');
    default: return std::nullopt;
    }
}

std::optional<std::string> stickKey(int x, int y)
{
    const int ax = std::abs(x);
    const int ay = std::abs(y);
    // Both axes must be inside for no arrow; a reading of exactly 12000 is already outside.
    if (ax < StickDeadZone && ay < StickDeadZone)
        return std::nullopt;
    // A tie goes to the horizontal axis. For x = -15000, y = 13000 the answer is Left.
    if (ax >= ay)
        return extendedKey(x < 0 ? ScanCode::Left : ScanCode::Right);
    return extendedKey(y < 0 ? ScanCode::Up : ScanCode::Down);
}

void HeldKey::press(const std::string& key, double t)
{
    // Only the latest key is held: it replaces an earlier one, whose release then changes nothing.
    key_ = key;
    next_ = t + Delay;
}

void HeldKey::release(const std::string& key)
{
    if (key == key_)
        key_.clear();
}

int HeldKey::repeatsDue(double t)
{
    if (key_.empty() || t < next_)
        return 0;
    int due = 0;
    // Pressed at 10.0, the first repeat is due at 10.5 and the next at about 10.592, so a call at
    // 10.6 returns 2. One call gives 16 at most.
    while (next_ <= t && due < 16) {
        ++due;
        next_ += Interval;
    }
    if (next_ <= t) // a long stall: repeats are not saved up
        next_ = t + Interval;
    return due;
}

std::optional<double> HeldKey::nextRepeat() const
{
    if (key_.empty())
        return std::nullopt;
    // After repeatsDue(t) this lies later than t, so a wait until then does not spin.
    return next_;
}

} // namespace tallybot
