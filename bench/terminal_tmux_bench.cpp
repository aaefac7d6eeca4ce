// The terminal host in tmux, as a player has it: what the game costs itself
// and what its output costs the terminal it draws in.  In one run, in a tmux
// server of its own with a client attached (so that tmux draws for it too):
//   idle    a pane that writes nothing, for what tmux costs anyway;
//   before  the game's output as the program wrote it before a change of the
//           blink folded into the game's frames, recorded in a pseudo-terminal
//           (bench/terminal-before.stream) and written into the pane again at
//           the times it came;
//   after   the program itself, played in the pane.
// Each gets the same keys through tmux at the same times, and is measured
// over the same 30 s of play after the title and the intro: tmux's CPU and
// wake-ups (the idle pane's taken off), the game's own, and the bytes and
// writes a second that reach the pane.
//
// Usage: terminal_tmux_bench PATH-TO-TALLYBOT [ROUNDS [STREAM...]]
//        (each STREAM, a stream file as --record makes it, is measured
//        beside the others in every round: tmux's CPU and wake-ups for it)
//        terminal_tmux_bench --record FILE PATH-TO-TALLYBOT   (makes a stream)
//        terminal_tmux_bench --play FILE SECONDS              (used in the pane)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BinaryRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run: the title, Enter at 1 s, the intro, then play with an arrow key
// every 0.25 to 0.75 s; what is measured is the play from 7 s to 37 s.
constexpr double EnterAt = 1.0;
constexpr double PlayFrom = 7.0;
constexpr double PlaySeconds = 30.0;
constexpr double RunSeconds = PlayFrom + PlaySeconds + 1.0;
constexpr const char* Seed = "5";

struct Key {
    double at;
    const char* tmuxName; // for send-keys
    const char* bytes;    // as a terminal sends it
};

std::vector<Key> keySchedule()
{
    std::vector<Key> keys{{EnterAt, "Enter", "\r"}};
    std::mt19937 rng(3);
    const Key arrows[] = {{0, "Up", "\x1b[A"}, {0, "Down", "\x1b[B"}, {0, "Right", "\x1b[C"}, {0, "Left", "\x1b[D"}};
    for (double t = PlayFrom; t < PlayFrom + PlaySeconds;) {
        Key k = arrows[rng() % 4];
        k.at = t;
        keys.push_back(k);
        t += 0.25 + static_cast<double>(rng() % 100) / 200.0;
    }
    return keys;
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void sleepUntil(Clock::time_point t0, double at)
{
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
}

// What the scheduler has counted for a process, all its threads together:
// the CPU time it ran and how many times it was put on a CPU (each a
// wake-up, or a turn after being preempted).
struct Usage {
    double cpuSeconds = 0;
    long long runs = 0;
    long long bytesWritten = 0;
    long long writes = 0; // write calls
};

Usage usageOf(pid_t pid)
{
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(base + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0, waited = 0, slices = 0;
        if (in >> ns >> waited >> slices) {
            u.cpuSeconds += static_cast<double>(ns) / 1e9;
            u.runs += slices;
        }
    }
    std::ifstream io(base + "/io");
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "wchar:")
            u.bytesWritten = value;
        if (name == "syscw:")
            u.writes = value;
    }
    return u;
}

Usage operator-(const Usage& a, const Usage& b)
{
    return {a.cpuSeconds - b.cpuSeconds, a.runs - b.runs, a.bytesWritten - b.bytesWritten, a.writes - b.writes};
}

// ---- The stream file: "tallybot-stream 1", a line of what the program
// cost over the play, then "T LENGTH" and that many bytes for each read.
struct Chunk {
    double at;
    std::string bytes;
};

struct Stream {
    std::vector<Chunk> chunks;
    double cpuSeconds = 0; // the program's own over the play, as recorded
    long long runs = 0;
};

bool readStream(const std::string& path, Stream& s)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!std::getline(in, magic) || magic != "tallybot-stream 1")
        return false;
    std::string word;
    if (!(in >> word >> s.cpuSeconds >> word >> s.runs))
        return false;
    for (Chunk c; in >> c.at;) {
        std::size_t length = 0;
        in >> length;
        in.get();
        c.bytes.resize(length);
        if (!in.read(c.bytes.data(), static_cast<std::streamsize>(length)))
            return false;
        s.chunks.push_back(c);
    }
    return true;
}

// Plays the program in a pseudo-terminal with the keys and keeps what it
// writes, with the time each read came.
int record(const std::string& path, const std::string& binary)
{
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const std::string dir = bench::scratchDirectory();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0)
        bench::execInTerminal(binary, dir, "tmux-256color", {"--no-sound", "--seed", Seed});
    Stream s;
    const std::vector<Key> keys = keySchedule();
    std::size_t next = 0;
    Usage atPlay;
    bool measuring = false;
    const auto t0 = Clock::now();
    while (since(t0) < RunSeconds) {
        const double now = since(t0);
        if (!measuring && now >= PlayFrom) {
            atPlay = usageOf(pid);
            measuring = true;
        }
        if (measuring && now >= PlayFrom + PlaySeconds && s.runs == 0) {
            const Usage played = usageOf(pid) - atPlay;
            s.cpuSeconds = played.cpuSeconds;
            s.runs = played.runs;
        }
        if (next < keys.size() && now >= keys[next].at) {
            [[maybe_unused]] ssize_t w = ::write(master, keys[next].bytes, std::strlen(keys[next].bytes));
            ++next;
        }
        double wake = next < keys.size() ? keys[next].at : RunSeconds;
        if (!measuring)
            wake = std::min(wake, PlayFrom);
        else if (s.runs == 0)
            wake = std::min(wake, PlayFrom + PlaySeconds);
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, std::max(0, static_cast<int>((wake - since(t0)) * 1000) + 1)) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        s.chunks.push_back({since(t0), std::string(buffer, static_cast<std::size_t>(n))});
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    std::ofstream out(path, std::ios::binary);
    out << "tallybot-stream 1\ncpu " << s.cpuSeconds << " runs " << s.runs << "\n";
    for (const Chunk& c : s.chunks)
        out << c.at << " " << c.bytes.size() << "\n" << c.bytes;
    std::printf("%zu reads recorded in %s\n", s.chunks.size(), path.c_str());
    return out ? 0 : 1;
}

// In the pane: takes the terminal as the game does (no echo, raw), writes
// the stream at its times and stays for the seconds given.
int play(const std::string& path, double seconds)
{
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    Stream s;
    if (!path.empty() && path != "-" && !readStream(path, s))
        return 1;
    const auto t0 = Clock::now();
    for (const Chunk& c : s.chunks) {
        sleepUntil(t0, c.at);
        [[maybe_unused]] ssize_t w = ::write(STDOUT_FILENO, c.bytes.data(), c.bytes.size());
    }
    sleepUntil(t0, seconds);
    return 0;
}

// ---- The tmux server of this run.
class Tmux {
public:
    Tmux() : socket_("tallybot-bench-" + std::to_string(::getpid())) {}
    ~Tmux()
    {
        run("kill-server");
        if (client_ > 0) {
            ::kill(client_, SIGKILL);
            ::waitpid(client_, nullptr, 0);
        }
    }

    // tmux with the arguments; its output.
    std::string run(const std::string& args) const
    {
        std::string out;
        if (FILE* p = ::popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p))
                out += buffer;
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // A session of one 80x25 pane, and a client attached to it in a
    // pseudo-terminal whose output is read and dropped.
    bool start()
    {
        run("-f /dev/null new-session -d -x 80 -y 25 -s bench 'exec sleep 1000'");
        run("set -g status off");
        run("set -g window-size manual");
        server_ = std::atoi(run("display -p '#{pid}'").c_str());
        if (server_ <= 0)
            return false;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        client_ = ::forkpty(&clientPty_, nullptr, nullptr, &ws);
        if (client_ == 0) {
            ::setenv("TERM", "xterm-256color", 1);
            ::execlp("tmux", "tmux", "-L", socket_.c_str(), "attach", "-t", "bench", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        drain(1.0);
        return true;
    }

    // Reads the client's terminal for a while, so that tmux never waits on it.
    void drain(double seconds) const
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const int left = static_cast<int>(std::chrono::duration<double, std::milli>(end - Clock::now()).count()) + 1;
            pollfd p{clientPty_, POLLIN, 0};
            if (::poll(&p, 1, left) > 0) {
                char buffer[65536];
                if (::read(clientPty_, buffer, sizeof buffer) <= 0)
                    return;
            }
        }
    }

    // Runs the command in the pane in place of what ran there; its pid.
    pid_t respawn(const std::string& command) const
    {
        run("respawn-pane -k -t bench " + quoted("exec " + command));
        return std::atoi(run("display -p -t bench '#{pane_pid}'").c_str());
    }

    pid_t server() const { return server_; }

    static std::string quoted(const std::string& s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

private:
    std::string socket_;
    pid_t server_ = 0;
    pid_t client_ = 0;
    int clientPty_ = -1;
};

struct Phase {
    Usage tmux;
    Usage program;
};

// Starts the command in the pane, sends the keys at their times and measures
// tmux and the command over the play.
Phase measure(const Tmux& tmux, const std::string& command)
{
    const pid_t pid = tmux.respawn(command);
    const auto t0 = Clock::now();
    const std::vector<Key> keys = keySchedule();
    Phase p;
    Usage tmuxFrom, programFrom;
    bool measuring = false;
    for (const Key& k : keys) {
        if (!measuring && k.at >= PlayFrom) {
            tmux.drain(PlayFrom - since(t0));
            tmuxFrom = usageOf(tmux.server());
            programFrom = usageOf(pid);
            measuring = true;
        }
        tmux.drain(k.at - since(t0));
        tmux.run("send-keys -t bench " + std::string(k.tmuxName));
    }
    tmux.drain(PlayFrom + PlaySeconds - since(t0));
    p.tmux = usageOf(tmux.server()) - tmuxFrom;
    p.program = usageOf(pid) - programFrom;
    tmux.drain(RunSeconds - since(t0));
    return p;
}

std::string percent(double cpuSeconds) { return std::to_string(100 * cpuSeconds / PlaySeconds).substr(0, 5) + "%"; }

std::string perSecond(double n)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.1f/s", n / PlaySeconds);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--play")
        return play(argv[2], std::atof(argv[3]));
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 4 && std::string(argv[1]) == "--record") {
        const std::string binary = std::filesystem::canonical(argv[3]).string();
        return record(argv[2], binary);
    }
    const std::string binary = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (binary.empty())
        return 1;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
        std::printf("terminal in tmux: tmux is not installed (tools/deps.sh bench), skipped\n");
        return 0;
    }
    const std::string beforePath = (std::filesystem::path(__FILE__).parent_path() / "terminal-before.stream").string();
    Stream before;
    if (!readStream(beforePath, before)) {
        std::fprintf(stderr, "cannot read %s\n", beforePath.c_str());
        return 1;
    }
    double beforeBytes = 0, beforeWrites = 0;
    for (const Chunk& c : before.chunks)
        if (c.at >= PlayFrom && c.at < PlayFrom + PlaySeconds) {
            beforeBytes += static_cast<double>(c.bytes.size());
            ++beforeWrites;
        }

    const std::string dir = bench::scratchDirectory();
    if (dir.empty())
        return 1;
    Tmux tmux;
    if (!tmux.start()) {
        std::fprintf(stderr, "tmux did not start\n");
        return 1;
    }
    const std::string stay = std::to_string(static_cast<int>(RunSeconds) + 5);
    const std::string game = "env -u NO_COLOR -u TALLYBOT_TEST_CLOCK_RATE -u TALLYBOT_SCORE_FILE TERM=tmux-256color "
                             "COLORTERM=truecolor sh -c " +
                             Tmux::quoted("cd " + Tmux::quoted(dir) + " && exec " + Tmux::quoted(binary) +
                                          " --no-sound --seed " + Seed);
    std::vector<std::string> others;
    for (int i = 3; i < argc; ++i)
        others.push_back(std::filesystem::canonical(argv[i]).string());
    std::vector<Phase> idle, old, now;
    std::vector<std::vector<Phase>> other(others.size());
    for (int r = 0; r < rounds; ++r) {
        idle.push_back(measure(tmux, Tmux::quoted(self) + " --play - " + stay));
        old.push_back(measure(tmux, Tmux::quoted(self) + " --play " + Tmux::quoted(beforePath) + " " + stay));
        now.push_back(measure(tmux, game));
        for (std::size_t i = 0; i < others.size(); ++i)
            other[i].push_back(measure(tmux, Tmux::quoted(self) + " --play " + Tmux::quoted(others[i]) + " " + stay));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    // The median of the rounds, each figure on its own.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto pick = [&](const std::vector<Phase>& phases, auto field) {
        std::vector<double> v;
        for (std::size_t i = 0; i < phases.size(); ++i)
            v.push_back(field(phases[i], idle[i]));
        return median(v);
    };
    auto tmuxCpu = [](const Phase& p, const Phase& i) { return p.tmux.cpuSeconds - i.tmux.cpuSeconds; };
    auto tmuxRuns = [](const Phase& p, const Phase& i) { return static_cast<double>(p.tmux.runs - i.tmux.runs); };
    const double idleCpu = pick(idle, [](const Phase& p, const Phase&) { return p.tmux.cpuSeconds; });
    const double idleRuns = pick(idle, [](const Phase& p, const Phase&) { return static_cast<double>(p.tmux.runs); });
    const double beforeCpu = pick(old, tmuxCpu), afterCpu = pick(now, tmuxCpu);
    const double beforeRuns = pick(old, tmuxRuns), afterRuns = pick(now, tmuxRuns);
    const double ownCpu = pick(now, [](const Phase& p, const Phase&) { return p.program.cpuSeconds; });
    const double ownRuns = pick(now, [](const Phase& p, const Phase&) { return static_cast<double>(p.program.runs); });
    const double ownBytes =
        pick(now, [](const Phase& p, const Phase&) { return static_cast<double>(p.program.bytesWritten); });

    std::printf("terminal in tmux (%s), 24-bit colour, %.0f s of play, median of %d round%s\n",
                tmux.run("-V").c_str(), PlaySeconds, rounds, rounds == 1 ? "" : "s");
    std::printf("  tmux with an idle pane: %s of a core, %s wake-ups (taken off below)\n", percent(idleCpu).c_str(),
                perSecond(idleRuns).c_str());
    std::printf("  %-34s %12s %12s   %s\n", "", "before", "after", "target");
    std::printf("  %-34s %12s %12s   %s\n", "tmux CPU for our output", percent(beforeCpu).c_str(),
                percent(afterCpu).c_str(), "under 0.18%, a third below before");
    std::printf("  %-34s %12s %12s\n", "tmux wake-ups for our output", perSecond(beforeRuns).c_str(),
                perSecond(afterRuns).c_str());
    std::printf("  %-34s %12s %12s   %s\n", "our CPU (before: in a pty)", percent(before.cpuSeconds).c_str(),
                percent(ownCpu).c_str(), "under 0.2%");
    std::printf("  %-34s %12s %12s   %s\n", "our wake-ups (before: in a pty)",
                perSecond(static_cast<double>(before.runs)).c_str(), perSecond(ownRuns).c_str(), "at most 7/s");
    char bytes[2][32];
    std::snprintf(bytes[0], sizeof bytes[0], "%.0f B/s", beforeBytes / PlaySeconds);
    std::snprintf(bytes[1], sizeof bytes[1], "%.0f B/s", ownBytes / PlaySeconds);
    std::printf("  %-34s %12s %12s\n", "bytes written", bytes[0], bytes[1]);
    const double ownWrites = pick(now, [](const Phase& p, const Phase&) { return static_cast<double>(p.program.writes); });
    std::printf("  %-34s %12s %12s\n", "writes (before: reads of the pty)", perSecond(beforeWrites).c_str(),
                perSecond(ownWrites).c_str());
    for (std::size_t i = 0; i < others.size(); ++i)
        std::printf("  %s: tmux CPU %s, wake-ups %s, %.2f of the program's\n",
                    std::filesystem::path(others[i]).filename().c_str(), percent(pick(other[i], tmuxCpu)).c_str(),
                    perSecond(pick(other[i], tmuxRuns)).c_str(), afterCpu > 0 ? pick(other[i], tmuxCpu) / afterCpu : 0.0);
    return 0;
}
