#pragma once
// Sockets of the tests on 127.0.0.1: a listener on a free port whose
// connections a thread takes one at a time, a free port for a program that
// is told one, and a connection to a port.
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tallybot::testing {

// A socket bound to a free port of 127.0.0.1 (listening when backlog > 0);
// the port in port.
inline int boundLoopbackSocket(int& port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no socket on 127.0.0.1");
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port of 127.0.0.1 that was free a moment ago, for a program that takes
// a port number rather than 0.
inline int freeLoopbackPort()
{
    int port = 0;
    ::close(boundLoopbackSocket(port, 0));
    return port;
}

// A connection to 127.0.0.1:port, or -1 when none is taken there.
inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A listener on a free port of 127.0.0.1 and a thread that hands each
// connection in turn to serve, then closes it; serve returns soon once
// stopping is set, which the end of the acceptor does.
class LoopbackAcceptor {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit LoopbackAcceptor(Serve serve) : serve_(std::move(serve))
    {
        listener_ = boundLoopbackSocket(port_, 8);
        thread_ = std::thread([this] { acceptAll(); });
    }
    ~LoopbackAcceptor()
    {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int port() const { return port_; }

private:
    void acceptAll()
    {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serve_(fd, stopping_);
            ::close(fd);
        }
    }

    Serve serve_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tallybot::testing
