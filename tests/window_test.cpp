// The desktop window: its picture of the screen against an independent
// rendering of the same headless state with the page's glyph table, its
// keys and gamepads, its scaling, full screen, hiding and closing, all on a
// virtual X server (Xvfb) that each test starts.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hosts/window/Picture.h"
#include "hosts/window/WindowHost.h"
#include "hosts/window/WindowKeys.h"
#include "pc/Cp437.h"
#include "pc/KeyboardBuffer.h"
#include "pc/Keys.h"
#include "pc/TextScreen.h"
#include "pc/Timer.h"
#include "pc/Vga.h"
#include "support/HeadlessRun.h"
#include "support/VgaPicture.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace {

using namespace tallybot;
using namespace tallybot::testing;

// --- The picture, without a window ------------------------------------------

TEST(WindowPicture, GlyphsAreTheTablesWithTheVgaNinthColumn)
{
    // The expected dots come from the table read by the test helpers, so a slip in the window's
    // own copy of a glyph shows up as a difference at one code, column and row.
    const auto table = readGlyphTable();
    for (int code = 0; code < 256; ++code)
        for (int y = 0; y < 16; ++y) {
            // Bit 7 of a row is its leftmost dot: a row byte of 0x81 lights columns 0 and 7.
            const std::uint8_t row = table[static_cast<std::size_t>(code)][static_cast<std::size_t>(y)];
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(glyphDot(static_cast<std::uint8_t>(code), x, y), ((row >> (7 - x)) & 1) != 0)
                    << code << " " << x << " " << y;
            // Cells are nine dots wide but the table holds eight. For codes 0xC0 to 0xDF column 8
            // repeats column 7, so that lines join across cells; for the other codes it stays
            // dark.
            const bool joins = code >= 0xC0 && code <= 0xDF;
            ASSERT_EQ(glyphDot(static_cast<std::uint8_t>(code), 8, y), joins && (row & 1)) << code << " " << y;
        }
    // Guards the loop above against passing on nothing: with an empty bit 0 in every row of 0xC4,
    // the ninth column would match and still join no two cells.
    int joined = 0;
    for (int y = 0; y < 16; ++y)
        joined += glyphDot(0xC4, 8, y) ? 1 : 0;
    EXPECT_GT(joined, 0) << "the horizontal line reaches into the next cell";
}

// A window of at least 720x540 gets the largest whole multiple that fits, centred: 2160x1100 takes
// scale 2, with (2160 - 1440) / 2 = 360 at the left and (1100 - 1080) / 2 = 10 above. A smaller
// one gets the largest 4:3 picture instead, so 700x300 gives 400x300.
TEST(WindowPicture, PlacesTheScreenAtWholeScalesElseAtFourToThree)
{
    struct Case {
        int width, height;
        Frame frame;
    };
    // Odd margins round down: 500x600 holds 500x375, and (600 - 375) / 2 = 112.5 becomes 112. In
    // the 1x1 window three quarters of the width would be 0 rows, yet the picture must keep one
    // pixel.
    const Case cases[] = {
        {720, 540, {0, 0, 720, 540}},        {800, 700, {40, 80, 720, 540}},
        {1440, 1080, {0, 0, 1440, 1080}},    {1600, 1200, {80, 60, 1440, 1080}},
        {2160, 1100, {360, 10, 1440, 1080}}, {3840, 2160, {480, 0, 2880, 2160}},
        {640, 480, {0, 0, 640, 480}},        {700, 300, {150, 0, 400, 300}},
        {500, 600, {0, 112, 500, 375}},      {1, 1, {0, 0, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placePicture(c.width, c.height), c.frame) << c.width << "x" << c.height;
}

// The window and the frame around it fit the work area: a full-HD screen
// with no panel opens the window at scale 1, not at a 1080-pixel picture
// whose frame would push it past the screen's bottom.
TEST(WindowPicture, OpensAtTheLargestScaleThatFitsWithItsFrame)
{
    const struct {
        int width, height, scale;
    } cases[] = {
        {1920, 1080, 1}, {1920, 1200, 2}, {1600, 1200, 2}, {3840, 2160, 3},
        {3840, 2400, 4}, {2560, 1440, 2}, {800, 600, 1},   {640, 480, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openingScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
}

TEST(WindowPicture, LooksFollowPaletteBlinkCursorAndMonochrome)
{
    auto palette = TextScreen::DefaultPalette;
    // Yellow on blue, blinking: the foreground goes in the dark half.
    const ScreenCell cell{'A', 0x9E};
    // 0x9E splits into the blink bit 0x80, background 1 (blue) and foreground 14 (yellow). In the
    // dark half the foreground takes the background's colour, which hides the character.
    CellLook lit = lookOf(cell, palette, DisplayKind::Palette, true, false);
    EXPECT_EQ(lit.foreground, 0xFFFF55u);
    EXPECT_EQ(lit.background, 0x0000AAu);
    EXPECT_EQ(lookOf(cell, palette, DisplayKind::Palette, false, false).foreground, 0x0000AAu);
    // A palette change shows.
    palette[14] = 4;
    // The attribute still says 14; what that entry maps to has changed, so the same cell turns red
    // without being written again.
    EXPECT_EQ(lookOf(cell, palette, DisplayKind::Palette, true, false).foreground, 0xAA0000u);
    // The cursor takes the foreground's colour.
    EXPECT_EQ(lookOf(ScreenCell{' ', 0x07}, palette, DisplayKind::Colour, true, true).cursor, 0xAAAAAAu);
    EXPECT_NE(lookOf(ScreenCell{' ', 0x07}, palette, DisplayKind::Colour, true, false).cursor, 0xAAAAAAu);

    // On a monochrome display the attribute's bits select a style and no hue: 0x70 is reverse,
    // 0x01 underlined, 0x00 invisible, and bit 0x08 makes the text bright. The background of 0x1E
    // is therefore black, not blue.
    struct Mono {
        std::uint8_t attr;
        std::uint32_t foreground, background;
        bool underline;
    };
    const Mono mono[] = {
        {0x07, 0xAAAAAA, 0x000000, false}, {0x0F, 0xFFFFFF, 0x000000, false}, {0x70, 0x000000, 0xAAAAAA, false},
        {0x01, 0xAAAAAA, 0x000000, true},  {0x00, 0x000000, 0x000000, false}, {0x1E, 0xFFFFFF, 0x000000, false},
    };
    for (const Mono& m : mono) {
        // The palette still has entry 14 changed to red from above, and 0x1E must come out white
        // all the same: monochrome takes no notice of the palette.
        const CellLook look = lookOf(ScreenCell{'x', m.attr}, palette, DisplayKind::Monochrome, true, false);
        EXPECT_EQ(look.foreground, m.foreground) << int(m.attr);
        EXPECT_EQ(look.background, m.background) << int(m.attr);
        EXPECT_EQ(look.underline, m.underline) << int(m.attr);
    }
}

TEST(WindowPicture, PaintsOnlyTheCellsThatChanged)
{
    TextScreen screen;
    Picture picture;
    picture.resize(720, 540);
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, true, false, true));
    ASSERT_EQ(picture.changed().size(), 25u) << "every row, whole";
    EXPECT_EQ(picture.changed().back(), (Frame{0, 519, 720, 21}));
    EXPECT_FALSE(picture.update(screen, DisplayKind::Palette, true, false, true)) << "nothing changed";

    // A cell of row 10: its 16 dot rows are pixels 194 to 216 (y * 400 / 540).
    screen.cell(10, 5) = ScreenCell{0xDB, 0x0C};
    screen.cell(10, 9) = ScreenCell{'x', 0x0C};
    screen.cell(20, 80) = ScreenCell{'y', 0x0C};
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, true, false, true));
    EXPECT_EQ(picture.changed(), (std::vector<Frame>{{36, 195, 45, 21}, {711, 411, 9, 21}}))
        << "row 10 from column 5 to 9, row 20's last cell";
    // Changes further apart on a row than the longest gap a rectangle takes
    // in are rectangles of their own.
    screen.cell(10, 9) = ScreenCell{'z', 0x0C};
    screen.cell(10, 9 + Picture::LongestGap + 1) = ScreenCell{'z', 0x0C};
    screen.cell(10, 9 + Picture::LongestGap + 3) = ScreenCell{'z', 0x0C};
    screen.cell(10, 70) = ScreenCell{'z', 0x0C};
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, true, false, true));
    EXPECT_EQ(picture.changed(), (std::vector<Frame>{{72, 195, 9 * (Picture::LongestGap + 4), 21}, {621, 195, 9, 21}}))
        << "columns 9 to 19 with their gaps of 7 and 1, then column 70 alone";
    EXPECT_EQ(picture.pixels()[200 * 720 + 4 * 9 + 3], 0xFFFF5555u) << "the full block in light red";
    EXPECT_FALSE(picture.blinking());

    // A blank that blinks looks the same in both phases: nothing to paint.
    screen.cell(1, 1) = ScreenCell{' ', 0x9F}; // on blue
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, true, false, true));
    EXPECT_TRUE(picture.blinking());
    EXPECT_FALSE(picture.update(screen, DisplayKind::Palette, false, false, true));
    screen.cell(1, 1).ch = 'b';
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, false, false, true));
    EXPECT_TRUE(picture.update(screen, DisplayKind::Palette, true, false, true)) << "a letter that blinks";

    // The cursor, shown, is painted in its cell alone.
    screen.moveCursor(3, 1);
    ASSERT_TRUE(picture.update(screen, DisplayKind::Palette, true, true, true));
    EXPECT_EQ(picture.changed(), (std::vector<Frame>{{0, 44, 9, 21}})) << "row 3's dots 32 to 47, column 1";
}

TEST(WindowKeys, KeyPressesAsThePcsKeys)
{
    // One key press as SDL reports it, by position, by layout and with its modifiers, and what it
    // must turn into. The key is empty when the press gives the game nothing.
    struct Case {
        SDL_Scancode scancode;
        SDL_Keycode keycode;
        std::uint16_t mod;
        WindowKey::Action action;
        std::string key;
    };
    const auto key = WindowKey::Action::Key;
    const auto none = WindowKey::Action::None;
    // A key that also produces text must give None here, because its character arrives in a
    // separate text event and would otherwise be typed twice. That is why the keypad's 8 is an
    // arrow without Num Lock and nothing with it.
    const Case cases[] = {
        {SDL_SCANCODE_UP, SDLK_UP, 0, key, extendedKey(ScanCode::Up)},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_SHIFT, key, extendedKey(ScanCode::Left)},
        {SDL_SCANCODE_KP_8, SDLK_KP_8, 0, key, extendedKey(ScanCode::Up)},
        {SDL_SCANCODE_KP_2, SDLK_KP_2, 0, key, extendedKey(ScanCode::Down)},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 0, key, "5"},
        {SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, none, ""}, // the digit comes as text
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, key, "\r"},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, key, "\r"},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, key, "\b"},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, key, "\x1b"},
        {SDL_SCANCODE_F1, SDLK_F1, 0, key, extendedKey(ScanCode::F1)},
        {SDL_SCANCODE_F10, SDLK_F10, 0, key, extendedKey(68)},
        {SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, key, "\x03"},
        {SDL_SCANCODE_I, SDLK_c, KMOD_RCTRL, key, "\x03"}, // Ctrl-C where the layout has its C
        {SDL_SCANCODE_A, SDLK_a, 0, none, ""},             // typed as text
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, none, ""},
        {SDL_SCANCODE_F11, SDLK_F11, 0, WindowKey::Action::FullScreen, ""},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, WindowKey::Action::FullScreen, ""},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, WindowKey::Action::Pause, ""},
    };
    for (const Case& c : cases) {
        const WindowKey k = windowKey(c.scancode, c.keycode, c.mod);
        EXPECT_EQ(k.action, c.action) << SDL_GetScancodeName(c.scancode);
        EXPECT_EQ(k.key, c.key) << SDL_GetScancodeName(c.scancode);
    }
}

TEST(WindowKeys, TextAsCp437AndTheRestRefused)
{
    // Each character becomes one key of one CP437 byte. One without a code is dropped by itself:
    // the sharp s after the euro sign still comes through as 0xE1.
    const std::vector<std::string> keys = textKeys("Zo\xc3\xab \xe2\x82\xac\xc3\x9f"); // "Zoë €ß"
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "o", "\x89", " ", "\xe1"})) << "no euro sign in CP437";
    EXPECT_TRUE(textKeys("").empty());
}

TEST(WindowKeys, GamepadButtonsStickAndHeldRepeats)
{
    EXPECT_EQ(padButtonKey(SDL_CONTROLLER_BUTTON_A), " ");
    EXPECT_EQ(padButtonKey(SDL_CONTROLLER_BUTTON_START), "\r");
    EXPECT_EQ(padButtonKey(SDL_CONTROLLER_BUTTON_BACK), "Q");
    EXPECT_EQ(padButtonKey(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), extendedKey(ScanCode::Right));
    // A button without a part in the game gives no value at all, which differs from an empty key.
    EXPECT_FALSE(padButtonKey(SDL_CONTROLLER_BUTTON_Y));

    struct Stick {
        int x, y;
        std::optional<std::string> key;
    };
    // The dead zone's edge counts as pushed: StickDeadZone gives a key, one less gives none.
    // Beyond it the axis pushed further decides, so (20000, 30000) is Down and not Right; y grows
    // downwards.
    const Stick sticks[] = {
        {0, 0, std::nullopt},
        {StickDeadZone - 1, -(StickDeadZone - 1), std::nullopt},
        {-32768, 0, extendedKey(ScanCode::Left)},
        {StickDeadZone, 0, extendedKey(ScanCode::Right)},
        {20000, 30000, extendedKey(ScanCode::Down)},
        {-1000, -StickDeadZone, extendedKey(ScanCode::Up)},
    };
    for (const Stick& s : sticks)
        EXPECT_EQ(stickKey(s.x, s.y), s.key) << s.x << "," << s.y;

    // Times are passed in, so repeats can be checked without waiting. The first falls due half a
    // second after the press, the following ones at 10.9 a second, and each call returns those
    // that came due since the last.
    HeldKey held;
    EXPECT_FALSE(held.nextRepeat());
    held.press("a", 10);
    EXPECT_EQ(held.repeatsDue(10.49), 0);
    EXPECT_EQ(held.repeatsDue(10.5), 1);
    // Two and a half intervals after the first repeat, two more are due; the one reported at 10.5
    // is not counted again.
    EXPECT_EQ(held.repeatsDue(10.5 + 2.5 / 10.9), 2);
    // Letting go of a key other than the held one must not end the repeat, as happens when a
    // second key is pressed before the first is up.
    held.release("b");
    EXPECT_TRUE(held.nextRepeat()) << "another key let go";
    held.release("a");
    EXPECT_EQ(held.repeatsDue(100), 0);
    held.press("a", 0);
    // A thousand seconds would make over ten thousand repeats. The count is capped and the rest
    // forgotten, so the next call at the same time gives 0.
    EXPECT_LE(held.repeatsDue(1000), 16) << "a stall saves up no flood of keys";
    EXPECT_EQ(held.repeatsDue(1000), 0);
}

// --- The window -------------------------------------------------------------

// Lets the host take the window's events for a while.
void settle(WindowHost& host, double seconds = 0.2)
{
    // Measured on the real clock and not on host.now(), which stands still while the window is
    // hidden or paused: a loop on that would not end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        host.pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Lets the host take the window's events until done() holds or the time is
// up; whether it held.
template <class Done>
bool settleUntil(WindowHost& host, Done done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        host.pollEvents();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// SDL only asks the X server for the new size; the host learns of it from the events that follow,
// so the size counts after settling.
void resize(WindowHost& host, int width, int height)
{
    SDL_SetWindowSize(host.window(), width, height);
    settle(host);
}

TEST(Window, ShowsTheHeadlessScreenDotForDotAtScaleOneAndTwo)
{
    TALLYBOT_START_XVFB(x);
    const HeadlessResult run =
        runHeadless(readWhole(std::string(TALLYBOT_SOURCE_DIR) + "/tools/picture.script"), "--seed 3");
    ASSERT_EQ(run.status, 0) << run.err;
    TextScreen screen;
    loadDumps(run, screen);
    const std::vector<std::uint32_t> lit = vgaDots(screen, true);
    const std::vector<std::uint32_t> dark = vgaDots(screen, false);
    // If both phases were equal, the comparison below would say nothing about blinking.
    ASSERT_NE(lit, dark) << "the state has blinking cells";

    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        resize(host, 720 * scale, 540 * scale);
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = host.capture(width, height);
        ASSERT_EQ(width, 720 * scale);
        ASSERT_EQ(height, 540 * scale);
        std::string litAt, darkAt;
        // The capture may fall in either half of the blink, so one phase has to match over the
        // whole picture; a mixture of the two passes neither comparison.
        EXPECT_TRUE(showsDots(pixels, width, height, lit, litAt) || showsDots(pixels, width, height, dark, darkAt))
            << "lit phase differs at " << litAt << ", dark at " << darkAt;
    }
}

TEST(Window, StartsAtTheLargestWholeScaleAndLetterboxesAnySize)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    screen.setAttribute(0x1F);
    screen.clear(); // white on blue: the picture shows against the black
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    settle(host);
    EXPECT_EQ(host.frame(), (Frame{0, 0, 1440, 1080})) << "the largest scale that fits 1600x1200";

    resize(host, 1000, 500);
    // Scale 1 needs 540 lines, so the picture is 4:3 at the full height: 500 * 4 / 3 = 666 wide,
    // with (1000 - 666) / 2 = 167 at the left. It covers columns 167 to 832, whose edges are
    // probed below from both sides.
    EXPECT_EQ(host.frame(), (Frame{167, 0, 666, 500}));
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels = host.capture(width, height);
    ASSERT_EQ(width, 1000);
    EXPECT_EQ(pixels[250 * 1000 + 100], 0xFF000000u) << "black beside the picture";
    EXPECT_EQ(pixels[250 * 1000 + 500], 0xFF0000AAu) << "the screen's blue";
    EXPECT_EQ(pixels[250 * 1000 + 167], 0xFF0000AAu);
    EXPECT_EQ(pixels[250 * 1000 + 166], 0xFF000000u);
    EXPECT_EQ(pixels[250 * 1000 + 832], 0xFF0000AAu);
    EXPECT_EQ(pixels[250 * 1000 + 833], 0xFF000000u);

    resize(host, 800, 700);
    EXPECT_EQ(host.frame(), (Frame{40, 80, 720, 540})) << "whole scale 1, centred";
}

// Presses a key in the window, as SDL has it from the keyboard.
void press(WindowHost& host, SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod = 0)
{
    // The event is only queued here; it takes effect when the host next polls, so a caller has to
    // settle before checking.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(host.window());
    e.key.keysym = SDL_Keysym{scancode, keycode, mod, 0};
    SDL_PushEvent(&e);
}

TEST(Window, F11AndAltEnterToggleFullScreen)
{
    TALLYBOT_START_XVFB(x, 1920, 1080);
    // Full screen is a request to the window manager, and a bare X server has none to answer it.
    WindowManager desktopManager;
    ASSERT_TRUE(desktopManager.running()) << "openbox is needed (bash tools/deps.sh window)";
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    // Gives the window a known size, smaller than the screen, to come back to.
    resize(host, 720, 540);
    XDesktop desktop;
    const Window w = desktop.find("TALLYBOT");
    ASSERT_NE(w, 0u);

    press(host, SDL_SCANCODE_F11, SDLK_F11);
    settle(host, 0.5);
    EXPECT_EQ(desktop.size(w), std::make_pair(1920, 1080)) << "the whole screen";
    // Scale 2 is 1440x1080, so (1920 - 1440) / 2 = 240 columns stay black on each side. The
    // picture ends at column 1679, and 239 and 1680 are its nearest neighbours.
    EXPECT_EQ(host.frame(), (Frame{240, 0, 1440, 1080})) << "scale 2, black at the sides";
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = desktop.capture(w, width, height);
    ASSERT_EQ(width, 1920);
    EXPECT_EQ(pixels[540 * 1920 + 239], 0xFF000000u);
    EXPECT_EQ(pixels[540 * 1920 + 1680], 0xFF000000u);

    press(host, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    settle(host, 0.5);
    EXPECT_EQ(desktop.size(w), std::make_pair(720, 540)) << "back at the size it had";
    EXPECT_EQ(host.frame(), (Frame{0, 0, 720, 540}));
    std::string key;
    EXPECT_FALSE(host.readKey(key)) << "neither toggle is a key for the game";
}

TEST(Window, KeysAndTextReachTheKeyboardBuffer)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    const Uint32 id = SDL_GetWindowID(host.window());
    auto key = [&](SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.keysym = SDL_Keysym{scancode, keycode, mod, 0};
        SDL_PushEvent(&e);
    };
    auto text = [&](const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", utf8);
        SDL_PushEvent(&e);
    };
    key(SDL_SCANCODE_LEFT, SDLK_LEFT, 0);
    text("\xc3\xa9"); // é
    text("\xe2\x82\xac"); // € is refused
    key(SDL_SCANCODE_KP_2, SDLK_KP_2, 0);
    host.sleepUntil(host.now() + 0.05);
    std::vector<std::string> got;
    for (std::string k; host.readKey(k);)
        got.push_back(k);
    EXPECT_EQ(got, (std::vector<std::string>{extendedKey(ScanCode::Left), "\x82", extendedKey(ScanCode::Down)}));

    // Twenty keys at once: the PC's buffer keeps fifteen.
    for (int i = 0; i < 20; ++i)
        text("a");
    host.sleepUntil(host.now() + 0.05);
    int kept = 0;
    for (std::string k; host.readKey(k);)
        ++kept;
    EXPECT_EQ(kept, 15);

    // Ctrl-C is no key for the game: it ends the run as the terminal's
    // interrupt does, also where the layout has its C elsewhere.
    for (const auto& [scancode, keycode] : {std::pair{SDL_SCANCODE_C, SDLK_c}, std::pair{SDL_SCANCODE_I, SDLK_c}}) {
        key(scancode, keycode, KMOD_RCTRL);
        int status = 0;
        try {
            host.sleepUntil(host.now() + 0.05);
        } catch (const ProgramExit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 130);
    }
}

TEST(Window, AGamepadPluggedInMidGameGivesItsKeys)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    // Lets the host get past its start, so the pad is found through the event of its arrival and
    // not in a first search.
    host.sleepUntil(host.now() + 0.1); // the game is under way
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    // This handle is the test's own, for moving the virtual pad; the host has to notice and open
    // the device by itself during the wait below.
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    host.sleepUntil(host.now() + 0.1);

    // The waits let SDL see both states: a button set and cleared between two updates would go
    // unnoticed. At 0.05 s the press is also well short of the half second after which a key
    // repeats.
    auto pressButton = [&](SDL_GameControllerButton b) {
        SDL_JoystickSetVirtualButton(pad, b, 1);
        host.sleepUntil(host.now() + 0.05);
        SDL_JoystickSetVirtualButton(pad, b, 0);
        host.sleepUntil(host.now() + 0.05);
    };
    pressButton(SDL_CONTROLLER_BUTTON_A);
    pressButton(SDL_CONTROLLER_BUTTON_DPAD_UP);
    pressButton(SDL_CONTROLLER_BUTTON_START);
    // The stick a little off centre, then far to the left.
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 3000);
    // 3000 lies within the dead zone; a key from it would show up as an extra entry in the list
    // below.
    host.sleepUntil(host.now() + 0.05);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -30000);
    host.sleepUntil(host.now() + 0.05);
    std::vector<std::string> got;
    for (std::string k; host.readKey(k);)
        got.push_back(k);
    EXPECT_EQ(got, (std::vector<std::string>{" ", extendedKey(ScanCode::Up), "\r", extendedKey(ScanCode::Left)}));

    // Held, the stick repeats as a held key: once, then after half a second
    // about 11 times a second.
    host.sleepUntil(host.now() + 1.0);
    // The stick has been held for about 1.05 s: one repeat at 0.5 s and five more at 10.9 a second
    // make 6. The bounds leave room for a slow machine.
    int repeats = 0;
    for (std::string k; host.readKey(k);) {
        EXPECT_EQ(k, extendedKey(ScanCode::Left));
        ++repeats;
    }
    EXPECT_GE(repeats, 4);
    EXPECT_LE(repeats, 7);
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
}

TEST(Window, HiddenMinimisedOrPausedTheClockStandsStill)
{
    TALLYBOT_START_XVFB(x);
    WindowManager desktopManager;
    ASSERT_TRUE(desktopManager.running()) << "openbox is needed (bash tools/deps.sh window)";
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    settle(host);
    // An event pushed is in SDL's queue at once: the host takes it with
    // its next look.
    auto push = [&](SDL_Event e) {
        e.window.windowID = SDL_GetWindowID(host.window());
        SDL_PushEvent(&e);
        settle(host, 0.02);
    };

    // Unmapped, as on another desktop: a real X event.
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = desktop.find("TALLYBOT");
    ASSERT_NE(w, 0u);
    const double before = host.now();
    desktop.hide(w);
    EXPECT_TRUE(settleUntil(host, [&] { return host.clockStopped(); }, 0.3));
    const double hidden = host.now();
    EXPECT_LT(hidden - before, 0.3);
    settle(host, 0.3);
    EXPECT_EQ(host.now(), hidden) << "no game time passes while hidden";
    desktop.show(w);
    EXPECT_TRUE(settleUntil(host, [&] { return !host.clockStopped(); }, 0.3));
    settle(host, 0.05);
    EXPECT_FALSE(host.clockStopped());
    EXPECT_GT(host.now(), hidden) << "and it goes on from where it stood";
    EXPECT_LT(host.now(), hidden + 0.4);

    // Minimised by the window manager.
    SDL_MinimizeWindow(host.window());
    EXPECT_TRUE(settleUntil(host, [&] { return host.clockStopped(); }, 0.5));
    // A key typed meanwhile does not reach the game.
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    typed.text.text[0] = 'x';
    push(typed);
    std::string key;
    EXPECT_FALSE(host.readKey(key));
    SDL_RestoreWindow(host.window());
    EXPECT_TRUE(settleUntil(host, [&] { return !host.clockStopped(); }, 0.5));

    // The Pause key holds the game until the next key, which is not typed.
    SDL_Event pause{};
    pause.type = SDL_KEYDOWN;
    pause.key.keysym = SDL_Keysym{SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, 0};
    push(pause);
    EXPECT_TRUE(host.clockStopped());
    SDL_Event left = pause;
    left.key.keysym = SDL_Keysym{SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0};
    push(left);
    EXPECT_FALSE(host.clockStopped());
    EXPECT_FALSE(host.readKey(key));
    // Nor is a letter that ends it, whose text comes after its key; the
    // next letter is typed.
    auto letter = [&](char c) {
        SDL_Event down = pause;
        down.key.keysym = SDL_Keysym{static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a')), c, 0, 0};
        push(down);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.text[0] = c;
        push(text);
    };
    push(pause);
    letter('a');
    EXPECT_FALSE(host.clockStopped());
    EXPECT_FALSE(host.readKey(key)) << "typed: " << key;
    letter('b');
    ASSERT_TRUE(host.readKey(key));
    EXPECT_EQ(key, "b");
}

TEST(Window, ClosingEndsTheProgramAsAHangUp)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    settle(host);
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    desktop.close(desktop.find("TALLYBOT"));
    try {
        // The close request arrives as an event during this wait, and the host answers by throwing
        // ProgramExit out of it. Five seconds is the limit; returning normally means the request
        // was missed.
        host.sleepUntil(host.now() + 5);
        FAIL() << "the close went unanswered";
    } catch (const ProgramExit& e) {
        // 128 plus the signal's number is the shell's way of reporting a death by signal, here 128
        // + 1 = 129.
        EXPECT_EQ(e.status, 128 + SIGHUP);
    }
}

// Each half of the blink as the window shows it lasts the VGA's 16 frames
// at 70 Hz, also while the game draws a frame every tick beside it.
TEST(Window, TheBlinkKeepsTheVgasRhythmWhileTheGameDraws)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    screen.setAttribute(0x9E); // yellow on blue, blinking
    screen.print("X");
    screen.setAttribute(0x07);
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    const double tick = 3 / TimerHz;
    double nextFrame = host.now();
    std::optional<bool> lit;
    std::vector<double> changes;
    for (int frame = 0; host.now() < 2.5;) {
        if (host.now() >= nextFrame) {
            screen.moveCursor(2, 1);
            screen.putChar(frame++ % 2 ? 'a' : 'b'); // the game's frame
            nextFrame += tick;
        }
        host.sleepUntil(host.now() + 0.003);
        int width = 0, height = 0;
        const std::vector<std::uint32_t> pixels = host.capture(width, height);
        ASSERT_GE(width, 9);
        ASSERT_GE(height, 21);
        // The X's cell: lit when its yellow shows on the blue.
        bool shown = false;
        for (int y = 0; y < 21; ++y)
            for (int xx = 0; xx < 9; ++xx)
                shown = shown || pixels[static_cast<std::size_t>(y * width + xx)] != pixels[0];
        if (lit && shown != *lit)
            changes.push_back(host.now());
        lit = shown;
    }
    ASSERT_GE(changes.size(), 6u);
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_NEAR(changes[i] - changes[i - 1], BlinkHalfPeriod, 0.03) << "half " << i;
}

// Each frame reaches the X server whole, also when the next one is drawn
// over it a few milliseconds later, and at every size of the window.
class WindowPixels : public ::testing::TestWithParam<bool> {};

TEST_P(WindowPixels, TheXServerShowsEveryFrameAtEverySize)
{
    TALLYBOT_START_XVFB(x);
    // The pixels shared with the X server, or SDL's surface, as where the
    // server cannot share memory.
    if (GetParam())
        ::unsetenv("TALLYBOT_TEST_NO_SHARED_PIXELS");
    else
        ::setenv("TALLYBOT_TEST_NO_SHARED_PIXELS", "1", 1);
    struct Unset {
        ~Unset() { ::unsetenv("TALLYBOT_TEST_NO_SHARED_PIXELS"); }
    } unset;
    TextScreen screen;
    screen.setAttribute(0x1F);
    screen.clear(); // white on blue: the picture shows against the black
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    settle(host);
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = desktop.find("TALLYBOT");
    ASSERT_NE(w, 0u);
    // A few cells of the middle rows in another colour each frame.
    auto paint = [&](int i) {
        screen.moveCursor(13, 30 + i % 7);
        screen.setAttribute(static_cast<std::uint8_t>(0x10 * (1 + i % 7) + 0x0F));
        screen.print("#" + std::to_string(i));
        screen.moveCursor(20, 60 - i % 5);
        screen.print("%");
    };
    // What the server shows is, within half a second, what the host drew.
    auto serverShowsTheHost = [&] {
        int width = 0, height = 0, shownWidth = 0, shownHeight = 0;
        const std::vector<std::uint32_t> drawn = host.capture(width, height);
        std::vector<std::uint32_t> shown;
        for (int i = 0; i < 50; ++i) {
            shown = desktop.capture(w, shownWidth, shownHeight);
            if (shown == drawn)
                return true;
            settle(host, 0.01);
        }
        return false;
    };
    for (int round = 0; round < 40; ++round) {
        paint(round);
        host.sleepUntil(host.now() + 0.003);
    }
    EXPECT_TRUE(serverShowsTheHost()) << "the last of frames 3 ms apart";
    for (int round = 0; round < 6; ++round) {
        paint(round);
        host.sleepUntil(host.now() + 0.003);
        EXPECT_TRUE(serverShowsTheHost()) << "frame " << round;
    }

    // A window made smaller, then larger: the picture letterboxed in black.
    for (const auto& [width, height, left] : {std::tuple{1000, 500, 167}, std::tuple{1500, 1100, 30}}) {
        SCOPED_TRACE(width);
        resize(host, width, height);
        paint(width);
        host.sleepUntil(host.now() + 0.05);
        EXPECT_TRUE(serverShowsTheHost());
        int shownWidth = 0, shownHeight = 0;
        const std::vector<std::uint32_t> pixels = desktop.capture(w, shownWidth, shownHeight);
        ASSERT_EQ(shownWidth, width);
        ASSERT_EQ(shownHeight, height);
        EXPECT_EQ(pixels[static_cast<std::size_t>(height / 2 * width + left - 1)], 0xFF000000u);
        EXPECT_EQ(pixels[static_cast<std::size_t>(height / 2 * width + left + 1)], 0xFF0000AAu);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedOrSdls, WindowPixels, ::testing::Bool());

// In play the game waits a tick at a time; the keys typed meanwhile come
// from the X server as they are typed and reach the game, in order, when
// the wait is over: none lost, none early, none late.
TEST(Window, KeysTypedDuringAWaitInPlayReachTheGameInOrderAsItEnds)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    settle(host);
    XDesktop desktop;
    ASSERT_TRUE(desktop.open());
    const Window w = desktop.find("TALLYBOT");
    ASSERT_NE(w, 0u);
    std::string key;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const double until = host.now() + 3 / TimerHz;
        desktop.key(w, XK_Left);
        desktop.key(w, XK_a);
        desktop.key(w, XK_Up);
        host.sleepUntil(until);
        EXPECT_GE(host.now(), until);
        EXPECT_LT(host.now(), until + 0.1) << "the wait ends at its time";
        std::vector<std::string> got;
        while (host.readKey(key))
            got.push_back(key);
        EXPECT_EQ(got, (std::vector<std::string>{extendedKey(ScanCode::Left), "a", extendedKey(ScanCode::Up)}));
    }
    // A wait for a key ends as the key comes.
    desktop.key(w, XK_b);
    const auto start = std::chrono::steady_clock::now();
    host.waitForKey();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_TRUE(host.readKey(key));
    EXPECT_EQ(key, "b");
    // And a wait longer than a tick ends at the window's close.
    desktop.close(w);
    const auto closing = std::chrono::steady_clock::now();
    try {
        host.sleepUntil(host.now() + 5);
        FAIL() << "the close went unanswered";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 128 + SIGHUP);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
}

// What waits for the first frame (the audio device's opening) comes once
// that frame is on the display, and not before.
TEST(Window, WhatWaitsForTheFirstFrameComesRightAfterIt)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    screen.print("Title");
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    int calls = 0;
    long presentsThen = -1;
    host.afterFirstFrame([&] {
        ++calls;
        presentsThen = host.presents();
    });
    EXPECT_EQ(calls, 0) << "nothing drawn yet";
    host.sleepUntil(host.now() + 0.05);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(presentsThen, 1);
    screen.print("!");
    host.sleepUntil(host.now() + 0.05);
    EXPECT_EQ(calls, 1) << "once";
    host.afterFirstFrame([&] { ++calls; });
    EXPECT_EQ(calls, 2) << "at once when the first frame is shown already";
}

TEST(Window, DrawsNothingWhileNothingChanges)
{
    TALLYBOT_START_XVFB(x);
    TextScreen screen;
    screen.print("Still");
    WindowHost host(DisplayKind::Palette);
    KeyboardBuffer keys;
    host.attach(screen, keys);
    // Leaves time for the first drawing and the window's opening events, so the count taken next
    // is a steady base.
    host.sleepUntil(host.now() + 0.3);
    const long settled = host.presents();
    host.sleepUntil(host.now() + 1.0);
    EXPECT_EQ(host.presents(), settled) << "a screen standing still is not drawn again";
    screen.print("!");
    host.sleepUntil(host.now() + 0.1);
    // One change on the screen costs exactly one drawing, however often the host looks during the
    // wait.
    EXPECT_EQ(host.presents(), settled + 1);

    // The cursor blinks at the VGA's rate: 8 frames on, 8 off at 70 Hz.
    host.setCursorVisible(true);
    host.sleepUntil(host.now() + 1.0);
    // The 1 taken off is the drawing of the "!". The cursor changes every 8 / 70 = 0.114 s, which
    // makes 8 or 9 drawings in a second; the bounds allow for where in the cycle it starts.
    const long blinks = host.presents() - settled - 1;
    EXPECT_GE(blinks, 7);
    EXPECT_LE(blinks, 10);
}

} // namespace
