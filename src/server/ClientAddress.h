#pragma once
// Who a client is when the server stands behind reverse proxies: the
// networks whose peers are trusted to say it, the address an
// X-Forwarded-For of such a peer gives, and the connections each client
// holds, which the connection limit per address counts.
#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <netinet/in.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallybot::server {

// An IPv4 or IPv6 address with a port, as a socket names it (port 0 for
// one read from a header).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    bool empty() const { return length == 0; }
};

SocketAddress socketAddress(const sockaddr* address);
// An address and a port (in the host's order) of either family.
SocketAddress socketAddress(const in_addr& address, std::uint16_t port);
SocketAddress socketAddress(const in6_addr& address, std::uint16_t port);

// ADDR/BITS (or ADDR alone, the one address): 10.0.0.0/8, 192.0.2.7,
// fd00::/8, ::1.  An IPv4 address mapped into IPv6 is in an IPv4 network.
struct Network {
    int family = 0;               // AF_INET or AF_INET6
    unsigned char bytes[16] = {}; // the network's address, its host bits cleared
    int bits = 0;
    bool contains(const sockaddr* address) const;
};

// The network of the text, or nothing when it is none.
std::optional<Network> parseNetwork(const std::string& text);
// 127.0.0.0/8 and ::1.
std::vector<Network> loopbackNetworks();

// The addresses of the reverse proxies whose word on the client is taken.
class TrustedProxies {
public:
    TrustedProxies() = default;
    explicit TrustedProxies(std::vector<Network> networks) : networks_(std::move(networks)) {}
    bool empty() const { return networks_.empty(); }
    bool trusts(const sockaddr* address) const;

private:
    std::vector<Network> networks_;
};

// One address of an X-Forwarded-For: IPv4, IPv6, either with a port
// (1.2.3.4:56, [2001:db8::1]:56) or IPv6 in brackets alone; nothing for
// anything else ("unknown", a name, an address with a zone).
std::optional<SocketAddress> parseForwardedAddress(const std::string& text);

// The client of a request that came from peer with these X-Forwarded-For
// values (each header's, in order).  The peer itself unless it is trusted;
// else the list is walked from its right end, which the nearest proxy
// wrote, over every trusted address to the first that is not, which is
// the client.  Where the walk meets what is not an address, the last
// address it reached is taken: nobody it trusts vouches for what stands
// further left.  When every address is trusted, the leftmost is the client.
SocketAddress forwardedClient(const sockaddr* peer, const std::vector<std::string>& forwardedFor,
                              const TrustedProxies& trusted);

// The connections open from each client address, for the limit on them.
// A connection is counted from when it is accepted (reserved), before the
// polling thread that takes it says it has started, so that connections
// accepted at once on several threads are counted in the order they came;
// a reservation whose connection never starts lapses after a few seconds.
class ConnectionsPerAddress {
public:
    using Clock = std::chrono::steady_clock;
    explicit ConnectionsPerAddress(unsigned limit) : limit_(limit) {}
    // Whether one more connection from the address is taken: then it is
    // counted, as reserved.
    bool reserve(const std::string& address, Clock::time_point now = Clock::now());
    // A connection taken has started (its reservation becomes an open
    // connection), and has closed.
    void opened(const std::string& address, Clock::time_point now = Clock::now());
    void closed(const std::string& address);

private:
    struct Count {
        unsigned open = 0;
        std::deque<Clock::time_point> reserved; // when, oldest first
    };
    static void lapse(Count& c, Clock::time_point now);

    unsigned limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, Count> counts_;
};

} // namespace tallybot::server
