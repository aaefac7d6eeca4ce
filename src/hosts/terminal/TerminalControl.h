#pragma once
// The real terminal: raw mode, the alternate screen, the signals that end,
// suspend, continue or resize the program.  The signal handlers only note
// what came (and wake the wait through a pipe); the program acts on it in its
// own time, even while the terminal takes no more output.  A crash signal
// restores the terminal from the handler itself.
#include <string>
#include <string_view>

#include "platform/EndRequest.h"

namespace tallybot {

// The terminal's size in character cells; false when it cannot be told.
bool terminalSize(int& rows, int& columns);

class TerminalControl {
public:
    struct Events {
        int terminate = 0; // the signal that asks the program to end, or 0
        bool suspend = false;   // the user asks to stop the program: call suspend()
        bool continued = false; // continued after a stop it did not see coming
        bool resized = false;
    };

    // Saves the terminal's settings and installs the signal handlers.
    // Throws std::runtime_error when standard input is not a terminal.
    TerminalControl();
    ~TerminalControl();
    TerminalControl(const TerminalControl&) = delete;
    TerminalControl& operator=(const TerminalControl&) = delete;

    // Raw input (signal keys still work), alternate screen, no autowrap,
    // cursor hidden.
    void enter();
    // Everything as it was before enter.  Harmless when not entered.
    void leave();
    // The bytes that put the terminal back in its normal character set,
    // written first on every way out (also after a crash).
    static void setNormalCharset(const std::string& bytes);

    // The signals noted since the last call.
    Events takeEvents();
    // Carries out a request to suspend: the terminal is restored, the
    // process stops, and on continuing the terminal is entered again.
    void suspend();

    // Readable when a signal has come: to wait on beside standard input.
    int wakeFd() const;
    // Empties the wake pipe.
    void drainWake();
    // Whether a signal that asks the program to end or to stop has been
    // noted.
    bool endOrStopPending() const;
    // Whether a signal has been noted that takeEvents has not yet given:
    // writing may empty the wake pipe, so the host asks before it sleeps.
    bool eventsPending() const;

    // Whether input from the terminal holds its interrupt character
    // (Ctrl-C) where it is not the program's controlling terminal (under
    // setsid), which then sends no SIGINT for it: the program ends on it
    // all the same.
    static bool interrupts(std::string_view input);

    // Writes all of the bytes to the terminal (one write where it takes
    // them at once), waiting while it takes no more: for ever, or for at most
    // patienceMs milliseconds without a byte taken.  A signal that asks the
    // program to end or to stop cuts the wait short.  False when the bytes
    // were not all written (the next write begins by cancelling an escape
    // sequence left unfinished).
    static bool write(const std::string& bytes, int patienceMs = -1);
    // The patience of a write on the way out of the terminal.
    static constexpr int LeavePatienceMs = 250;

private:
    // The notes of a signal that asks the program to end start afresh, and
    // a save waiting for another run's lock ends at once on one.
    EndRequests endRequests_;
};

} // namespace tallybot
