/*
 * Turns socket addresses and text into comparable forms, works out a request's client from its
 * peer and forwarding headers, and counts connections per address. Network text becomes a family,
 * masked bytes and a prefix length, and membership tests go through addressBytes, so a mapped IPv4
 * peer is compared as plain IPv4. forwardedClient joins these parts: it parses hops from right to
 * left and asks TrustedProxies about them. The connection counts are separate state behind one
 * mutex, and expect reserve, then opened, then closed for a connection.
 */
#include "server/ClientAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "pc/Decimal.h"

namespace tallybot::server {

namespace {

// The address's family and bytes, an IPv4 address mapped into IPv6 as IPv4.
bool addressBytes(const sockaddr* address, int& family, unsigned char (&bytes)[16])
{
    // Copying into a local structure avoids the alignment and aliasing rules that reading through
    // a cast pointer would have to meet. When the result is false, family and bytes are left
    // untouched.
    if (address && address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        family = AF_INET;
        std::memcpy(bytes, &v4.sin_addr, 4);
        return true;
    }
    if (address && address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            family = AF_INET;
            std::memcpy(bytes, v6.sin6_addr.s6_addr + 12, 4);
        } else {
            family = AF_INET6;
            std::memcpy(bytes, v6.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

bool portNumber(const std::string& text, std::uint16_t& port)
{
    std::uint64_t n = 0;
    if (!parseWhole(text, 65535, n, 5))
        return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // The text holds at least one character to keep by now, so the search from the end cannot
    // fail.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

SocketAddress socketAddress(const sockaddr* address)
{
    // A null pointer or another family leaves length 0, which empty() reports. For the two known
    // families the caller's memory must hold the whole structure, since its full size is copied.
    SocketAddress out;
    if (address && address->sa_family == AF_INET)
        out.length = sizeof(sockaddr_in);
    else if (address && address->sa_family == AF_INET6)
        out.length = sizeof(sockaddr_in6);
    if (out.length)
        std::memcpy(&out.storage, address, out.length);
    return out;
}

SocketAddress socketAddress(const in_addr& address, std::uint16_t port)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr = address;
    v4.sin_port = htons(port);
    return socketAddress(reinterpret_cast<const sockaddr*>(&v4));
}

SocketAddress socketAddress(const in6_addr& address, std::uint16_t port)
{
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = address;
    v6.sin6_port = htons(port);
    return socketAddress(reinterpret_cast<const sockaddr*>(&v6));
}

bool Network::contains(const sockaddr* address) const
{
    int f = 0;
    unsigned char b[16] = {};
    if (!addressBytes(address, f, b) || f != family)
        return false;
    const int whole = bits / 8, rest = bits % 8;
    if (std::memcmp(b, bytes, static_cast<std::size_t>(whole)) != 0)
        return false;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    // rest is tested first because a /128 has whole at 16, one past the end of both arrays.
    return rest == 0 || (b[whole] & mask) == bytes[whole];
}

std::optional<Network> parseNetwork(const std::string& text)
{
    const std::size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    Network n;
    int most = 0;
    if (inet_pton(AF_INET, host.c_str(), n.bytes) == 1) {
        n.family = AF_INET;
        most = 32;
    } else if (inet_pton(AF_INET6, host.c_str(), n.bytes) == 1) {
        n.family = AF_INET6;
        most = 128;
        in6_addr a{};
        std::memcpy(&a, n.bytes, 16);
        if (IN6_IS_ADDR_V4MAPPED(&a))
            return std::nullopt; // said as IPv4, where it matches
    } else {
        return std::nullopt;
    }
    n.bits = most;
    if (slash != std::string::npos) {
        std::uint64_t bits = 0;
        if (!parseWhole(text.substr(slash + 1), static_cast<std::uint64_t>(most), bits, 3))
            return std::nullopt;
        n.bits = static_cast<int>(bits);
    }
    for (int i = n.bits; i < most; ++i)
        n.bytes[i / 8] &= static_cast<unsigned char>(~(0x80 >> (i % 8)));
    return n;
}

std::vector<Network> loopbackNetworks()
{
    return {*parseNetwork("127.0.0.0/8"), *parseNetwork("::1")};
}

bool TrustedProxies::trusts(const sockaddr* address) const
{
    for (const Network& n : networks_)
        if (n.contains(address))
            return true;
    return false;
}

std::optional<SocketAddress> parseForwardedAddress(const std::string& raw)
{
    const std::string text = trimmed(raw);
    std::string host = text;
    std::uint16_t port = 0;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string after = text.substr(close + 1);
        // After the bracket comes either nothing or a colon and a port: "[::1]:56" leaves ":56"
        // here.
        if (!after.empty() && (after[0] != ':' || !portNumber(after.substr(1), port)))
            return std::nullopt;
        in6_addr a{};
        if (inet_pton(AF_INET6, host.c_str(), &a) != 1)
            return std::nullopt;
        return socketAddress(a, port);
    }
    // The whole text is tried as IPv6 before a colon is taken to start a port; otherwise
    // 2001:db8::1 would be cut at its first colon.
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return socketAddress(a6, 0);
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        if (!portNumber(text.substr(colon + 1), port))
            return std::nullopt;
    }
    in_addr a4{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return socketAddress(a4, port);
    return std::nullopt;
}

SocketAddress forwardedClient(const sockaddr* peer, const std::vector<std::string>& forwardedFor,
                              const TrustedProxies& trusted)
{
    SocketAddress client = socketAddress(peer);
    if (!trusted.trusts(peer))
        return client;
    // Every address of every header, in the order the proxies added them.
    std::vector<std::string> chain;
    for (const std::string& header : forwardedFor) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = header.find(',', at);
            // Without a further comma the count is npos, which takes the rest of the header. Blank
            // items are dropped, so they do not end the walk below as unreadable hops.
            const std::string one = trimmed(header.substr(at, comma == std::string::npos ? comma : comma - at));
            if (!one.empty())
                chain.push_back(one);
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    for (auto hop = chain.rbegin(); hop != chain.rend(); ++hop) {
        const std::optional<SocketAddress> address = parseForwardedAddress(*hop);
        if (!address)
            return client;
        client = *address;
        if (!trusted.trusts(client.get()))
            return client;
    }
    // Also reached when the headers held no items, and client is then still the peer.
    return client;
}

void ConnectionsPerAddress::lapse(Count& c, Clock::time_point now)
{
    // New times go to the back, so the loop can stop at the first recent one. The caller must hold
    // mutex_.
    while (!c.reserved.empty() && now - c.reserved.front() > std::chrono::seconds(5))
        c.reserved.pop_front();
}

bool ConnectionsPerAddress::reserve(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Count& c = counts_[address];
    lapse(c, now);
    // Reservations weigh the same as open connections: with a limit of 2, one of each refuses the
    // next.
    if (c.open + c.reserved.size() >= limit_) {
        // Drops the record that the lookup above may just have made, so that a refusal leaves no
        // empty one behind.
        if (c.open == 0 && c.reserved.empty())
            counts_.erase(address);
        return false;
    }
    c.reserved.push_back(now);
    return true;
}

void ConnectionsPerAddress::opened(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Count& c = counts_[address];
    lapse(c, now);
    // A connection whose reservation has lapsed may find none to take, and is still counted as
    // open.
    if (!c.reserved.empty())
        c.reserved.pop_front();
    ++c.open;
}

void ConnectionsPerAddress::closed(const std::string& address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(address);
    if (it == counts_.end())
        return;
    // open is unsigned, so taking one from zero would wrap to a huge count and block the address.
    if (it->second.open > 0)
        --it->second.open;
    if (it->second.open == 0 && it->second.reserved.empty())
        counts_.erase(it);
}

} // namespace tallybot::server
