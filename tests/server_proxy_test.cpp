// The score server behind reverse proxies: whom it takes for the client of
// an X-Forwarded-For and of a PROXY preamble, from peers it trusts and from
// others, as its access log and its limits per client show; and haproxy in
// front of the real server where it is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server/ClientAddress.h"
#include "server/ProxyProtocol.h"
#include "server/RateLimit.h"
#include "server/ServerOptions.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace tallybot::server;
using namespace std::chrono_literals;

// --- the parts, on their own -------------------------------------------------

std::string textOf(const SocketAddress& a)
{
    // The word for an empty address is the one PreambleCase uses, so results compare as plain
    // text.
    return a.empty() ? "(none)" : addressText(a.get(), true);
}

// A socket address with port 0. The text has to be a valid IPv4 address, as inet_pton's result is
// not looked at.
SocketAddress v4(const char* text)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return socketAddress(reinterpret_cast<const sockaddr*>(&a));
}

SocketAddress v6(const char* text)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return socketAddress(reinterpret_cast<const sockaddr*>(&a));
}

TrustedProxies trusting(const std::vector<std::string>& networks)
{
    std::vector<Network> all;
    // value() throws on a network that does not parse, so a slip in a test's list cannot pass as a
    // shorter list.
    for (const std::string& n : networks)
        all.push_back(parseNetwork(n).value());
    return TrustedProxies(std::move(all));
}

TEST(ServerProxyParts, ANetworkHoldsTheAddressesOfItsPrefixAloneInEitherFamily)
{
    struct Case {
        // Without a prefix it stands for one address alone.
        std::string network;
        SocketAddress address;
        bool inside;
    };
    const Case cases[] = {
        {"10.0.0.0/8", v4("10.255.1.2"), true},
        {"10.0.0.0/8", v4("11.0.0.1"), false},
        {"10.9.9.9/8", v4("10.1.1.1"), true}, // host bits of the network are cleared
        {"192.0.2.128/25", v4("192.0.2.200"), true},
        {"192.0.2.128/25", v4("192.0.2.127"), false},
        {"10.1.2.0/23", v4("10.1.3.255"), true},
        {"10.1.2.0/23", v4("10.1.4.0"), false},
        {"192.0.2.7", v4("192.0.2.7"), true},
        {"192.0.2.7", v4("192.0.2.8"), false},
        {"0.0.0.0/0", v4("203.0.113.1"), true},
        {"127.0.0.1/32", v6("::ffff:127.0.0.1"), true}, // IPv4 on a dual-stack socket
        {"127.0.0.1/32", v6("::1"), false},
        {"127.0.0.0/8", v6("::1"), false},
        {"fd00::/8", v6("fd12:3456::1"), true},
        {"fd00::/8", v6("fe80::1"), false},
        {"2001:db8::/33", v6("2001:db8:7fff::1"), true},
        {"2001:db8::/33", v6("2001:db8:8000::1"), false},
        {"::1", v6("::1"), true},
        {"::/0", v4("10.0.0.1"), false}, // IPv6 networks hold no IPv4 address
    };
    for (const Case& c : cases) {
        const std::optional<Network> n = parseNetwork(c.network);
        ASSERT_TRUE(n) << c.network;
        EXPECT_EQ(n->contains(c.address.get()), c.inside) << c.network << " and " << textOf(c.address);
    }
    // Refused: an empty text, a prefix beyond 32 or 128, one that is missing or not a number, a
    // short address, a host name, an IPv4 address in IPv6 form, a trailing space, and brackets.
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0/8", "host/8",
                            "::ffff:10.0.0.1/128", "10.0.0.0/08 ", "[::1]/128"})
        EXPECT_FALSE(parseNetwork(bad)) << bad;
}

TEST(ServerProxyParts, TheForwardedChainIsWalkedFromTheRightOverTrustedHopsToTheClient)
{
    const TrustedProxies trusted = trusting({"127.0.0.1/32", "10.0.0.0/8", "fd00::/8"});
    struct Case {
        SocketAddress peer;
        // One string per header line, in the order received; together they are read as one list.
        std::vector<std::string> headers;
        std::string client;
    };
    const Case cases[] = {
        {v4("127.0.0.1"), {}, "127.0.0.1"},
        {v4("127.0.0.1"), {"203.0.113.5"}, "203.0.113.5"},
        {v4("127.0.0.1"), {" 203.0.113.5 , 10.1.1.1,10.2.2.2 "}, "203.0.113.5"},
        {v4("127.0.0.1"), {"198.51.100.1, 203.0.113.5, 10.1.1.1"}, "203.0.113.5"}, // a client's own word, left
        {v4("127.0.0.1"), {"198.51.100.1", "203.0.113.5"}, "203.0.113.5"},         // two headers: one list
        {v4("127.0.0.1"), {"10.1.1.1, 10.2.2.2"}, "10.1.1.1"},                    // all trusted: the leftmost
        {v4("127.0.0.1"), {"garbage"}, "127.0.0.1"},
        {v4("127.0.0.1"), {"203.0.113.5, unknown"}, "127.0.0.1"},
        {v4("127.0.0.1"), {"unknown, 10.2.2.2"}, "10.2.2.2"},
        {v4("127.0.0.1"), {"203.0.113.5,,"}, "203.0.113.5"},
        {v4("127.0.0.1"), {"2001:db8::7"}, "2001:db8::7"},
        {v4("127.0.0.1"), {"[2001:db8::7]:443, fd00::1"}, "2001:db8::7"},
        {v4("127.0.0.1"), {"[2001:db8::7]"}, "2001:db8::7"},
        {v4("127.0.0.1"), {"203.0.113.5:8080"}, "203.0.113.5"},
        {v4("127.0.0.1"), {"203.0.113.5:99999"}, "127.0.0.1"},
        {v4("127.0.0.1"), {"fe80::1%eth0"}, "127.0.0.1"},
        {v4("127.0.0.1"), {"[2001:db8::7"}, "127.0.0.1"},
        {v4("127.0.0.1"), {"203.0.113"}, "127.0.0.1"},
        {v6("::ffff:127.0.0.1"), {"203.0.113.5"}, "203.0.113.5"},
        {v6("fd00::2"), {"2001:db8::9"}, "2001:db8::9"},
        // An untrusted peer's header is nobody's word.
        {v4("127.0.0.2"), {"203.0.113.5"}, "127.0.0.2"},
        {v6("2001:db8::1"), {"10.1.1.1"}, "2001:db8::1"},
    };
    for (const Case& c : cases) {
        std::string what = textOf(c.peer);
        for (const std::string& h : c.headers)
            what += " [" + h + "]";
        EXPECT_EQ(textOf(forwardedClient(c.peer.get(), c.headers, trusted)), c.client) << what;
    }
}

// Builds a version 2 preamble: 12 bytes of signature, a byte of version and command, a byte of
// family and transport, the length of the rest in two bytes with the high one first, then the
// rest. The 12 bytes of v4Addresses give the length bytes 0x00 0x0c and 28 bytes in all.
std::string binaryHeader(unsigned char command, unsigned char family, const std::string& addresses)
{
    // The length is given because the signature holds a zero byte: without it the string would end
    // after the first four characters.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(command);
    h += static_cast<char>(family);
    h += static_cast<char>(addresses.size() >> 8);
    h += static_cast<char>(addresses.size() & 0xff);
    return h + addresses;
}

// Addresses of a version 2 header: source, destination, their ports.
std::string v4Addresses(const char* source, std::uint16_t port)
{
    // 4 bytes of source, 4 of destination and two ports of 2 bytes, high byte first. Port 1234 is
    // 0x04d2, so bytes 8 and 9 are 0x04 and 0xd2. The destination port, 80, fits in byte 11 alone.
    std::string a(12, '\0');
    inet_pton(AF_INET, source, a.data());
    inet_pton(AF_INET, "127.0.0.1", a.data() + 4);
    a[8] = static_cast<char>(port >> 8);
    a[9] = static_cast<char>(port & 0xff);
    a[11] = 80;
    return a;
}

std::string v6Addresses(const char* source)
{
    // 16 bytes for each address and 2 for each port. The source port stays 0, and byte 35 is the
    // low byte of the destination port.
    std::string a(36, '\0');
    inet_pton(AF_INET6, source, a.data());
    inet_pton(AF_INET6, "::1", a.data() + 16);
    a[35] = 80;
    return a;
}

// One preamble and what must come of it. The same cases go through the parser on its own and
// through the real server.
struct PreambleCase {
    const char* what;
    std::string bytes;    // the preamble (or what stands for it)
    std::string client;   // "(none)": the connection stands for itself; empty: invalid
};

std::vector<PreambleCase> preambleCases()
{
    // Type 4, a length of 3, then "abc". The literal is split because a, b and c are hexadecimal
    // digits and would otherwise be read as part of \x03.
    const std::string tlv("\x04\x00\x03" "abc", 6); // a TLV of the NOOP type
    // In the version 2 cases the first argument has the version in its high half and the command
    // in its low half: 0x21 is version 2 with PROXY, 0x20 version 2 with LOCAL. The second has
    // family and transport: 0x11 is TCP over IPv4, 0x21 TCP over IPv6, 0x31 a local stream socket.
    // The line too long is 14 + 100 + 2 = 116 bytes, where version 1 allows 107.
    return {
        {"v1 TCP4", "PROXY TCP4 203.0.113.9 127.0.0.1 5555 80\r\n", "203.0.113.9"},
        {"v1 TCP6", "PROXY TCP6 2001:db8::9 ::1 5555 80\r\n", "2001:db8::9"},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", "(none)"},
        {"v1 UNKNOWN with addresses", "PROXY UNKNOWN 1.2.3.4 5.6.7.8 1 2\r\n", "(none)"},
        {"v1 TCP4 with an IPv6 address", "PROXY TCP4 2001:db8::9 127.0.0.1 5555 80\r\n", ""},
        {"v1 a short address", "PROXY TCP4 203.0.113 127.0.0.1 5555 80\r\n", ""},
        {"v1 a port too large", "PROXY TCP4 203.0.113.9 127.0.0.1 65536 80\r\n", ""},
        {"v1 two spaces", "PROXY TCP4  203.0.113.9 127.0.0.1 5555 80\r\n", ""},
        {"v1 UDP", "PROXY UDP4 203.0.113.9 127.0.0.1 5555 80\r\n", ""},
        {"v1 LF alone", "PROXY TCP4 203.0.113.9 127.0.0.1 5555 80\n", ""},
        {"v1 too long", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", ""},
        {"v1 lower case", "proxy TCP4 203.0.113.9 127.0.0.1 5555 80\r\n", ""},
        {"v2 TCP4", binaryHeader(0x21, 0x11, v4Addresses("198.51.100.7", 1234)), "198.51.100.7"},
        {"v2 TCP6", binaryHeader(0x21, 0x21, v6Addresses("2001:db8::7")), "2001:db8::7"},
        {"v2 TCP4 and TLVs", binaryHeader(0x21, 0x11, v4Addresses("198.51.100.8", 1) + tlv), "198.51.100.8"},
        {"v2 LOCAL", binaryHeader(0x20, 0x00, ""), "(none)"},
        {"v2 LOCAL with addresses", binaryHeader(0x20, 0x11, v4Addresses("198.51.100.9", 1)), "(none)"},
        {"v2 PROXY of a local socket", binaryHeader(0x21, 0x31, std::string(216, '\0')), "(none)"},
        {"v2 version 1", binaryHeader(0x11, 0x11, v4Addresses("198.51.100.7", 1)), ""},
        {"v2 command 2", binaryHeader(0x22, 0x11, v4Addresses("198.51.100.7", 1)), ""},
        {"v2 TCP4 too short", binaryHeader(0x21, 0x11, std::string(8, '\0')), ""},
        {"v2 TCP6 too short", binaryHeader(0x21, 0x21, std::string(20, '\0')), ""},
        {"v2 an unknown family", binaryHeader(0x21, 0x41, v4Addresses("198.51.100.7", 1)), ""},
        {"v2 a wrong signature", "\r\n\r\n\0\r\nQUIX\n" + std::string(4, '\0'), ""},
        {"HTTP", "GET / HTTP/1.0\r\n\r\n", ""},
    };
}

// Feeds each case to the parser piece by piece with a request right behind it, as on a connection.
// The parser has to stop exactly at the preamble's end, since any byte taken beyond it would be
// missing from the request.
TEST(ServerProxyParts, APreambleIsReadWholeToItsLastByteOrRefusedAsSoonAsItCannotBeOne)
{
    const std::string http = "GET /api/scores HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const PreambleCase& c : preambleCases()) {
        const std::string all = c.bytes + http;
        // Read as a connection reads it: no further than the tool says.
        std::string have;
        ProxyPreamble p;
        while (have.size() < all.size()) {
            // The second argument is what could be read next, cut to ProxyLineMax. The answer is
            // how much of it may be taken without going past the preamble. It must be at least 1,
            // or this loop would never end.
            const std::size_t n = preambleBytesToRead(have, std::string_view(all).substr(have.size(), ProxyLineMax));
            ASSERT_GE(n, 1u) << c.what;
            have += all.substr(have.size(), n);
            p = readProxyPreamble(have);
            if (p.state != ProxyPreamble::State::Incomplete)
                break;
        }
        // An invalid case has to be refused by the time its bytes and the request are used up,
        // with a reason. How much was read by then does not matter.
        if (c.client.empty()) {
            EXPECT_EQ(p.state, ProxyPreamble::State::Invalid) << c.what;
            EXPECT_FALSE(p.why.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(p.state, ProxyPreamble::State::Done) << c.what << ": " << p.why;
        EXPECT_EQ(p.length, c.bytes.size()) << c.what;
        // Compares the bytes themselves, so a single byte of "GET" taken too early fails here.
        EXPECT_EQ(have, c.bytes) << c.what << ": read past the preamble";
        EXPECT_EQ(textOf(p.source), c.client) << c.what;
        // Every start of it is only the start.
        for (std::size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_EQ(readProxyPreamble(std::string_view(c.bytes).substr(0, n)).state,
                      ProxyPreamble::State::Incomplete)
                << c.what << " cut at " << n;
    }
    EXPECT_EQ(textOf(readProxyPreamble("PROXY TCP4 203.0.113.9 127.0.0.1 5555 80\r\n").source), "203.0.113.9");
    // The source keeps its port as well, in network order: ntohs gives back the 4321 that was put
    // in.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(
                        readProxyPreamble(binaryHeader(0x21, 0x11, v4Addresses("1.2.3.4", 4321))).source.get())
                        ->sin_port),
              4321);
}

// Walks one counter with a limit of 2 through its states. The time is handed in with each call, so
// the lapse is tested without waiting.
TEST(ServerProxyParts, ConnectionsAreCountedFromTheirAcceptAndAReservationThatNeverStartsLapses)
{
    ConnectionsPerAddress count(2);
    const ConnectionsPerAddress::Clock::time_point t0{};
    EXPECT_TRUE(count.reserve("a", t0));
    EXPECT_TRUE(count.reserve("a", t0));
    EXPECT_FALSE(count.reserve("a", t0)) << "two accepted, neither started yet";
    EXPECT_TRUE(count.reserve("b", t0)) << "another address has its own";
    // Turns the two reservations into open connections. These do not lapse, as the refusal 10 s
    // later shows.
    count.opened("a", t0);
    count.opened("a", t0);
    EXPECT_FALSE(count.reserve("a", t0 + 10s)) << "two open, however long";
    count.closed("a");
    // One is open and one is reserved at 10 s. At 12 s the reservation is 2 s old and still
    // counts; at 16 s it is 6 s old and has lapsed, which makes room for a new one.
    EXPECT_TRUE(count.reserve("a", t0 + 10s));
    EXPECT_FALSE(count.reserve("a", t0 + 12s));
    EXPECT_TRUE(count.reserve("a", t0 + 16s)) << "a connection accepted that never started is not held forever";
    // This closes the one open connection; the close after it finds none. The reservation made at
    // 16 s still counts, so one more fits and the next is refused. A count that went below zero
    // would let that one in as well.
    count.closed("a");
    count.closed("a"); // more closes than opens change nothing
    EXPECT_TRUE(count.reserve("a", t0 + 16s));
    EXPECT_FALSE(count.reserve("a", t0 + 16s));
}

// --- the real server ---------------------------------------------------------

// The parts sent in turn from that loopback address, a pause between
// them; what came back until the server closed, or 5 s of silence.
std::string exchange(const std::string& from, int port, const std::vector<std::string>& parts,
                     std::chrono::milliseconds pause = 50ms)
{
    Connection c(port, from);
    // Told apart from an empty result, which the tests take for a connection that got no answer.
    if (!c.connected())
        return "(no connection)";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The pause lets the server read one part before the next is sent, so it meets a preamble
        // or request that is not whole yet.
        if (i)
            std::this_thread::sleep_for(pause);
        c.send(parts[i]);
    }
    return c.readAll(5000);
}

// The real server with its log in a file, --listen-proxy too when asked;
// 127.0.0.1 and 10.0.0.0/8 are its trusted proxies.
struct ProxiedServer {
    // The order of the members matters: err and process are built from dir, so dir comes first.
    // Destruction runs the other way, which ends the server before its directory goes.
    ScratchDir dir{"server-proxy"};
    std::string err = dir / "err";
    ServerProcess process;
    explicit ProxiedServer(std::vector<std::string> args = {})
        : process(withDb(std::move(args), dir), builtServer(), err)
    {
    }
    // Static because it runs in the initializer list, before the object is complete.
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", dir.path(), "--trusted-proxy",
                                   "127.0.0.1/32", "--trusted-proxy", "10.0.0.0/8"});
        return args;
    }
    int port() const { return process.port(); }
    // The second of the server's ports; it exists only if the test passed --listen-proxy.
    int proxyPort() const { return process.ports().at(1); }
    // The client field of the access line of path, once it is written.
    std::string clientOf(const std::string& path) const
    {
        // The path goes into the expression as it is, so it must hold no character with a meaning
        // there. The space after it keeps /case-1 from matching the line of /case-10.
        const std::regex line(" access client=(\\S+) method=\\S+ path=" + path + " ");
        // The line may be written after the client has its answer, so the log is read again every
        // 50 ms, for about 3 s at most.
        for (int tries = 0; tries < 60; ++tries) {
            std::istringstream in(readWhole(err));
            std::smatch m;
            for (std::string l; std::getline(in, l);)
                if (std::regex_search(l, m, line))
                    return m[1];
            std::this_thread::sleep_for(50ms);
        }
        return "(no line)";
    }
};

// Sends the forwarded headers over real connections and reads from the access log whom the server
// took for the client. The rules are those of the chain test above; here the header lines and the
// peer come from the server's own reading.
TEST(ServerProxy, TheClientOfAForwardedRequestIsTheOneATrustedPeerNamesAndNoOtherPeersWord)
{
    ProxiedServer server;
    struct Case {
        std::string from;    // the peer's address
        std::string headers; // the request's X-Forwarded-For lines
        std::string client;  // in the access log
    };
    const Case cases[] = {
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "X-Forwarded-For: 203.0.113.5\r\n", "203.0.113.5"},
        {"127.0.0.1", "X-Forwarded-For: 198.51.100.1, 203.0.113.5, 10.1.1.1\r\n", "203.0.113.5"},
        {"127.0.0.1", "x-forwarded-for: 198.51.100.1\r\nX-Forwarded-For: 203.0.113.6, 10.1.1.1\r\n", "203.0.113.6"},
        {"127.0.0.1", "X-Forwarded-For: garbage\r\n", "127.0.0.1"},
        {"127.0.0.1", "X-Forwarded-For: 203.0.113.5, garbage, 10.3.3.3\r\n", "10.3.3.3"},
        {"127.0.0.1", "X-Forwarded-For: 2001:db8::7\r\n", "2001:db8::7"},
        {"127.0.0.1", "X-Forwarded-For: [2001:db8::8]:5678\r\n", "2001:db8::8"},
        {"127.0.0.2", "X-Forwarded-For: 203.0.113.5\r\n", "127.0.0.2"},
        {"127.0.0.2", "X-Forwarded-For: 10.1.1.1\r\n", "127.0.0.2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A path for each case, so that clientOf finds the line of this request and no other.
        const std::string path = "/case-" + std::to_string(i);
        const Reply r = parseReply(exchange(c.from, server.port(), {"GET " + path + " HTTP/1.0\r\n" + c.headers + "\r\n"}));
        // There is no such file, but the request was read whole and gets its line in the log.
        EXPECT_EQ(r.status, 404) << c.from << " " << c.headers;
        EXPECT_EQ(server.clientOf(path), c.client) << c.from << " " << c.headers;
    }
}

// A submission that can never be entered. 400 means that it got past the rate limit and was found
// to be no replay, 429 that the limit stopped it, so the two statuses show the limit at work with
// the table left empty.
std::string junkPost(const std::string& headers = "")
{
    return "POST /api/replays HTTP/1.0\r\n" + headers + "Content-Length: 4\r\n\r\njunk";
}

TEST(ServerProxy, TheRateLimitCountsTheForwardedClientOfATrustedPeerAndThePeerOfAnother)
{
    // One submission a minute for each client. One refused with 400 uses it up just as well, which
    // is why the second from the same client gets 429.
    ProxiedServer server({"--rate", "1"});
    const auto status = [&](const std::string& from, const std::string& client) {
        return parseReply(exchange(from, server.port(), {junkPost("X-Forwarded-For: " + client + "\r\n")})).status;
    };
    // Through the trusted proxy each client has its own allowance.
    EXPECT_EQ(status("127.0.0.1", "203.0.113.1"), 400);
    EXPECT_EQ(status("127.0.0.1", "203.0.113.1"), 429);
    EXPECT_EQ(status("127.0.0.1", "203.0.113.2"), 400);
    EXPECT_EQ(status("127.0.0.1", "2001:db8:1:2::1"), 400);
    EXPECT_EQ(status("127.0.0.1", "2001:db8:1:2::99"), 429) << "an IPv6 client is counted by its /64";
    // Another peer's header changes nothing: it is one client, whatever it says.
    EXPECT_EQ(status("127.0.0.2", "203.0.113.3"), 400);
    EXPECT_EQ(status("127.0.0.2", "203.0.113.4"), 429);
}

// Puts the cases of the parser test through the server's proxy port, then preambles cut into
// pieces, then the two ways of naming a client combined.
TEST(ServerProxy, APreambleOfATrustedPeerNamesTheClientAndAnythingElseIsClosedUnanswered)
{
    ProxiedServer server({"--listen-proxy", "127.0.0.1:0", "--header-seconds", "1"});
    const std::vector<PreambleCase> cases = preambleCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PreambleCase& c = cases[i];
        const std::string path = "/preamble-" + std::to_string(i);
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        // Whole at once, the request in the same segment as the preamble.
        const std::string in = exchange("127.0.0.1", server.proxyPort(), {c.bytes + request});
        // Not even an HTTP error comes back: without a valid preamble the connection is closed
        // before any request is read from it.
        if (c.client.empty()) {
            EXPECT_EQ(in, "") << c.what;
            continue;
        }
        EXPECT_EQ(parseReply(in).status, 404) << c.what << ": " << in;
        EXPECT_EQ(server.clientOf(path), c.client == "(none)" ? "127.0.0.1" : c.client) << c.what;
    }
    // A preamble in pieces, then the request.
    const std::string v1 = "PROXY TCP4 203.0.113.77 127.0.0.1 5555 80\r\n";
    // The first cut falls inside the word PROXY. Four parts have three pauses of 50 ms between
    // them, well within the header deadline of 1 s.
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.proxyPort(),
                                  {v1.substr(0, 3), v1.substr(3, 20), v1.substr(23), "GET /pieces-1 HTTP/1.0\r\n\r\n"}))
                  .status,
              404);
    EXPECT_EQ(server.clientOf("/pieces-1"), "203.0.113.77");
    const std::string v2 = binaryHeader(0x21, 0x21, v6Addresses("2001:db8::77"));
    // Cut at byte 14, just before the two length bytes, and at byte 24, in the middle of the
    // source address, which takes bytes 16 to 31. Neither a part of the fixed head nor a part of
    // the addresses may be taken for the whole.
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.proxyPort(), {v2.substr(0, 14), v2.substr(14, 10), v2.substr(24),
                                                                    "GET /pieces-2 HTTP/1.0\r\n\r\n"}))
                  .status,
              404);
    EXPECT_EQ(server.clientOf("/pieces-2"), "2001:db8::77");
    // A forwarded header on such a connection is the word of the client the
    // preamble names: taken from a trusted one alone.
    const std::string forwarded = "X-Forwarded-For: 198.51.100.1\r\n\r\n";
    exchange("127.0.0.1", server.proxyPort(),
             {"PROXY TCP4 203.0.113.9 127.0.0.1 1 80\r\nGET /behind-1 HTTP/1.0\r\n" + forwarded});
    exchange("127.0.0.1", server.proxyPort(),
             {"PROXY TCP4 10.0.0.5 127.0.0.1 1 80\r\nGET /behind-2 HTTP/1.0\r\n" + forwarded});
    EXPECT_EQ(server.clientOf("/behind-1"), "203.0.113.9");
    EXPECT_EQ(server.clientOf("/behind-2"), "198.51.100.1");
    // The proxy's own health check, on a connection of its own.
    const Reply health = parseReply(exchange("127.0.0.1", server.proxyPort(),
                                             {binaryHeader(0x20, 0x00, "") + "GET /healthz HTTP/1.0\r\n\r\n"}));
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "{\"alive\":true}");
}

TEST(ServerProxy, APreambleFromAnUntrustedPeerOrNotWholeByTheDeadlineGetsNoAnswer)
{
    ProxiedServer server({"--listen-proxy", "127.0.0.1:0", "--header-seconds", "1"});
    const std::string whole = "PROXY TCP4 203.0.113.9 127.0.0.1 5555 80\r\nGET /healthz HTTP/1.0\r\n\r\n";
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.proxyPort(), {whole})).status, 200);
    EXPECT_EQ(exchange("127.0.0.2", server.proxyPort(), {whole}), "") << "an untrusted peer";
    // The plain address takes no preamble, even a trusted peer's: it is no request.
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.port(), {whole})).status, 400);
    // Cut short and then silent: closed at the deadline, not at once and
    // not when the connection goes idle.
    for (const std::string& part : {std::string("PROXY TCP4 203.0.113.9"), binaryHeader(0x21, 0x11, v4Addresses("198.51.100.7", 1)).substr(0, 20)}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange("127.0.0.1", server.proxyPort(), {part}), "");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The deadline is 1 s, with a little taken off for the clocks. The upper bound lies below
        // the 5 s after which exchange gives up by itself: that would return an empty text too,
        // and only the time tells the two apart.
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, 4.5);
    }
}

TEST(ServerProxy, ConnectionsAreLimitedPerClientThatAPreambleNamesAndATrustedPeerIsNotLimited)
{
    ProxiedServer server({"--listen-proxy", "127.0.0.1:0", "--connections-per-address", "2"});
    // Connections kept open by the test. Each has sent a request without its end, so the server
    // goes on waiting and the connection goes on counting.
    std::vector<std::unique_ptr<Connection>> held;
    const auto hold = [&](const std::string& from, int port, const std::string& first) {
        held.push_back(std::make_unique<Connection>(port, from));
        held.back()->send(first);
    };
    // A preamble followed by the beginning of a request line. The preamble has to be whole, as it
    // is what names the client to count.
    const std::string clientA = "PROXY TCP4 203.0.113.10 127.0.0.1 1 80\r\nGET /api/sc";
    for (int i = 0; i < 2; ++i)
        hold("127.0.0.1", server.proxyPort(), clientA);
    // Three of the trusted proxy's own on the plain address, and two of
    // another peer's, which is limited as ever.
    for (int i = 0; i < 3; ++i)
        hold("127.0.0.1", server.port(), "GET /api/sc");
    for (int i = 0; i < 2; ++i)
        hold("127.0.0.2", server.port(), "GET /api/sc");
    // Time for the server to take in the connections held and read their preambles before the
    // counts are tried.
    std::this_thread::sleep_for(300ms);
    const std::string request = "GET /healthz HTTP/1.0\r\n\r\n";
    // Only the first line of clientA, its preamble, with a complete request behind it. Were the
    // connection let in, it would be answered at once; the two held ones fill the client's limit
    // of 2.
    EXPECT_EQ(exchange("127.0.0.1", server.proxyPort(), {clientA.substr(0, clientA.find('\n') + 1) + request}), "")
        << "a third connection of the client";
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.proxyPort(), {"PROXY TCP4 203.0.113.11 127.0.0.1 1 80\r\n" + request}))
                  .status,
              200)
        << "another client of the same proxy";
    EXPECT_EQ(parseReply(exchange("127.0.0.1", server.port(), {request})).status, 200) << "the trusted proxy's fourth";
    EXPECT_EQ(exchange("127.0.0.2", server.port(), {request}), "") << "an untrusted peer's third";
    held.clear();
    // The server must notice the closed connections before the untrusted peer has room again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(parseReply(exchange("127.0.0.2", server.port(), {request})).status, 200);
}

// Calls the option parser directly, with no server started: first the command line alone, then a
// file, then both together.
TEST(ServerProxy, TrustedProxiesAreNetworksAddingUpAndAProxyAddressNeedsThem)
{
    struct Case {
        std::vector<std::string> args;
        std::string error; // a part of it; empty: none
        std::vector<std::string> trusted;
    };
    // A proxy address without a trusted proxy is an error, since nobody would be allowed to speak
    // on it. It also needs a port, unlike a trusted proxy, and an IPv6 address goes in brackets in
    // front of one.
    const Case cases[] = {
        {{"--trusted-proxy", "10.0.0.0/8", "--trusted-proxy", "::1"}, "", {"10.0.0.0/8", "::1"}},
        {{"--trusted-proxy", "10.0.0.0/33"}, "--trusted-proxy needs an address or a network", {}},
        {{"--trusted-proxy", "proxy.example"}, "--trusted-proxy needs an address or a network", {}},
        {{"--listen-proxy", "127.0.0.1:8081"}, "--listen-proxy needs --trusted-proxy", {}},
        {{"--listen-proxy", "127.0.0.1", "--trusted-proxy", "::1"}, "--listen-proxy needs ADDRESS:PORT", {}},
        {{"--listen-proxy", "[::1]:8081", "--trusted-proxy", "::1"}, "", {"::1"}},
    };
    for (const Case& c : cases) {
        const ServerOptionsParse p = parseServerOptions(c.args);
        if (c.error.empty()) {
            EXPECT_EQ(p.error, "") << c.args[1];
            EXPECT_EQ(p.options.trustedProxies, c.trusted) << c.args[1];
        } else {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        }
    }
    // The file's proxies and proxy addresses, unless the command line names its own.
    ScratchDir dir("server-proxy");
    // A key given twice in the file adds to the list, just like an option given twice.
    std::ofstream(dir / "s.conf") << "trusted-proxy = 10.0.0.0/8\ntrusted-proxy = fd00::/8\n"
                                     "listen-proxy = 127.0.0.1:8081\n";
    const ServerOptionsParse file = parseServerOptions({"--config", dir / "s.conf"});
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(file.options.trustedProxies, (std::vector<std::string>{"10.0.0.0/8", "fd00::/8"}));
    EXPECT_EQ(file.options.listenProxy, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 8081}}));
    const ServerOptionsParse over = parseServerOptions({"--config", dir / "s.conf", "--trusted-proxy", "::1"});
    ASSERT_EQ(over.error, "");
    // Naming one proxy on the command line replaces the file's whole list instead of adding to it.
    // listen-proxy was not named there, so the file's entry stays, as the next line checks.
    EXPECT_EQ(over.options.trustedProxies, std::vector<std::string>{"::1"});
    EXPECT_EQ(over.options.listenProxy.size(), 1u);
}

// haproxy as Debian installs it, or empty.
std::string haproxyProgram()
{
    // The first of the two that may be executed wins; with neither, the test that needs it is
    // skipped.
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// A free port of 127.0.0.1, for haproxy to take next.
int freePort()
{
    // The address is bound with port 0, which lets the kernel choose a free one; getsockname reads
    // the choice back. The socket is closed again so that haproxy can bind the same port. Gives 0
    // if a step failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// haproxy in the foreground with this configuration, ended with the test.
class Haproxy {
public:
    // Returns once each port accepts a connection, or once 10 s have passed for all of them
    // together.
    Haproxy(const std::string& program, const std::string& config, const std::vector<int>& ports)
    {
        pid_ = ::fork();
        // The child becomes haproxy, which dies with the test's process even if the destructor
        // never runs. With -db it stays in the foreground, so pid_ is haproxy itself and not a
        // parent that has already left. If it cannot be executed, _exit leaves at once, without
        // running the test program's own exit handlers in the child.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl(program.c_str(), program.c_str(), "-db", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (int port : ports)
            while (std::chrono::steady_clock::now() < deadline && !Connection(port).connected())
                std::this_thread::sleep_for(20ms);
    }
    // Waits after the signal, so that the process is gone and leaves no zombie behind.
    ~Haproxy()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;

private:
    pid_t pid_ = -1;
};

TEST(ServerProxy, BehindHaproxyFortyClientsAreLimitedEachOnItsOwnInBothModes)
{
    const std::string program = haproxyProgram();
    if (program.empty())
        GTEST_SKIP() << "haproxy is not installed (bash tools/deps.sh server installs it)";
    // One submission a minute per client, and fewer connections per address
    // than haproxy opens for forty clients at once.
    ProxiedServer server({"--listen-proxy", "127.0.0.1:0", "--rate", "1", "--connections-per-address", "4"});
    const int forwarded = freePort(), proxied = freePort();
    const std::string config = server.dir / "haproxy.cfg";
    // Two ways to the same server: "forwarded" adds X-Forwarded-For and goes to the plain port,
    // while "proxied" sends a version 2 preamble to the proxy port, with its health checks as
    // well. The stream is a temporary, so the file is written and closed before haproxy is
    // started.
    std::ofstream(config) << "defaults\n  mode http\n  timeout connect 5s\n  timeout client 10s\n"
                             "  timeout server 10s\n  option httpchk GET /healthz\n"
                             "frontend forwarded\n  bind 127.0.0.1:" << forwarded << "\n  option forwardfor\n"
                             "  default_backend plain\n"
                             "frontend proxied\n  bind 127.0.0.1:" << proxied << "\n  default_backend preamble\n"
                             "backend plain\n  server s 127.0.0.1:" << server.port() << " check inter 200ms\n"
                             "backend preamble\n  server s 127.0.0.1:" << server.proxyPort()
                          << " send-proxy-v2 check-send-proxy check inter 200ms\n";
    // Declared after the server and therefore ended before it.
    Haproxy haproxy(program, config, {forwarded, proxied});
    constexpr int Clients = 40;
    // The clients of each mode from addresses of their own.
    const auto clientAddress = [&](int port, int i) {
        return "127.0.0." + std::to_string((port == forwarded ? 10 : 60) + i);
    };
    for (const int port : {forwarded, proxied}) {
        // Each thread writes only the elements of its own index, so the vectors need no lock; they
        // are read after the joins.
        std::vector<int> first(Clients), second(Clients);
        std::vector<std::thread> clients;
        for (int i = 0; i < Clients; ++i)
            clients.emplace_back([&, i] {
                // i is captured by value because the loop goes on while the threads run. Each
                // client sends its second submission after the first is answered, so it is always
                // the second that meets the limit.
                const std::string from = clientAddress(port, i);
                first[i] = parseReply(exchange(from, port, {junkPost()})).status;
                second[i] = parseReply(exchange(from, port, {junkPost()})).status;
            });
        for (std::thread& t : clients)
            t.join();
        for (int i = 0; i < Clients; ++i) {
            EXPECT_EQ(first[i], 400) << "client " << i << " through port " << port;
            EXPECT_EQ(second[i], 429) << "client " << i << " through port " << port;
        }
    }
    // The log names each client, and haproxy's checks were answered on both addresses.
    std::this_thread::sleep_for(500ms);
    const std::string log = readWhole(server.err);
    for (const int port : {forwarded, proxied})
        for (int i = 0; i < Clients; ++i)
            EXPECT_EQ(countOf(log, "access client=" + clientAddress(port, i) + " method=POST"), 2) << i;
    // The checks come from haproxy's own address, which no client here uses.
    EXPECT_GE(countOf(log, "access client=127.0.0.1 method=GET path=/healthz status=200"), 2) << log;
}

} // namespace
