#include "server/HttpServer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>

#include "pc/Decimal.h"

namespace tallybot::server {

// What the server keeps of one request between the calls libmicrohttpd makes.
struct HttpServer::Connection {
    explicit Connection(HttpServer& s) : server(s) {}
    ~Connection() { server.heldBytes -= held; }
    HttpServer& server;
    std::size_t held = 0; // of the body, counted in the server's heldBytes
    MHD_Connection* connection = nullptr;
    std::string method;
    std::string url;
    std::string address;
    std::string body;
    std::mutex mutex;
    bool suspended = false;
    std::optional<Answer> answer; // set when the work queue has answered
};

namespace {

using Connection = HttpServer::Connection;

std::string clientAddress(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return rateLimitKey(info ? info->client_addr : nullptr);
}

std::string value(MHD_Connection* c, MHD_ValueKind kind, const char* key)
{
    const char* v = MHD_lookup_connection_value(c, kind, key);
    return v ? v : "";
}

MHD_Result send(MHD_Connection* c, const Answer& a, const std::string* body = nullptr)
{
    const std::string& content = body ? *body : a.body;
    MHD_Response* response =
        MHD_create_response_from_buffer(content.size(), const_cast<char*>(content.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (a.status != 304)
        MHD_add_response_header(response, "Content-Type", a.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    for (const auto& [name, v] : a.headers)
        MHD_add_response_header(response, name.c_str(), v.c_str());
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(a.status), response);
    MHD_destroy_response(response);
    return queued;
}

// Whether a Content-Length is a number of at most limit bytes (and of at
// most 18 digits).
bool fitsIn(const std::string& length, std::size_t limit)
{
    std::uint64_t n = 0;
    return parseWhole(length, limit, n, 18);
}

bool isSubmission(const Connection& c)
{
    return c.url == "/api/replays";
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* upload, std::size_t* uploadSize, void** state)
{
    HttpServer& server = *static_cast<HttpServer*>(cls);
    auto* c = static_cast<Connection*>(*state);
    if (!c) {
        c = new Connection(server);
        c->connection = connection;
        c->method = method;
        c->url = url;
        c->address = clientAddress(connection);
        *state = c;
        // What can be refused before the body is read is refused now.
        if (static_cast<unsigned>(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr)) >
            server.settings.maxHeaders)
            return send(connection, errorAnswer(431, "headers", "too many header lines"));
        if (c->method == "POST" && isSubmission(*c)) {
            const std::string length = value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (!length.empty() && !fitsIn(length, server.settings.maxReplayBytes))
                return send(connection, errorAnswer(413, "too large",
                                                    "a replay is at most " +
                                                        std::to_string(server.settings.maxReplayBytes) + " bytes"));
            int retry = 0;
            if (!server.limit.take(c->address, retry)) {
                Answer a = errorAnswer(429, "too many", "too many submissions from this address: wait a while");
                a.headers.emplace_back("Retry-After", std::to_string(retry));
                return send(connection, a);
            }
        }
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // A body without a length that grows past the limit: the connection
        // is closed, as no answer can be given in the middle of it.
        if (!(c->method == "POST" && isSubmission(*c)) ||
            c->body.size() + *uploadSize > server.settings.maxReplayBytes)
            return MHD_NO;
        if (server.heldBytes.fetch_add(*uploadSize) + *uploadSize > server.settings.maxHeldBytes) {
            server.heldBytes -= *uploadSize;
            return MHD_NO;
        }
        c->held += *uploadSize;
        c->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    std::unique_lock<std::mutex> lock(c->mutex);
    if (c->answer)
        return send(connection, *c->answer);
    if (c->method == "POST" && isSubmission(*c)) {
        lock.unlock();
        server.service.submit(std::move(c->body), [c](Answer a) {
            std::lock_guard<std::mutex> done(c->mutex);
            c->answer = std::move(a);
            if (c->suspended)
                MHD_resume_connection(c->connection);
        });
        lock.lock();
        if (c->answer)
            return send(connection, *c->answer);
        c->suspended = true;
        MHD_suspend_connection(connection);
        return MHD_YES;
    }
    lock.unlock();
    const Answer a = server.answer(*c);
    if (c->method == "HEAD" || (c->method == "GET" && a.status != 304)) {
        // A file of the site goes gzipped to a client that takes it.
        if (const SiteFile* file = a.status == 200 && c->url.rfind("/api/", 0) != 0 ? server.site.find(c->url) : nullptr;
            file && !file->gzipped.empty() &&
            value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING).find("gzip") != std::string::npos) {
            Answer zipped = a;
            zipped.headers.emplace_back("Content-Encoding", "gzip");
            zipped.headers.emplace_back("Vary", "Accept-Encoding");
            return send(connection, zipped, &file->gzipped);
        }
    }
    return send(connection, a);
}

void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Connection*>(*state);
    *state = nullptr;
}

} // namespace

Answer HttpServer::answer(Connection& c)
{
    MHD_Connection* connection = c.connection;
    if (c.url == "/api/scores") {
        if (c.method != "GET")
            return errorAnswer(405, "method", "the table is read with GET");
        return service.scores(value(connection, MHD_GET_ARGUMENT_KIND, "period"),
                              value(connection, MHD_GET_ARGUMENT_KIND, "limit"),
                              value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH), unixNow());
    }
    if (c.url == "/api/replays")
        return errorAnswer(405, "method", "a replay is submitted with POST");
    if (c.url.rfind("/api/replays/", 0) == 0) {
        if (c.method != "GET")
            return errorAnswer(405, "method", "a replay is read with GET");
        return service.replay(c.url.substr(std::strlen("/api/replays/")));
    }
    if (c.url.rfind("/api/", 0) == 0)
        return errorAnswer(404, "not found", "no such request");
    if (c.method != "GET" && c.method != "HEAD")
        return errorAnswer(405, "method", "the page is read with GET");
    const SiteFile* file = site.find(c.url);
    if (!file)
        return errorAnswer(404, "not found", "no such page");
    Answer a;
    a.body = file->body;
    a.contentType = file->contentType;
    a.headers.emplace_back("Cache-Control", "no-cache");
    return a;
}

HttpServer::HttpServer(ScoreService& s, const Site& pages, RateLimit& rateLimit, const HttpSettings& httpSettings)
    : service(s), site(pages), limit(rateLimit), settings(httpSettings)
{
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME;
    if (inet_pton(AF_INET, settings.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(settings.port));
    } else if (inet_pton(AF_INET6, settings.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(settings.port));
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("--listen needs a numeric address, such as 127.0.0.1 or ::1, not '" + settings.host +
                                 "'");
    }
    daemon_ = MHD_start_daemon(
        flags, static_cast<std::uint16_t>(settings.port), nullptr, nullptr, &handle, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings.threads > 0 ? settings.threads : 1),
        MHD_OPTION_CONNECTION_LIMIT, settings.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, settings.connectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, settings.idleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
        MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr,
        MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("cannot listen on " + settings.host + " port " + std::to_string(settings.port) +
                                 " (in use, or not an address of this machine)");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : settings.port;
}

HttpServer::~HttpServer()
{
    MHD_stop_daemon(daemon_);
}

} // namespace tallybot::server
