#pragma once
// How a real host learns that the program is to end: a signal that ends it
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), noted by the host's own handler, or
// the host's own word for it (a window closed, its display gone).  The host
// answers in its own time, at its next wait; meanwhile a save that waits
// for another run's lock (FileLock) gives up at once, so that the program
// ends when asked and not once the other run lets go.  Every host that
// answers signals ends its lock waits this one way.

namespace tallybot {

// Notes that signal asks the program to end; the first one noted stays.
// Safe to call in a signal handler.
void noteEndingSignal(int signal);

// The signal noted, or 0.
int endingSignal();

// While one lives (one at a time), the notes start afresh and every wait
// for a lock that another process holds gives up as soon as a signal is
// noted, or when askHost (null: none) says that the host is asked to end.
// askHost is called between the polls of the wait, on the thread that
// waits, which is the game's: a host may look at its own events there
// (leaving them for its next wait), and must not throw.
class EndRequests {
public:
    explicit EndRequests(bool (*askHost)() = nullptr);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;
};

} // namespace tallybot
