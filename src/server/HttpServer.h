#pragma once
// The server's HTTP, through GNU libmicrohttpd: its own threads poll the
// connections (poll(2): in its epoll mode this version leaves a connection
// its client closed in the middle of a request open until it times out), with limits to connections in all and per address, to
// the memory of one request's headers, and to the seconds a connection may
// stay silent.  A submission waits on the work queue with its connection
// suspended, holding no thread.
//
//   POST /api/replays          a replay, at most maxReplayBytes (413 above)
//   GET  /api/replays/HASH     a replay kept
//   GET  /api/scores           the table (see ScoreService)
//   GET  anything else         the page's files, from memory
#include <atomic>
#include <cstddef>
#include <string>

#include "server/RateLimit.h"
#include "server/ScoreService.h"
#include "server/Site.h"

struct MHD_Daemon;

namespace tallybot::server {

struct HttpSettings {
    std::string host = "127.0.0.1"; // an IPv4 or IPv6 address
    int port = 8080;                 // 0: any free port (see port())
    int threads = 2;                 // the threads that poll the connections
    unsigned connections = 1024;     // connections at once, in all
    unsigned connectionsPerAddress = 64;
    unsigned idleSeconds = 10;       // a connection silent this long is closed
    std::size_t maxReplayBytes = 1u << 20;
    // The bodies of all submissions held at once, received or waiting for a
    // worker: a connection that would pass it is closed.
    std::size_t maxHeldBytes = 256u << 20;
    unsigned maxHeaders = 64;
};

class HttpServer {
public:
    // Listens at once; throws std::runtime_error when it cannot.
    HttpServer(ScoreService& service, const Site& site, RateLimit& limit, const HttpSettings& settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port it listens on.
    int port() const { return port_; }

    struct Connection;
    // The request of a connection, once its headers and body are in.
    Answer answer(Connection& c);

    ScoreService& service;
    const Site& site;
    std::atomic<std::size_t> heldBytes{0};
    RateLimit& limit;
    const HttpSettings settings;

private:
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

} // namespace tallybot::server
