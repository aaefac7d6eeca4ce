#pragma once
// The server's HTTP, through GNU libmicrohttpd: its own threads poll the
// connections (poll(2): in its epoll mode this version leaves a connection
// its client closed in the middle of a request open until it times out),
// with limits to connections in all and per address, to the memory of one
// request's headers, to the seconds a connection may stay silent, to the
// time its headers may take and to how slowly its body may come.  A
// submission waits on the work queue with its connection suspended, holding
// no thread.
//
//   POST /api/replays          a replay, at most maxReplayBytes (413 above)
//   GET  /api/replays/HASH     a replay kept
//   GET  /api/scores           the table (see ScoreService)
//   GET  /healthz              200 while the process answers
//   GET  /readyz               200 when the table takes an entry now, else 503
//   GET  /metrics              counts in the Prometheus text format, to loopback clients alone
//   GET  anything else         the page's files, from memory
// Every GET path answers HEAD too; a method a path does not take is 405 with
// the Allow it does.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/ClientAddress.h"
#include "server/ProxyProtocol.h"
#include "server/RateLimit.h"
#include "server/ScoreService.h"
#include "server/ServerLog.h"
#include "server/Site.h"

struct MHD_Daemon;

namespace tallybot::server {

struct ListenAddress {
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address; "::" takes IPv4 too where the system lets it
    int port = 8080;                 // 0: any free port (see ports())
    // Each connection begins with a PROXY protocol preamble (version 1 or
    // 2), taken from a trusted proxy alone: others are closed unanswered.
    bool proxyProtocol = false;
};

struct HttpSettings {
    std::vector<ListenAddress> listen{ListenAddress{}};
    int threads = 2;                 // the threads that poll the connections (of each address)
    unsigned connections = 1024;     // connections at once, in all
    unsigned connectionsPerAddress = 64;
    unsigned idleSeconds = 10;       // a connection silent this long is closed
    unsigned headerSeconds = 10;     // a request's headers must be in this long after it starts
    // A body must come at this many bytes a second on average, counted from
    // headerSeconds after its headers (0: no minimum).
    std::size_t minBodyBytesPerSecond = 1024;
    std::size_t maxReplayBytes = 1u << 20;
    // The bodies of all submissions held at once, received or waiting for a
    // worker: a connection that would pass it is closed.
    std::size_t maxHeldBytes = 256u << 20;
    unsigned maxHeaders = 64;
    // The reverse proxies whose X-Forwarded-For, or PROXY preamble, names
    // the client; their own connections are not limited per address.
    TrustedProxies trustedProxies;
    // The verification time each client may spend a minute (0: any), and
    // what one verification holds of it until its cost is known: the
    // longest one may take.
    double verifySecondsPerMinute = 0;
    double verifyHoldSeconds = 10;
};

// The Content-Security-Policy of the page's files: what the page loads and
// runs (its scripts and worklet from the server, its WebAssembly, its style
// sheets, the API), and nothing else.
extern const char* const PagePolicy;

class HttpServer {
public:
    // Listens at once on every address; throws std::runtime_error when it
    // cannot.  Each request ends with a line in the log, when there is one.
    HttpServer(ScoreService& service, const Site& site, RateLimit& limit, const HttpSettings& settings,
               ServerLog* log = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port of each address listened on, in the order of settings.listen.
    const std::vector<int>& ports() const { return ports_; }

    struct Connection;
    struct Watch;
    // The request of a connection, once its headers and body are in.
    Answer answer(Connection& c);

    ScoreService& service;
    const Site& site;
    std::atomic<std::size_t> heldBytes{0};
    RateLimit& limit;
    const HttpSettings settings;
    ServerLog* const log;

    // The requests answered, by route and status, for /metrics.
    std::mutex countMutex;
    std::map<std::pair<std::string, int>, long long> requestCounts;
    std::string metricsText();

    VerifyAllowance allowance;
    // The connections open from each client, for connectionsPerAddress.
    ConnectionsPerAddress perAddress;

    // The connections open, for the deadlines of headers and bodies.
    std::mutex watchMutex;
    std::vector<Watch*> watched;

private:
    void watchDeadlines();
    // A listener of PROXY preambles at where, handing its connections to
    // daemon; its port.
    int listenForProxies(MHD_Daemon* daemon, const sockaddr_storage& address, bool dualStack,
                         const ListenAddress& where);

    std::vector<MHD_Daemon*> daemons_;
    std::vector<std::unique_ptr<ProxyListener>> proxies_;
    std::vector<int> ports_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread watcher_;
};

} // namespace tallybot::server
