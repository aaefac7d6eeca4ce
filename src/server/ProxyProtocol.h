#pragma once
// The PROXY protocol that haproxy and nginx send before a connection's
// HTTP, to say whose connection it is: version 1, one line of text
// ("PROXY TCP4 192.0.2.7 10.0.0.1 5678 80\r\n"), and version 2, a binary
// header (a 12-byte signature, the command, the family, a length, the
// addresses and then TLVs, which are skipped).
//
// A listener of its own takes the connections of an address that speaks
// it: it accepts them, closes at once those of peers it does not trust,
// reads each preamble up to its last byte and no further within a
// deadline, and hands the socket, the HTTP still unread, to whatever
// serves it, with the client's address.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "server/ClientAddress.h"

namespace tallybot::server {

struct ProxyPreamble {
    enum class State {
        Incomplete, // what came so far may begin a preamble: more is needed
        Invalid,    // no preamble begins so, or it breaks the protocol
        Done
    } state = State::Incomplete;
    std::size_t length = 0; // of the preamble, when Done
    // The client's address, when Done with one: empty for a LOCAL command
    // (a proxy's own health check), PROXY UNKNOWN, and families other than
    // TCP over IPv4 and IPv6, which stand for the connection itself.
    SocketAddress source;
    std::string why; // when Invalid
};

// The preamble at the start of bytes, read no further than its end.
ProxyPreamble readProxyPreamble(std::string_view bytes);

// The bytes that may be read from a connection whose first bytes are
// these without reading past its preamble: at least 1 while it is
// Incomplete.  For version 1, whose line's end is not known in advance,
// next holds what is waiting on the socket (looked at, not taken).
std::size_t preambleBytesToRead(std::string_view have, std::string_view next);

// The longest a version 1 line may be, its CR LF included.
inline constexpr std::size_t ProxyLineMax = 107;

class ProxyListener {
public:
    // The socket of a connection whose preamble is read, and its client:
    // the preamble's source, else the peer's own address.
    using HandOff = std::function<void(int fd, const SocketAddress& client)>;

    // Listens on the address (a dual-stack IPv6 socket when dualStack) at
    // once; throws std::runtime_error when it cannot.  A connection whose
    // preamble is not whole within deadline is closed.
    ProxyListener(const SocketAddress& address, bool dualStack, const TrustedProxies& trusted,
                  std::chrono::milliseconds deadline, HandOff handOff);
    ~ProxyListener();
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;

    int port() const { return port_; }

private:
    void run();

    const TrustedProxies& trusted_;
    std::chrono::milliseconds deadline_;
    HandOff handOff_;
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

} // namespace tallybot::server
