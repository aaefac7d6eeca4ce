/*
 * Parses the preamble a proxy sends ahead of a connection's own bytes, and runs one thread that
 * accepts connections, collects their preambles and passes the sockets on. The parser keeps no
 * state: it is given everything received so far and answers Incomplete, Invalid or Done. The
 * thread asks preambleBytesToRead how much to take, receives at most that, appends it and parses
 * again, until the answer changes or the deadline passes. The size asked for stops at a valid
 * preamble's end, so later bytes stay in the socket.
 */
#include "server/ProxyProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pc/Decimal.h"

namespace tallybot::server {

namespace {

// The NUL inside is why the length is given apart: a string_view made from the pointer alone would
// stop after four bytes.
constexpr char Signature[] = "\r\n\r\n\0\r\nQUIT\n";
constexpr std::size_t SignatureLength = 12;
constexpr std::size_t HeaderLength = 16; // version 2: signature, command, family, length
constexpr std::string_view LinePrefix = "PROXY ";
// Fewer bytes than either version's shortest preamble ("PROXY UNKNOWN\r\n"):
// what may be read before the version is known.
constexpr std::size_t ShortestPreamble = 15;

ProxyPreamble invalid(std::string why)
{
    ProxyPreamble p;
    p.state = ProxyPreamble::State::Invalid;
    p.why = std::move(why);
    return p;
}

ProxyPreamble done(std::size_t length, SocketAddress source = {})
{
    ProxyPreamble p;
    p.state = ProxyPreamble::State::Done;
    p.length = length;
    p.source = source;
    return p;
}

// Whether bytes may be the start of what begins with whole.
bool beginsLike(std::string_view bytes, std::string_view whole)
{
    // Only the part both have is compared, so a short read such as "PRO" passes as a possible
    // "PROXY ", and so do no bytes.
    const std::size_t n = std::min(bytes.size(), whole.size());
    return bytes.substr(0, n) == whole.substr(0, n);
}

// Splits at each single space, so two in a row give an empty word and raise the count. Even an
// empty line gives one word, which lets readLine use w[0] unchecked.
std::vector<std::string> words(std::string_view line)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t space = line.find(' ', at);
        out.emplace_back(line.substr(at, space == std::string_view::npos ? space : space - at));
        if (space == std::string_view::npos)
            return out;
        at = space + 1;
    }
}

ProxyPreamble readLine(std::string_view bytes)
{
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos) {
        // The 107 bytes include the CR LF, so when that many came without one, no further byte can
        // complete the line.
        if (bytes.size() >= ProxyLineMax)
            return invalid("a PROXY line longer than 107 bytes");
        // Refusing a bare LF here ends the wait at once, instead of at 107 bytes or the deadline.
        if (bytes.find('\n') != std::string_view::npos)
            return invalid("a PROXY line that ends without CR LF");
        return {};
    }
    if (end + 2 > ProxyLineMax)
        return invalid("a PROXY line longer than 107 bytes");
    // The caller matched the prefix, which holds no CR, so end is at least 6 and the subtraction
    // cannot wrap.
    const std::vector<std::string> w = words(bytes.substr(LinePrefix.size(), end - LinePrefix.size()));
    if (w[0] == "UNKNOWN")
        return done(end + 2);
    if (w.size() != 5 || (w[0] != "TCP4" && w[0] != "TCP6"))
        return invalid("a PROXY line that is not TCP4, TCP6 or UNKNOWN with two addresses and two ports");
    // The destination's port and address are parsed only to refuse a malformed line; the result
    // carries the source alone.
    std::uint64_t sourcePort = 0, destinationPort = 0;
    if (!parseWhole(w[3], 65535, sourcePort, 5, LeadingZeros::Refused) ||
        !parseWhole(w[4], 65535, destinationPort, 5, LeadingZeros::Refused))
        return invalid("a PROXY line whose ports are not numbers up to 65535");
    const auto port = static_cast<std::uint16_t>(sourcePort);
    if (w[0] == "TCP4") {
        in_addr source{}, destination{};
        if (inet_pton(AF_INET, w[1].c_str(), &source) != 1 || inet_pton(AF_INET, w[2].c_str(), &destination) != 1)
            return invalid("a PROXY TCP4 line whose addresses are not IPv4");
        return done(end + 2, socketAddress(source, port));
    }
    in6_addr source{}, destination{};
    if (inet_pton(AF_INET6, w[1].c_str(), &source) != 1 || inet_pton(AF_INET6, w[2].c_str(), &destination) != 1)
        return invalid("a PROXY TCP6 line whose addresses are not IPv6");
    return done(end + 2, socketAddress(source, port));
}

ProxyPreamble readBinary(std::string_view bytes)
{
    if (bytes.size() < HeaderLength)
        return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (byte(12) >> 4 != 2)
        return invalid("a PROXY header of a version other than 2");
    const unsigned command = byte(12) & 0x0f;
    if (command > 1)
        return invalid("a PROXY header whose command is neither LOCAL nor PROXY");
    // The two length bytes count what follows the first 16, high byte first: 00 0c gives 16 + 12 =
    // 28, and the most is 65551.
    const std::size_t length = HeaderLength + (static_cast<std::size_t>(byte(14)) << 8 | byte(15));
    if (bytes.size() < length)
        return {};
    const unsigned family = byte(13);
    if (command == 0)
        return done(length); // LOCAL: the proxy's own connection
    // The source's port after both addresses, in the network's order.
    const auto portAt = [&](std::size_t at) {
        // The bytes 16 2e (hex) give 5678, a number in the host's order like the text version's
        // port.
        return static_cast<std::uint16_t>(byte(HeaderLength + at) << 8 | byte(HeaderLength + at + 1));
    };
    if (family == 0x11) { // TCP over IPv4
        // Two 4-byte addresses and two 2-byte ports make 12, with the source's port at 8. Anything
        // beyond them still counts in length.
        if (length < HeaderLength + 12)
            return invalid("a PROXY header too short for its IPv4 addresses");
        in_addr source{};
        std::memcpy(&source, bytes.data() + HeaderLength, 4);
        return done(length, socketAddress(source, portAt(8)));
    }
    if (family == 0x21) { // TCP over IPv6
        if (length < HeaderLength + 36)
            return invalid("a PROXY header too short for its IPv6 addresses");
        in6_addr source{};
        std::memcpy(&source, bytes.data() + HeaderLength, 16);
        return done(length, socketAddress(source, portAt(32)));
    }
    const unsigned high = family >> 4, transport = family & 0x0f;
    if (high > 3 || transport > 2)
        return invalid("a PROXY header of an unknown family");
    return done(length); // unspecified, UDP or a local socket: the connection stands for itself
}

} // namespace

ProxyPreamble readProxyPreamble(std::string_view bytes)
{
    const std::string_view signature(Signature, SignatureLength);
    // The first byte tells the versions apart: CR or P. No bytes at all take the line's branch and
    // come out Incomplete.
    if (!bytes.empty() && bytes[0] == '\r') {
        if (!beginsLike(bytes, signature))
            return invalid("no PROXY header");
        return readBinary(bytes);
    }
    if (!beginsLike(bytes, LinePrefix))
        return invalid("no PROXY header");
    if (bytes.size() < LinePrefix.size())
        return {};
    return readLine(bytes);
}

std::size_t preambleBytesToRead(std::string_view have, std::string_view next)
{
    if (have.size() < ShortestPreamble)
        return ShortestPreamble - have.size();
    if (have[0] == '\r') {
        if (have.size() < HeaderLength)
            return HeaderLength - have.size();
        const std::size_t length =
            HeaderLength + (static_cast<std::size_t>(static_cast<unsigned char>(have[14])) << 8 |
                            static_cast<unsigned char>(have[15]));
        // Not 0, because a recv of no bytes would return 0, which run takes for a closed
        // connection.
        return length > have.size() ? length - have.size() : 1;
    }
    // Up to the line's LF, and no further.
    const std::size_t lf = next.find('\n');
    // For a 39-byte line of which 15 bytes are in hand, the LF is at 23 in next, so 24 are asked
    // for.
    if (lf != std::string_view::npos)
        return lf + 1;
    // Without an LF, all that waits belongs to the line, up to its limit; the inner min keeps the
    // subtraction from wrapping.
    return std::max<std::size_t>(1, std::min(next.size(), ProxyLineMax - std::min(have.size(), ProxyLineMax)));
}

// trusted is kept by reference and must outlive the listener. The destructor does not run when
// this throws, so the body closes its own descriptors.
ProxyListener::ProxyListener(const SocketAddress& address, bool dualStack, const TrustedProxies& trusted,
                             std::chrono::milliseconds deadline, HandOff handOff)
    : trusted_(trusted), deadline_(deadline), handOff_(std::move(handOff))
{
    const int family = address.get()->sa_family;
    listening_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1, v6only = dualStack ? 0 : 1;
    // Each step runs only if those before it succeeded, so after a failure errno still belongs to
    // the step that failed.
    bool bound = listening_ >= 0 && ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    if (bound && family == AF_INET6)
        bound = ::setsockopt(listening_, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) == 0;
    bound = bound && ::bind(listening_, address.get(), address.length) == 0 && ::listen(listening_, 1024) == 0 &&
            ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0;
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    if (bound && ::getsockname(listening_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&at)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&at)->sin6_port);
    if (!bound) {
        const int error = errno;
        for (int fd : {listening_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
        throw std::runtime_error(std::strerror(error));
    }
    thread_ = std::thread([this] { run(); });
}

ProxyListener::~ProxyListener()
{
    // The byte makes the pipe readable, which ends run's poll even when it has no timeout. The
    // descriptors are closed after the join, as the thread polls them until then.
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {listening_, wake_[0], wake_[1]})
        ::close(fd);
}

void ProxyListener::run()
{
    using Clock = std::chrono::steady_clock;
    // An accepted connection whose fd this thread still owns. The deadline is set once, at accept,
    // so bytes that trickle in do not extend it.
    struct Waiting {
        int fd;
        SocketAddress peer;
        Clock::time_point deadline;
        std::string have;
    };
    std::vector<Waiting> waiting;
    // No more connections wait for their preambles than a server takes in all.
    constexpr std::size_t MostWaiting = 1024;
    std::vector<pollfd> polled;
    std::vector<char> next(ProxyLineMax);
    for (;;) {
        // The pipe and the listening socket come first, so waiting[i] is at polled[i + 2]. New
        // connections are accepted only after the loop that relies on this, and join the next
        // round.
        polled.assign({{wake_[0], POLLIN, 0}, {listening_, POLLIN, 0}});
        Clock::time_point soonest = Clock::time_point::max();
        for (const Waiting& w : waiting) {
            polled.push_back({w.fd, POLLIN, 0});
            soonest = std::min(soonest, w.deadline);
        }
        int timeout = -1;
        // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 over and over. A
        // deadline already past gives 0.
        if (!waiting.empty())
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count(), 0, 60000));
        // After EINTR the revents are still the zeros set above, so the round only checks
        // deadlines.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            break;
        if (polled[0].revents)
            break;
        const Clock::time_point now = Clock::now();
        // Each connection whose bytes came: as many of them as are its preamble's.
        std::vector<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            bool keep = true;
            if (polled[i + 2].revents) {
                ssize_t seen = 0;
                if (!w.have.empty() && w.have[0] != '\r' && w.have.size() >= ShortestPreamble)
                    seen = ::recv(w.fd, next.data(), next.size(), MSG_PEEK);
                const std::size_t want = preambleBytesToRead(
                    w.have, std::string_view(next.data(), seen > 0 ? static_cast<std::size_t>(seen) : 0));
                std::string part(want, '\0');
                const ssize_t n = ::recv(w.fd, part.data(), part.size(), 0);
                if (n > 0) {
                    w.have.append(part.data(), static_cast<std::size_t>(n));
                    const ProxyPreamble p = readProxyPreamble(w.have);
                    if (p.state == ProxyPreamble::State::Done) {
                        // The descriptor now belongs to handOff_, still non-blocking, so the
                        // continue skips the close below. The call runs on this thread, and the
                        // other connections wait until it returns.
                        handOff_(w.fd, p.source.empty() ? w.peer : p.source);
                        keep = false;
                        continue;
                    }
                    keep = p.state == ProxyPreamble::State::Incomplete;
                } else {
                    keep = n < 0 && (errno == EAGAIN || errno == EINTR);
                }
            }
            if (keep && now >= w.deadline)
                keep = false;
            if (keep)
                still.push_back(std::move(w));
            else
                ::close(w.fd);
        }
        waiting = std::move(still);
        if (polled[1].revents) {
            for (;;) {
                sockaddr_storage peer{};
                socklen_t size = sizeof peer;
                const int fd = ::accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &size,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                const SocketAddress from = socketAddress(reinterpret_cast<const sockaddr*>(&peer));
                // A peer not trusted to say who the client is says nothing here.
                if (!trusted_.trusts(from.get()) || waiting.size() >= MostWaiting) {
                    ::close(fd);
                    continue;
                }
                waiting.push_back({fd, from, now + deadline_, {}});
            }
        }
    }
    for (const Waiting& w : waiting)
        ::close(w.fd);
}

} // namespace tallybot::server
