#pragma once
// The real score server in a child process on a free loopback port, and
// plain HTTP to it: requests of the tests' own making, well formed or not.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdexcept>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/HttpPost.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {

// The server the tests were built with (the benchmarks name theirs).
inline std::string builtServer()
{
#ifdef TALLYBOT_SERVER_BINARY
    return TALLYBOT_SERVER_BINARY;
#else
    return {};
#endif
}

class ServerProcess {
public:
    // Starts tallybot-server with these arguments and --listen 127.0.0.1:0,
    // and waits for the line that names its port.  Its standard error goes
    // to errFile when one is named.
    explicit ServerProcess(const std::vector<std::string>& args, const std::string& binary = builtServer(),
                           const std::string& errFile = "")
    {
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Ends with the test program, whatever ends it, so that it never
            // holds the test's output open after it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], 1);
            if (!errFile.empty()) {
                const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err < 0)
                    ::_exit(127);
                ::dup2(err, 2);
            }
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> all{binary, "--listen", "127.0.0.1:0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c[256];
            const ssize_t n = ::read(out_, c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<std::size_t>(n));
        }
        const std::size_t at = line.find("127.0.0.1:");
        if (at == std::string::npos) {
            // Not left running, holding the test's output open.
            stop(SIGKILL);
            throw std::runtime_error("the server did not start: '" + line + "'");
        }
        port_ = std::atoi(line.c_str() + at + 10);
        line_ = line.substr(0, line.find('\n'));
    }
    ~ServerProcess() { stop(SIGTERM); }
    ServerProcess(ServerProcess&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), port_(o.port_), line_(std::move(o.line_)) {}
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Sends it the signal and returns at once.
    void signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }
    // The port of each loopback address it listens on, in the order of its
    // arguments (the tests' --listen first).
    std::vector<int> ports() const
    {
        std::vector<int> all;
        for (std::size_t at = line_.find("127.0.0.1:"); at != std::string::npos; at = line_.find("127.0.0.1:", at + 1))
            all.push_back(std::atoi(line_.c_str() + at + 10));
        return all;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Ends it with the signal and returns how it ended (its status, or 128 + the signal);
    // signal 0 sends none and waits for it to end.
    int stop(int signal)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, signal);
        int raw = 0;
        // A server that does not end is said and killed after 20 s (and
        // the status is -2), not a hang of the whole suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the server did not end within 20 s of signal %d\n", signal);
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &raw, 0);
                pid_ = -1;
                ::close(out_);
                return -2;
            }
            ::usleep(10000);
        }
        pid_ = -1;
        ::close(out_);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string line_; // the one that names where it listens
};

struct Reply {
    int status = 0; // 0: no answer
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// A connection to the server's port, closed when it goes.  One that cannot
// be made (a server killed a moment ago) sends nothing and reads no answer,
// so that a thread posting to a server that goes away sees status 0
// rather than an exception that would end the whole test program.
class Connection {
public:
    // From another loopback address when from names one (127.0.0.2 is as
    // much this machine as 127.0.0.1, and another client to the server).
    explicit Connection(int port, const std::string& from = "")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{}, local{};
        a.sin_family = local.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = from.empty() || (inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
                                            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
        if (fd_ >= 0 && (!bound || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the server closed the connection.
    bool send(const std::string& bytes)
    {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // No more will be sent: the request ends here, whole or cut.
    void endRequest() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes (or timeoutMs of silence).
    std::string readAll(int timeoutMs = 10000)
    {
        std::string in;
        if (fd_ < 0)
            return in;
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        return in;
    }

private:
    int fd_ = -1;
};

inline Reply parseReply(const std::string& in)
{
    Reply r;
    const std::size_t end = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.", 0) != 0 || end == std::string::npos)
        return r;
    r.status = std::atoi(in.c_str() + 9);
    r.body = in.substr(end + 4);
    std::size_t at = in.find("\r\n") + 2;
    while (at < end) {
        const std::size_t eol = in.find("\r\n", at);
        const std::string line = in.substr(at, eol - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = eol + 2;
    }
    return r;
}

// One request of these bytes on its own connection, and the answer.
inline Reply talk(int port, const std::string& request)
{
    Connection c(port);
    c.send(request);
    return parseReply(c.readAll());
}

// The bytes, the connection's sending side closed after them, and whatever
// answer the server gave to that.
inline Reply talkAndClose(int port, const std::string& request)
{
    Connection c(port);
    c.send(request);
    c.endRequest();
    return parseReply(c.readAll(5000));
}

inline Reply get(int port, const std::string& path, const std::string& headers = "")
{
    return talk(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

inline Reply post(int port, const std::string& body, const std::string& path = "/api/replays")
{
    return talk(port, "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A submission from that loopback address (see Connection), and the answer.
inline Reply postFrom(const std::string& from, int port, const std::string& body, int timeoutMs = 10000)
{
    Connection c(port, from);
    c.send("POST /api/replays HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return parseReply(c.readAll(timeoutMs));
}

// The replay with another word after the program's version: another replay
// (another hash) of the same run, which still plays out and costs as much.
inline std::string variant(const std::string& replay, const std::string& word)
{
    std::string out = replay;
    const std::size_t line = out.find("\nprogram ");
    const std::size_t end = line == std::string::npos ? line : out.find('\n', line + 1);
    if (end != std::string::npos)
        out.insert(end, " " + word);
    return out;
}

#ifdef TALLYBOT_BINARY
// The replay of a headless run of the script, recorded by the real program.
inline std::string recordReplay(const std::string& script, const std::string& args = "--seed 5")
{
    ScratchDir dir("server-game");
    { std::ofstream(dir / "game.script", std::ios::binary) << script; }
    // Bounded, so that a game that never ends is said rather than a test that hangs.
    const std::string cmd = "cd '" + dir.path() + "' && timeout -k 2 30 '" TALLYBOT_BINARY "' --headless game.script " +
                            args + " --score-file table.sco --record game.rep >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
        throw std::runtime_error("the game did not record its replay within 30 s: " + args);
    if (status != 0)
        throw std::runtime_error("the game could not be recorded: " + args);
    return readWhole(dir / "game.rep");
}

#endif

// The lines of a file (a server's standard error, say), without their newlines.
inline std::vector<std::string> linesOf(const std::string& file)
{
    std::vector<std::string> out;
    std::istringstream in(readWhole(file));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// How often what stands in text (an answer's "place" fields, say).
inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A game that takes one step, eating one dot, and stands still from there
// until its last life is lost, the name typed and Q at the menu.
inline std::string oneDotGame(const std::string& name = "Ann")
{
    return "key enter\nkey right\nwait 600\ntype " + name + "\nkey enter\nwait 1\nkey q\nwait 3\n";
}

#ifdef TALLYBOT_BINARY
// Another game for each n: the one-dot game on seed n, where the monsters
// move otherwise.
inline std::string gameOfSeed(int n)
{
    return recordReplay(oneDotGame(), "--seed " + std::to_string(n));
}
#endif

} // namespace tallybot::testing
