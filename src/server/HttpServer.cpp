#include "server/HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <microhttpd.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/Decimal.h"
#include "server/Sha256.h"

namespace tallybot::server {

const char* const PagePolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

using Clock = std::chrono::steady_clock;

// One open connection as the deadlines see it: where its request stands.
struct HttpServer::Watch {
    int fd = -1;
    std::string client; // counted in perAddress under this, when not empty
    enum class Phase { Headers, Body, Answering } phase = Phase::Headers;
    Clock::time_point since = Clock::now(); // of the phase
    std::size_t bodyBytes = 0;
    bool closing = false;
};

// What the server keeps of one request between the calls libmicrohttpd makes.
struct HttpServer::Connection {
    explicit Connection(HttpServer& s) : server(s) { server.requestBegan(); }
    ~Connection()
    {
        server.heldBytes -= held;
        // A verification that never came to an answer (the daemon stopped
        // with it waiting) gives its hold back.
        std::unique_lock<std::mutex> lock(mutex);
        const bool stillHolding = holding;
        lock.unlock();
        if (stillHolding)
            server.allowance.spent(address, 0);
        server.requestEnded();
    }
    HttpServer& server;
    std::size_t held = 0; // of the body, counted in the server's heldBytes
    bool holding = false; // a verification's time of the client's allowance, until its cost is known
    MHD_Connection* connection = nullptr;
    Watch* watch = nullptr;
    std::string method;
    std::string url;
    std::string address;
    std::string body;
    std::map<std::string, std::string> arguments; // of the query that the API reads
    std::mutex mutex;
    bool suspended = false;
    std::optional<Answer> answer; // set when the work queue has answered
    // For the log.
    Clock::time_point began = Clock::now();
    long long beganMs = unixMillis();
    std::string client;
    std::vector<std::string> queryNames;
    int status = 0;
    std::size_t bytes = 0;
    std::string hash; // of a submission's replay
    std::string outcome, why;
};

namespace {

using Connection = HttpServer::Connection;
using Watch = HttpServer::Watch;

const sockaddr* peerOf(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? info->client_addr : nullptr;
}

MHD_Result addForwardedFor(void* values, MHD_ValueKind, const char* key, const char* value)
{
    if (key && value && strcasecmp(key, "X-Forwarded-For") == 0)
        static_cast<std::vector<std::string>*>(values)->push_back(value);
    return MHD_YES;
}

// The client of a request: the connection's peer (for a connection of a
// PROXY preamble, the client it names), or the one a trusted proxy's
// X-Forwarded-For names.
SocketAddress clientOf(const HttpServer& server, MHD_Connection* c)
{
    const sockaddr* peer = peerOf(c);
    std::vector<std::string> forwardedFor;
    if (server.settings.trustedProxies.trusts(peer))
        MHD_get_connection_values(c, MHD_HEADER_KIND, &addForwardedFor, &forwardedFor);
    return forwardedClient(peer, forwardedFor, server.settings.trustedProxies);
}


// Whether a connection from there is taken, as it is accepted (or handed
// over with the client its PROXY preamble named): a trusted proxy's always,
// as it carries many clients and its own health checks, anyone else's
// below the limit per address.
MHD_Result admitConnection(void* cls, const sockaddr* address, socklen_t)
{
    HttpServer& server = *static_cast<HttpServer*>(cls);
    if (server.settings.trustedProxies.trusts(address) || server.perAddress.reserve(addressText(address, true)))
        return MHD_YES;
    ++server.refusedConnections;
    return MHD_NO;
}

MHD_Result addName(void* names, MHD_ValueKind, const char* key, const char*)
{
    static_cast<std::vector<std::string>*>(names)->push_back(key ? key : "");
    return MHD_YES;
}

std::string value(MHD_Connection* c, MHD_ValueKind kind, const char* key)
{
    const char* v = MHD_lookup_connection_value(c, kind, key);
    return v ? v : "";
}

void addHeaders(MHD_Response* response, const Answer& a)
{
    if (a.status != 304)
        MHD_add_response_header(response, "Content-Type", a.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    for (const auto& [name, v] : a.headers)
        MHD_add_response_header(response, name.c_str(), v.c_str());
}

MHD_Result queue(MHD_Connection* c, int status, MHD_Response* response)
{
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result send(MHD_Connection* c, const Answer& a)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    addHeaders(response, a);
    return queue(c, a.status, response);
}

using SitePtr = std::shared_ptr<const Site>;

void releaseSite(void* held)
{
    delete static_cast<SitePtr*>(held);
}

// A file of the site, sent from the site's own memory, which no response
// copies: each holds the site it came from until it is sent, also when
// SIGHUP has put another in its place.
MHD_Result sendFile(MHD_Connection* c, const SitePtr& site, const SiteFile& file, const std::string& body,
                    const Answer& headers)
{
    auto* held = new SitePtr(site);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        body.size(), const_cast<char*>(body.data()), &releaseSite, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
    Answer a = headers;
    a.contentType = file.contentType;
    addHeaders(response, a);
    return queue(c, 200, response);
}

// An answer sent, as the log says it: its status, and its body's bytes
// (none for HEAD); for a submission, what became of the replay.
void note(Connection& c, int status, std::size_t bodyBytes, const Answer& a)
{
    c.status = status;
    c.bytes = c.method == "HEAD" ? 0 : bodyBytes;
    if (c.method == "POST" && c.url == "/api/replays") {
        c.outcome = status == 201 ? "entered" : status == 200 ? "known" : "refused";
        c.why = status == 201 || status == 200 ? "" : a.error;
    }
}

MHD_Result sendAs(Connection& c, const Answer& a)
{
    note(c, a.status, a.body.size(), a);
    return send(c.connection, a);
}

MHD_Result sendFileAs(Connection& c, const SitePtr& site, const SiteFile& file, const std::string& body,
                      const Answer& headers)
{
    note(c, 200, body.size(), headers);
    return sendFile(c.connection, site, file, body, headers);
}

Answer notAllowed(const char* allow, const std::string& message)
{
    Answer a = errorAnswer(405, "method", message);
    a.headers.emplace_back("Allow", allow);
    return a;
}

// Whether an If-None-Match (one tag, a list of them, or *) names this tag;
// the comparison is the weak one, as for a GET.
bool matchesTag(const std::string& ifNoneMatch, const std::string& tag)
{
    const auto strong = [](std::string t) { return t.rfind("W/", 0) == 0 ? t.substr(2) : t; };
    const std::string mine = strong(tag);
    std::size_t at = 0;
    while (at < ifNoneMatch.size()) {
        std::size_t end = ifNoneMatch.find(',', at);
        if (end == std::string::npos)
            end = ifNoneMatch.size();
        std::string one = ifNoneMatch.substr(at, end - at);
        one.erase(0, one.find_first_not_of(" \t"));
        one.erase(one.find_last_not_of(" \t") + 1);
        if (one == "*" || (!one.empty() && strong(one) == mine))
            return true;
        at = end + 1;
    }
    return false;
}

// An answer with an ETag becomes 304 with no body for a client that has it.
void notModifiedWhenKnown(Answer& a, const std::string& ifNoneMatch)
{
    if (a.status != 200 || ifNoneMatch.empty())
        return;
    for (const auto& [name, v] : a.headers)
        if (name == "ETag" && matchesTag(ifNoneMatch, v)) {
            a.status = 304;
            a.body.clear();
            return;
        }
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

// The paths of whatever watches the server, which no file of the site hides.
bool isProbe(const Connection& c)
{
    return c.url == "/healthz" || c.url == "/readyz" || c.url == "/metrics";
}

// The route a request took, as /metrics counts it: a few names, whatever
// paths clients send.
std::string routeOf(const Connection& c)
{
    if (c.url == "/api/scores" || c.url == "/api/replays" || isProbe(c))
        return c.url;
    if (c.url.rfind("/api/replays/", 0) == 0)
        return "/api/replays/HASH";
    if (c.url.rfind("/api/", 0) == 0)
        return "/api/other";
    return "page";
}

bool isRead(const Connection& c)
{
    return c.method == "GET" || c.method == "HEAD";
}

Watch* watchOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Watch*>(info->socket_context) : nullptr;
}

void enterPhase(HttpServer& server, Watch* w, Watch::Phase phase)
{
    if (!w)
        return;
    std::lock_guard<std::mutex> lock(server.watchMutex);
    w->phase = phase;
    w->since = Clock::now();
}

// An answer that comes from another thread: the connection waits
// suspended, holding no polling thread, and is resumed with it.
template <typename Start>
MHD_Result answerLater(Connection& c, Start start)
{
    start([&c](Answer a) {
        MHD_Connection* suspended = nullptr;
        {
            std::lock_guard<std::mutex> done(c.mutex);
            c.answer = std::move(a);
            if (c.suspended)
                suspended = c.connection;
        }
        // Resumed, the connection may be answered and gone at once: nothing
        // of it is touched after.
        if (suspended)
            MHD_resume_connection(suspended);
    });
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.answer)
        return sendAs(c, *c.answer);
    c.suspended = true;
    MHD_suspend_connection(c.connection);
    return MHD_YES;
}

Answer tooCostly(int retryAfter)
{
    Answer a = errorAnswer(429, "too costly",
                           "the replays from this address have used the verification time it may have for now: "
                           "wait a while");
    a.headers.emplace_back("Retry-After", std::to_string(retryAfter));
    return a;
}

// A submission's replay to the service; what its verification cost comes
// off the client's allowance before the answer goes.
void verify(Connection* c, std::function<void(Answer)> done)
{
    c->holding = true;
    c->server.service.submit(std::move(c->body), c->hash, [c, done](Answer a) {
        if (c->holding) {
            c->holding = false;
            c->server.allowance.spent(c->address, a.workSeconds);
        }
        done(std::move(a));
    });
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char* upload, std::size_t* uploadSize, void** state)
{
    HttpServer& server = *static_cast<HttpServer*>(cls);
    auto* c = static_cast<Connection*>(*state);
    if (!c) {
        c = new Connection(server);
        c->connection = connection;
        c->watch = watchOf(connection);
        c->method = method;
        c->url = url;
        const SocketAddress client = clientOf(server, connection);
        c->address = rateLimitKey(client.get());
        c->client = addressText(client.get(), true);
        if (server.log) {
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &addName, &c->queryNames);
        }
        *state = c;
        enterPhase(server, c->watch, Watch::Phase::Body);
        // What can be refused before the body is read is refused now.
        if (static_cast<unsigned>(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr)) >
            server.settings.maxHeaders)
            return sendAs(*c, errorAnswer(431, "headers", "too many header lines"));
        if (c->method == "POST" && isSubmission(*c)) {
            const std::string length = value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (!length.empty() && !fitsIn(length, server.settings.maxReplayBytes))
                return sendAs(*c, errorAnswer(413, "too large",
                                                    "a replay is at most " +
                                                        std::to_string(server.settings.maxReplayBytes) + " bytes"));
            int retry = 0;
            if (!server.limit.take(c->address, retry)) {
                Answer a = errorAnswer(429, "too many", "too many submissions from this address: wait a while");
                a.headers.emplace_back("Retry-After", std::to_string(retry));
                return sendAs(*c, a);
            }
            if (!server.allowance.mayTry(c->address, retry))
                return sendAs(*c, tooCostly(retry));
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
            ++server.refusedMemory;
            return MHD_NO;
        }
        if (c->watch) {
            std::lock_guard<std::mutex> lock(server.watchMutex);
            c->watch->bodyBytes += *uploadSize;
        }
        c->held += *uploadSize;
        c->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    enterPhase(server, c->watch, Watch::Phase::Answering);
    std::unique_lock<std::mutex> lock(c->mutex);
    if (c->answer)
        return sendAs(*c, *c->answer);
    lock.unlock();
    if (c->method == "POST" && isSubmission(*c)) {
        // Named once, for the service and the log alike.
        c->hash = sha256Hex(c->body);
        // Verified when the client's allowance has room, else when one of
        // its verifications ends; refused while it is spent.
        return answerLater(*c, [&server, c](std::function<void(Answer)> done) {
            const int turn = server.allowance.start(c->address, [c, done](int retry) {
                if (retry > 0)
                    done(tooCostly(retry));
                else
                    verify(c, done);
            });
            if (turn > 0)
                done(tooCostly(turn));
            else if (turn == 0)
                verify(c, done);
        });
    }
    const std::string ifNoneMatch = value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    const SitePtr site = server.pages();
    const SiteFile* file =
        isRead(*c) && c->url.rfind("/api/", 0) != 0 && !isProbe(*c) ? site->find(c->url) : nullptr;
    if (file) {
        Answer headers;
        headers.headers = {{"Cache-Control", "no-cache"}, {"ETag", file->etag},
                           {"Last-Modified", file->lastModified}, {"Content-Security-Policy", PagePolicy}};
        if (!file->gzipped.empty())
            headers.headers.emplace_back("Vary", "Accept-Encoding");
        // The tag decides where the client sends one; the date only where it does not.
        if (ifNoneMatch.empty()
                ? file->unchangedSince(value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_MODIFIED_SINCE))
                : matchesTag(ifNoneMatch, file->etag)) {
            headers.status = 304;
            return sendAs(*c, headers);
        }
        // A file of the site goes gzipped to a client that takes it.
        if (!file->gzipped.empty() &&
            value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING).find("gzip") != std::string::npos) {
            headers.headers.emplace_back("Content-Encoding", "gzip");
            return sendFileAs(*c, site, *file, file->gzipped, headers);
        }
        return sendFileAs(*c, site, *file, file->body, headers);
    }
    for (const char* name : {"period", "limit", "around"})
        c->arguments[name] = value(connection, MHD_GET_ARGUMENT_KIND, name);
    // The table as kept in memory, and the process's health, are answered
    // here; whatever may wait for the database, on a thread of the store's.
    std::optional<Answer> now;
    if (c->url == "/api/scores" && isRead(*c))
        now = server.service.keptScores(c->arguments["period"], c->arguments["limit"], c->arguments["around"], "",
                                        unixNow());
    else if (c->url == "/healthz" || !isRead(*c) || (c->url.rfind("/api/", 0) != 0 && !isProbe(*c)))
        now = server.answer(*c);
    if (now) {
        notModifiedWhenKnown(*now, ifNoneMatch);
        return sendAs(*c, *now);
    }
    return answerLater(*c, [&](std::function<void(Answer)> done) {
        server.service.later(
            [&server, c, ifNoneMatch] {
                Answer a = server.answer(*c);
                notModifiedWhenKnown(a, ifNoneMatch);
                return a;
            },
            std::move(done), c->url == "/api/scores" ? Lane::Table : Lane::Store);
    });
}

void completed(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode how)
{
    auto* c = static_cast<Connection*>(*state);
    if (c) {
        std::lock_guard<std::mutex> lock(c->server.countMutex);
        ++c->server.requestCounts[{routeOf(*c), c->status}];
    }
    if (c && c->server.log) {
        AccessRecord r;
        r.startMs = c->beganMs;
        r.client = c->client;
        r.method = c->method;
        r.path = pathWithNames(c->url, c->queryNames);
        r.status = c->status;
        r.bytes = c->bytes;
        r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c->began).count();
        r.cut = how != MHD_REQUEST_TERMINATED_COMPLETED_OK;
        r.submission = c->method == "POST" && isSubmission(*c);
        if (r.submission) {
            r.hash = c->hash;
            r.outcome = c->outcome.empty() ? "refused" : c->outcome;
            r.why = c->outcome.empty() ? "closed" : c->why;
        }
        c->server.log->access(r);
    }
    // The next request of a kept-alive connection has its headers' time anew.
    if (c)
        enterPhase(*static_cast<HttpServer*>(cls), c->watch, Watch::Phase::Headers);
    else if (connection)
        enterPhase(*static_cast<HttpServer*>(cls), watchOf(connection), Watch::Phase::Headers);
    delete c;
    *state = nullptr;
}

// What libmicrohttpd says of its connections: a client refused at the
// limit of connections in all is counted for /metrics
// (the library says so only here); the rest, a client gone in the middle
// of an answer say, is the client's business and not written.
void libraryMessage(void* cls, const char* format, va_list)
{
    static constexpr std::string_view AtLimit = "Server reached connection limit";
    if (format && std::string_view(format).substr(0, AtLimit.size()) == AtLimit)
        ++static_cast<HttpServer*>(cls)->refusedConnections;
}

void connectionChanged(void* cls, MHD_Connection* connection, void** socketState, MHD_ConnectionNotificationCode code)
{
    HttpServer& server = *static_cast<HttpServer*>(cls);
    std::lock_guard<std::mutex> lock(server.watchMutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* w = new Watch;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        w->fd = info ? info->connect_fd : -1;
        const sockaddr* peer = peerOf(connection);
        if (!server.settings.trustedProxies.trusts(peer)) {
            w->client = addressText(peer, true);
            server.perAddress.opened(w->client);
        }
        server.watched.push_back(w);
        *socketState = w;
    } else if (auto* w = static_cast<Watch*>(*socketState)) {
        server.watched.erase(std::remove(server.watched.begin(), server.watched.end(), w), server.watched.end());
        if (!w->client.empty())
            server.perAddress.closed(w->client);
        delete w;
        *socketState = nullptr;
    }
}

} // namespace

// A connection past its headers' deadline, or whose body comes slower than
// the least rate, is shut down: the polling thread then sees it end and
// closes it as any other.  The socket stays open until then, so that its
// number cannot have gone to another connection.
void HttpServer::watchDeadlines()
{
    const auto headerTime = std::chrono::seconds(settings.headerSeconds);
    std::unique_lock<std::mutex> stop(stopMutex_);
    while (!stopped_.wait_for(stop, std::chrono::milliseconds(200), [this] { return stopping_; })) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(watchMutex);
        for (Watch* w : watched) {
            if (w->closing || w->fd < 0)
                continue;
            bool late = false;
            if (w->phase == Watch::Phase::Headers) {
                late = settings.headerSeconds > 0 && now - w->since > headerTime;
            } else if (w->phase == Watch::Phase::Body && settings.minBodyBytesPerSecond > 0) {
                const double seconds = std::chrono::duration<double>(now - w->since - headerTime).count();
                late = seconds > 0 && static_cast<double>(w->bodyBytes) <
                                          seconds * static_cast<double>(settings.minBodyBytesPerSecond);
            }
            if (late) {
                ++(w->phase == Watch::Phase::Headers ? refusedSlowHeaders : refusedSlowBody);
                w->closing = true;
                ::shutdown(w->fd, SHUT_RDWR);
            }
        }
    }
}

Answer HttpServer::answer(Connection& c)
{
    if (c.url == "/api/scores") {
        if (!isRead(c))
            return notAllowed("GET, HEAD", "the table is read with GET");
        return service.scores(c.arguments["period"], c.arguments["limit"], c.arguments["around"], "", unixNow());
    }
    if (isProbe(c)) {
        if (!isRead(c))
            return notAllowed("GET, HEAD", "the server's state is read with GET");
        if (c.url == "/readyz")
            return service.ready();
        if (c.url == "/metrics") {
            if (!readsMetrics(c.connection)) {
                ++refusedMetrics;
                return errorAnswer(403, "forbidden", "the server's counts are not for this address");
            }
            Answer a;
            a.body = metricsText();
            a.contentType = "text/plain; version=0.0.4; charset=utf-8";
            a.headers.emplace_back("Cache-Control", "no-store");
            return a;
        }
        Answer a;
        a.body = "{\"alive\":true}";
        a.headers.emplace_back("Cache-Control", "no-store");
        return a;
    }
    if (c.url == "/api/replays")
        return notAllowed("POST", "a replay is submitted with POST");
    if (c.url.rfind("/api/replays/", 0) == 0) {
        if (!isRead(c))
            return notAllowed("GET, HEAD", "a replay is read with GET");
        return service.replay(c.url.substr(std::strlen("/api/replays/")));
    }
    if (c.url.rfind("/api/", 0) == 0)
        return errorAnswer(404, "not found", "no such request");
    if (!isRead(c))
        return notAllowed("GET, HEAD", "the page is read with GET");
    return errorAnswer(404, "not found", "no such page");
}

std::string HttpServer::metricsText()
{
    std::string out = "# HELP tallybot_http_requests_total Requests answered, by route and status (0: closed "
                      "unanswered).\n"
                      "# TYPE tallybot_http_requests_total counter\n";
    {
        std::lock_guard<std::mutex> lock(countMutex);
        for (const auto& [key, count] : requestCounts)
            out += "tallybot_http_requests_total{path=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
                   "\"} " + std::to_string(count) + "\n";
    }
    return out + serverMetrics() + service.metrics();
}

bool HttpServer::readsMetrics(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const sockaddr* address = info ? info->client_addr : nullptr;
    std::shared_ptr<const std::vector<Network>> from;
    {
        std::lock_guard<std::mutex> lock(reloadMutex_);
        from = metricsFrom_;
    }
    return std::any_of(from->begin(), from->end(), [&](const Network& n) { return n.contains(address); });
}

std::shared_ptr<const Site> HttpServer::pages()
{
    std::lock_guard<std::mutex> lock(reloadMutex_);
    return site_;
}

void HttpServer::reload(std::shared_ptr<const Site> site, std::vector<Network> metricsFrom)
{
    auto from = std::make_shared<const std::vector<Network>>(std::move(metricsFrom));
    std::lock_guard<std::mutex> lock(reloadMutex_);
    site_ = std::move(site);
    metricsFrom_ = std::move(from);
}

// The connections open, the submissions refused for their address's rate
// and the clients the server's limits refused or cut.
std::string HttpServer::serverMetrics()
{
    long long rateLimited = 0;
    {
        std::lock_guard<std::mutex> lock(countMutex);
        for (const auto& [key, count] : requestCounts)
            if (key.first == "/api/replays" && key.second == 429)
                rateLimited += count;
    }
    std::size_t open = 0;
    {
        std::lock_guard<std::mutex> lock(watchMutex);
        open = watched.size();
    }
    std::string out = metricHead("tallybot_connections_open", "gauge", "Connections open now.") +
                      "tallybot_connections_open " + std::to_string(open) + "\n" +
                      metricHead("tallybot_rate_limited_total", "counter",
                                 "Submissions refused (429) for their address's rate.") +
                      "tallybot_rate_limited_total " + std::to_string(rateLimited) + "\n" +
                      metricHead("tallybot_refused_clients_total", "counter",
                                 "Clients refused or cut by the server's limits, by why.");
    const std::pair<const char*, long long> refused[] = {
        {"connections", refusedConnections.load()},
        {"slow_headers", refusedSlowHeaders.load()},
        {"slow_body", refusedSlowBody.load()},
        {"memory", refusedMemory.load()},
        {"metrics", refusedMetrics.load()},
    };
    for (const auto& [why, n] : refused)
        out += "tallybot_refused_clients_total{why=\"" + std::string(why) + "\"} " + std::to_string(n) + "\n";
    return out;
}

namespace {

// Whether another address of the list is IPv4 on this port: then "::" stays
// IPv6 alone, so that both can be bound.
bool v4OnPort(const std::vector<ListenAddress>& all, int port)
{
    in_addr unused{};
    return std::any_of(all.begin(), all.end(), [&](const ListenAddress& a) {
        return a.port == port && inet_pton(AF_INET, a.host.c_str(), &unused) == 1;
    });
}

} // namespace

int HttpServer::listenForProxies(MHD_Daemon* daemon, const sockaddr_storage& address, bool dualStack,
                                 const ListenAddress& where)
{
    // The limit per address (admitConnection) counts the client named.
    const auto handOff = [daemon](int fd, const SocketAddress& client) {
        MHD_add_connection(daemon, fd, client.get(), client.length);
    };
    const unsigned seconds = settings.headerSeconds > 0 ? settings.headerSeconds : settings.idleSeconds;
    try {
        proxies_.push_back(std::make_unique<ProxyListener>(socketAddress(reinterpret_cast<const sockaddr*>(&address)),
                                                           dualStack, settings.trustedProxies,
                                                           std::chrono::seconds(seconds), handOff));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot listen on " + where.host + " port " + std::to_string(where.port) + ": " +
                                 e.what());
    }
    return proxies_.back()->port();
}

HttpServer::HttpServer(ScoreService& s, const Site& pages, RateLimit& rateLimit, const HttpSettings& httpSettings,
                       ServerLog* serverLog)
    : service(s), limit(rateLimit), settings(httpSettings), log(serverLog),
      allowance(httpSettings.verifySecondsPerMinute, httpSettings.verifyHoldSeconds),
      perAddress(httpSettings.connectionsPerAddress), site_(&pages, [](const Site*) {}),
      metricsFrom_(std::make_shared<const std::vector<Network>>(settings.metricsFrom))
{
    try {
        for (const ListenAddress& where : settings.listen) {
            sockaddr_storage address{};
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            // ITC: drain() can stop the listening while the connections go on.
            // ERROR_LOG: libmicrohttpd's messages to libraryMessage.
            unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME |
                             MHD_USE_ITC | MHD_USE_ERROR_LOG;
            bool dualStack = false;
            if (inet_pton(AF_INET, where.host.c_str(), &v4->sin_addr) == 1) {
                v4->sin_family = AF_INET;
                v4->sin_port = htons(static_cast<std::uint16_t>(where.port));
            } else if (inet_pton(AF_INET6, where.host.c_str(), &v6->sin6_addr) == 1) {
                v6->sin6_family = AF_INET6;
                v6->sin6_port = htons(static_cast<std::uint16_t>(where.port));
                const bool any = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
                dualStack = any && !v4OnPort(settings.listen, where.port);
                flags |= dualStack ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
            } else {
                throw std::runtime_error("--listen needs a numeric address, such as 127.0.0.1 or ::1, not '" +
                                         where.host + "'");
            }
            // An address of PROXY preambles is listened on by a listener of
            // its own, which hands each connection over once it is read.
            if (where.proxyProtocol)
                flags |= MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
            MHD_Daemon* daemon = MHD_start_daemon(
                flags, static_cast<std::uint16_t>(where.port), &admitConnection, this, &handle, this,
                MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(settings.threads > 0 ? settings.threads : 1),
                MHD_OPTION_CONNECTION_LIMIT, settings.connections,
                MHD_OPTION_CONNECTION_TIMEOUT, settings.idleSeconds,
                MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(64 * 1024),
                MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
                MHD_OPTION_NOTIFY_COMPLETED, &completed, this,
                MHD_OPTION_NOTIFY_CONNECTION, &connectionChanged, this,
                MHD_OPTION_EXTERNAL_LOGGER, &libraryMessage, this,
                MHD_OPTION_END);
            if (!daemon)
                throw std::runtime_error("cannot listen on " + where.host + " port " + std::to_string(where.port) +
                                         " (in use, or not an address of this machine)");
            daemons_.push_back(daemon);
            if (where.proxyProtocol) {
                ports_.push_back(listenForProxies(daemon, address, dualStack, where));
                continue;
            }
            const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
            ports_.push_back(info ? info->port : where.port);
        }
    } catch (...) {
        proxies_.clear();
        for (MHD_Daemon* d : daemons_)
            MHD_stop_daemon(d);
        throw;
    }
    watcher_ = std::thread([this] { watchDeadlines(); });
}

void HttpServer::requestBegan()
{
    std::lock_guard<std::mutex> lock(drainMutex_);
    ++inFlight_;
}

void HttpServer::requestEnded()
{
    {
        std::lock_guard<std::mutex> lock(drainMutex_);
        --inFlight_;
        if (draining_)
            ++finishedInDrain_;
    }
    drainChanged_.notify_all();
}

void HttpServer::beginDrain()
{
    {
        std::lock_guard<std::mutex> lock(drainMutex_);
        draining_ = true;
    }
    // The listening sockets stay open until the daemons stop (their threads
    // may still hold them a moment): a client that connects now waits in
    // the backlog and is refused when the server ends.
    for (MHD_Daemon* d : daemons_)
        quiesced_.push_back(MHD_quiesce_daemon(d));
}

HttpServer::Drained HttpServer::drained(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(drainMutex_);
    drainChanged_.wait_for(lock, bound, [this] { return inFlight_ == 0; });
    return {finishedInDrain_, inFlight_};
}

HttpServer::~HttpServer()
{
    // The requests waiting for the table are answered while the connections are there.
    service.finishStore();
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    watcher_.join();
    proxies_.clear();
    for (MHD_Daemon* d : daemons_)
        MHD_stop_daemon(d);
    for (const int fd : quiesced_)
        if (fd >= 0)
            ::close(fd);
}

} // namespace tallybot::server
