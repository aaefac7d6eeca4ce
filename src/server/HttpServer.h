#pragma once
// The server's HTTP, through GNU libmicrohttpd: its own threads poll the
// connections (poll(2): in its epoll mode this version leaves a connection
// its client closed in the middle of a request open until it times out),
// with limits to connections in all and per address, to the memory of one
// request's headers, to the seconds a connection may stay silent, to the
// time its headers may take and to how slowly its body may come.  Whatever
// may wait for the database (a submission, a replay, the table when it is not
// held in memory as it stood a second ago, readiness, the counts) is answered
// on the score service's threads with its connection suspended, holding no
// polling thread: the page's files and a held table never wait for it.
//
//   POST /api/replays          a replay, at most maxReplayBytes (413 above)
//   GET  /api/replays/HASH     a replay kept
//   GET  /api/scores           the table (see ScoreService)
//   GET  /healthz              200 while the process answers
//   GET  /readyz               200 when the table takes an entry now, else 503
//   GET  /metrics              counts in the Prometheus text format, to the clients of metricsFrom alone
//   GET  anything else         the page's files, from memory
// Every GET path answers HEAD too; a method a path does not take is 405 with
// the Allow it does.  reload() puts another page in place while requests
// go on; beginDrain() stops the listening, drained() waits for the
// requests begun.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/Metrics.h"
#include "server/ClientAddress.h"
#include "server/ProxyProtocol.h"
#include "server/RateLimit.h"
#include "server/ScoreService.h"
#include "server/ServerLog.h"
#include "server/Site.h"

struct MHD_Daemon;
struct MHD_Connection;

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
    // The clients that may read /metrics (403 to others).
    std::vector<Network> metricsFrom = loopbackNetworks();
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
    // site outlives the server (or the reload() that replaces it).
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
    std::atomic<std::size_t> heldBytes{0};
    RateLimit& limit;
    const HttpSettings settings;
    ServerLog* const log;

    // The requests answered, by route and status, for /metrics.
    std::mutex countMutex;
    std::map<std::pair<std::string, int>, long long> requestCounts;
    std::string metricsText();
    // Clients refused or cut by the server's own limits, by why.
    std::atomic<long long> refusedConnections{0}, refusedSlowHeaders{0}, refusedSlowBody{0}, refusedMemory{0},
        refusedMetrics{0};
    // Whether the client of a connection may read /metrics.
    bool readsMetrics(MHD_Connection* connection);

    // The page served now: a response holds the one it came from.
    std::shared_ptr<const Site> pages();
    // SIGHUP's page and networks of /metrics in the place of those served.
    void reload(std::shared_ptr<const Site> site, std::vector<Network> metricsFrom);

    VerifyAllowance allowance;
    // The connections open from each client, for connectionsPerAddress.
    ConnectionsPerAddress perAddress;

    // The connections open, for the deadlines of headers and bodies.
    std::mutex watchMutex;
    std::vector<Watch*> watched;

    // What a drain came to: the requests that ended during it, and those
    // still going at its bound.
    struct Drained {
        long long finished = 0;
        long long cut = 0;
    };
    // Takes no more connections: the drain begins.
    void beginDrain();
    // Waits, up to bound, for the requests begun (their headers in) to end:
    // answered, or closed by their client.  What the drain came to so far.
    Drained drained(std::chrono::milliseconds bound);
    // A request from its headers to its end, as drain() waits for it.
    void requestBegan();
    void requestEnded();

private:
    void watchDeadlines();
    std::string serverMetrics();

    std::mutex drainMutex_;
    std::condition_variable drainChanged_;
    long long inFlight_ = 0;
    long long finishedInDrain_ = 0;
    bool draining_ = false;
    std::vector<int> quiesced_; // the listening sockets drain() took from the daemons

    std::mutex reloadMutex_;
    std::shared_ptr<const Site> site_; // the first, the caller's, is not owned
    std::shared_ptr<const std::vector<Network>> metricsFrom_;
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
