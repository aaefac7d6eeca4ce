// Verification of a replay held in memory, on the replay session of
// --verify: the text goes to a private scratch file that the session reads,
// and the session keeps the replay's copy of the table in a scratch folder
// of its own.  The session is not made for several runs at once, so runs are
// taken one at a time.
#include "app/Verification.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "app/Machine.h"
#include "app/Options.h"
#include "app/ReplaySession.h"
#include "replay/ReplayFile.h"

namespace tallybot {

namespace {

// The bare clock of a verification that asks at each wait whether to stop.
class StoppableClock : public BareHost {
public:
    explicit StoppableClock(const std::function<bool()>& stop) : stop_(stop) {}
    void sleepUntil(double t) override
    {
        if (stop_ && stop_())
            throw ProgramExit{4, {}};
        BareHost::sleepUntil(t);
    }

private:
    const std::function<bool()>& stop_;
};

// The number a message "LINE: ..." begins with; 0 when none.
int leadingLine(const std::string& message)
{
    int line = 0;
    std::size_t i = 0;
    while (i < message.size() && i < 9 && message[i] >= '0' && message[i] <= '9')
        line = line * 10 + (message[i++] - '0');
    return i > 0 && i < message.size() && message[i] == ':' ? line : 0;
}

std::mutex sessionMutex;

} // namespace

Verification verifyReplayText(std::string_view text, const std::string& name, const std::function<bool()>& stop)
{
    Verification out;
    if (text.size() > MaxReplayBytes) {
        out.status = 2;
        out.message = "1: the replay is larger than " + std::to_string(MaxReplayBytes) + " bytes";
        out.line = 1;
        return out;
    }
    const ReplayParse parsed = parseReplay(text);
    if (!parsed.error.empty()) {
        out.status = 2;
        out.line = parsed.errorLine;
        out.message = std::to_string(parsed.errorLine) + ": " + parsed.error;
        return out;
    }

    std::lock_guard<std::mutex> lock(sessionMutex);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallybot-verify-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        out.status = 4;
        out.message = "no scratch file for the replay";
        return out;
    }
    bool written = true;
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) {
            written = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        out.status = 4;
        out.message = "no room for the replay's scratch file";
        return out;
    }

    Options options;
    options.verifyPath = path;
    options.noSound = true;
    {
        ReplaySession replay(options);
        ::unlink(path.c_str());
        if (!replay.error().empty()) {
            out.status = replay.errorStatus();
            out.message = replay.error();
            out.line = leadingLine(out.message);
            return out;
        }
        StoppableClock clock(stop);
        MachineSetup setup = machineSetup(options, /*hostHasAudio*/ false);
        Host& played = replay.wrap(clock, setup);
        replay.replayHost()->onGame([&out, &name](int game, double score, int level) {
            out.games.push_back({game, score, level, name});
        });
        ProgramExit exit;
        {
            Machine machine(played, setup);
            exit = machine.run();
        }
        const ReplayHost* host = replay.replayHost();
        if (exit.status == 4) {
            out.status = 4;
            out.message = "the verification was stopped";
            return out;
        }
        if (host && host->parting()) {
            out.status = 3;
            out.line = host->parting()->line;
            out.message = (name.empty() ? std::string() : name + ": ") + std::to_string(out.line) +
                          ": the run parted from the replay here: " + host->parting()->message;
            return out;
        }
        out.status = exit.status;
    }
    return out;
}

} // namespace tallybot
