#pragma once
// Turns the bytes a terminal sends for key presses into PC key codes: a
// character, or NUL and a scan code for an extended key.  It understands the
// forms of xterm, VTE, the Linux console, tmux and rxvt (CSI and SS3, both
// keypad modes, modifier parameters) and never lets a part of an escape
// sequence through as typed characters.
#include <string>
#include <string_view>
#include <vector>

namespace tallybot {

class KeyDecoder {
public:
    // How long a lone ESC waits for the rest of a sequence before it counts
    // as the Esc key.
    static constexpr double EscapeTimeout = 0.025;

    // Decodes the bytes read at time t; complete keys are appended to keys.
    // Bytes that may begin a longer sequence wait for the next feed.
    void feed(std::string_view bytes, double t, std::vector<std::string>& keys);

    // True while bytes wait for the rest of a sequence.
    bool pending() const { return !buffer_.empty(); }
    // When the waiting bytes are to be taken as they stand.
    double deadline() const { return since_ + EscapeTimeout; }

    // No further byte came by time t: once the timeout has run, the waiting
    // bytes are taken as they stand (a lone ESC is the Esc key, a cut-off
    // sequence is dropped).
    void expire(double t, std::vector<std::string>& keys);

private:
    // Decodes what it can; returns the number of bytes used.
    std::size_t decode(bool final, std::vector<std::string>& keys);
    void emit(const std::string& key, bool fromCR, bool fromLF, std::vector<std::string>& keys);

    std::string buffer_;
    double since_ = 0;
    bool afterCR_ = false;
    bool discarding_ = false; // inside the rest of an overlong sequence
};

} // namespace tallybot
