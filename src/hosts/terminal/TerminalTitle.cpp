/*
 * Recognises terminal types by name prefix and builds the escape sequences around a title. Every
 * titleSequence sent pushes one entry on the terminal's title stack, so it needs one titleRestore
 * after it.
 */
#include "hosts/terminal/TerminalTitle.h"

namespace tallybot {

bool terminalHasTitle(const std::string& term)
{
    static const char* const families[] = {"xterm", "rxvt",  "tmux",    "screen",  "vte",     "gnome",
                                           "konsole", "alacritty", "foot", "kitty", "wezterm", "contour",
                                           "putty",   "st-",       "iterm"};
    // Compared whole, since a bare "st" prefix would also take unrelated names.
    if (term == "st")
        return true;
    for (const char* family : families)
        if (term.rfind(family, 0) == 0)
            return true;
    return false;
}

std::string titleSequence(const std::string& text)
{
    std::string out = "\x1b[22;0t\x1b]0;";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and be dropped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
            out += c;
    }
    return out + "\x07";
}

const std::string& titleRestore()
{
    static const std::string restore = "\x1b[23;0t";
    return restore;
}

} // namespace tallybot
