// The score server's HTTP as clients and slow clients meet it: the real
// tallybot-server on loopback ports, requests of the tests' own making.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <ifaddrs.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace std::chrono_literals;

struct Server {
    ScratchDir dir{"server-http"};
    ServerProcess process;
    explicit Server(std::vector<std::string> args = {}) : process(withDb(args, dir)) {}
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        std::filesystem::create_directories(dir / "site");
        std::ofstream(dir / "site/index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
        std::ofstream(dir / "site/page.js") << "// page\n";
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", dir / "site", "--rate", "0"});
        return args;
    }
    int port() const { return process.port(); }
};

Reply request(int port, const std::string& method, const std::string& path, const std::string& headers = "")
{
    return talk(port, method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

// A connection of either family to a loopback address; -1 when it cannot be made.
int connectTo(int family, int port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage a{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        v6->sin6_addr = in6addr_loopback;
        size = sizeof *v6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What comes on the connection until it ends or is silent for 5 s; the
// connection is closed then.
std::string readAndClose(int fd)
{
    std::string in;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return in;
}

// The status of a GET of the table over a connection of that family (0: none).
int tableStatus(int family, int port)
{
    const int fd = connectTo(family, port);
    if (fd < 0)
        return 0;
    const std::string get = "GET /api/scores HTTP/1.0\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    const std::string in = readAndClose(fd);
    return parseReply(in).status;
}

// A free TCP port of the IPv6 wildcard, for the server to take next.
int freeV6Port()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    socklen_t size = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(a.sin6_port);
}

bool dualStackSystem()
{
    std::ifstream only("/proc/sys/net/ipv6/bindv6only");
    int v = 1;
    return only >> v && v == 0 && freeV6Port() > 0;
}

TEST(ServerHttp, EveryGetPathAnswersHeadAndARefusedMethodSaysWhatIsAllowed)
{
    Server server;
    struct Case {
        std::string method, path;
        int status;
        std::string allow; // empty: none expected
    };
    const Case cases[] = {
        {"HEAD", "/api/scores", 200, ""},
        {"HEAD", "/api/scores?period=week&limit=5", 200, ""},
        {"HEAD", "/", 200, ""},
        {"HEAD", "/page.js", 200, ""},
        {"HEAD", "/api/replays/" + std::string(64, 'a'), 404, ""},
        {"HEAD", "/api/scores?period=year", 400, ""},
        {"GET", "/api/replays", 405, "POST"},
        {"HEAD", "/api/replays", 405, "POST"},
        {"PUT", "/api/replays", 405, "POST"},
        {"DELETE", "/api/scores", 405, "GET, HEAD"},
        {"POST", "/api/replays/" + std::string(64, 'a'), 405, "GET, HEAD"},
        {"POST", "/index.html", 405, "GET, HEAD"},
        {"PUT", "/page.js", 405, "GET, HEAD"},
    };
    for (const Case& c : cases) {
        const std::string what = c.method + " " + c.path;
        const Reply r = request(server.port(), c.method, c.path, c.method == "GET" || c.method == "HEAD"
                                                                     ? ""
                                                                     : "Content-Length: 0\r\n");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
        if (c.method == "HEAD") {
            EXPECT_EQ(r.body, "") << what;
            EXPECT_NE(r.headers.count("content-length"), 0u) << what;
        } else {
            EXPECT_EQ(r.headers.at("content-type"), "application/json") << what;
            EXPECT_EQ(r.body.rfind("{\"error\":\"method\"", 0), 0u) << what << ": " << r.body;
        }
        if (!c.allow.empty()) {
            ASSERT_EQ(r.headers.count("allow"), 1u) << what;
            EXPECT_EQ(r.headers.at("allow"), c.allow) << what;
        }
    }
    // HEAD says what GET would: the same type and length.
    for (const char* path : {"/", "/api/scores"}) {
        const Reply head = request(server.port(), "HEAD", path), get = request(server.port(), "GET", path);
        EXPECT_EQ(head.headers.at("content-type"), get.headers.at("content-type")) << path;
        EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size())) << path;
    }
}

TEST(ServerHttp, IfNoneMatchTakesAListOfTagsForTheTableAndThePage)
{
    Server server;
    for (const char* path : {"/api/scores?period=day", "/", "/page.js"}) {
        const Reply first = request(server.port(), "GET", path);
        ASSERT_EQ(first.status, 200) << path;
        ASSERT_EQ(first.headers.count("etag"), 1u) << path;
        const std::string tag = first.headers.at("etag");
        struct Case {
            std::string ifNoneMatch;
            int status;
        };
        const Case cases[] = {
            {tag, 304},
            {"\"other\", " + tag, 304},
            {"\"a\",\"b\" , W/" + tag + ", \"c\"", 304},
            {"*", 304},
            {"\"other\", \"more\"", 200},
            {"\"" + tag + "\"", 200},
            {tag.substr(0, tag.size() - 2) + "\"", 200},
        };
        for (const Case& c : cases) {
            const Reply r = request(server.port(), "GET", path, "If-None-Match: " + c.ifNoneMatch + "\r\n");
            EXPECT_EQ(r.status, c.status) << path << " with " << c.ifNoneMatch;
            if (c.status == 304)
                EXPECT_EQ(r.body, "") << path;
            else
                EXPECT_EQ(r.body, first.body) << path;
        }
    }
}

// A return visit: the site's files carry their change's date, and a client
// that has a copy of that date or later is answered 304; where it sends a
// tag as well, the tag alone decides.
TEST(ServerHttp, IfModifiedSinceIsAnswered304ForAFileUnchangedAndTheTagComesFirst)
{
    ScratchDir dir("server-http-dates");
    std::filesystem::create_directories(dir / "site");
    std::ofstream(dir / "site/index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
    std::ofstream(dir / "site/page.js") << "// page\n";
    const std::time_t changed = 1798000000; // Wed, 23 Dec 2026 04:26:40 GMT
    for (const char* name : {"index.html", "page.js"}) {
        const timespec times[2] = {{changed, 0}, {changed, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / (std::string("site/") + name)).c_str(), times, 0), 0);
    }
    ServerProcess server({"--db", dir / "table.sqlite", "--site", dir / "site", "--rate", "0"});
    for (const char* path : {"/", "/page.js"}) {
        const Reply first = request(server.port(), "GET", path);
        ASSERT_EQ(first.status, 200) << path;
        ASSERT_EQ(first.headers.count("last-modified"), 1u) << path;
        EXPECT_EQ(first.headers.at("last-modified"), "Wed, 23 Dec 2026 04:26:40 GMT") << path;
        const std::string tag = first.headers.at("etag");
        struct Case {
            std::string headers;
            int status;
        };
        const Case cases[] = {
            {"If-Modified-Since: Wed, 23 Dec 2026 04:26:40 GMT\r\n", 304},
            {"If-Modified-Since: Thu, 24 Dec 2026 00:00:00 GMT\r\n", 304},
            {"If-Modified-Since: Wednesday, 23-Dec-26 04:26:40 GMT\r\n", 304},
            {"If-Modified-Since: Wed Dec 23 04:26:40 2026\r\n", 304},
            {"If-Modified-Since: Wed, 23 Dec 2026 04:26:39 GMT\r\n", 200},
            {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n", 200},
            {"If-Modified-Since: the day it was made\r\n", 200},
            // Both: a tag that names another copy wins over a date that would do,
            {"If-None-Match: \"other\"\r\nIf-Modified-Since: Thu, 24 Dec 2026 00:00:00 GMT\r\n", 200},
            // and this copy's tag over a date before the change.
            {"If-None-Match: " + tag + "\r\nIf-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n", 304},
        };
        for (const Case& c : cases) {
            const Reply r = request(server.port(), "GET", path, c.headers);
            EXPECT_EQ(r.status, c.status) << path << " with " << c.headers;
            if (c.status == 304) {
                EXPECT_EQ(r.body, "") << path;
                EXPECT_EQ(r.headers.count("etag"), 1u) << path;
                EXPECT_EQ(r.headers.count("last-modified"), 1u) << path;
            } else {
                EXPECT_EQ(r.body, first.body) << path;
            }
        }
        // HEAD is a read as GET is.
        EXPECT_EQ(request(server.port(), "HEAD", path, "If-Modified-Since: Thu, 24 Dec 2026 00:00:00 GMT\r\n").status,
                  304)
            << path;
    }
    // The table is no file of the site: a date leaves its answer whole.
    const Reply scores = request(server.port(), "GET", "/api/scores", "If-Modified-Since: Thu, 24 Dec 2026 00:00:00 GMT\r\n");
    EXPECT_EQ(scores.status, 200);
}

TEST(ServerHttp, ThePageHasAPolicyThatAllowsItsOwnScriptsWasmAndApiAlone)
{
    Server server;
    const Reply index = request(server.port(), "GET", "/");
    ASSERT_EQ(index.headers.count("content-security-policy"), 1u);
    const std::string policy = index.headers.at("content-security-policy");
    for (const char* part : {"default-src 'none'", "script-src 'self' 'wasm-unsafe-eval';", "connect-src 'self'",
                             "style-src 'self';", "frame-ancestors 'none'"})
        EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
    for (const char* never : {"unsafe-inline", "'unsafe-eval'", "*", "data:", "blob:", "http"})
        EXPECT_EQ(policy.find(never), std::string::npos) << never << " in " << policy;
}

// A client that keeps a connection alive with a byte now and then is
// closed at the headers' deadline, one that sends its body too slowly at
// the least rate, and the connections one address may hold are a setting;
// others are answered meanwhile.
TEST(ServerHttp, SlowHeadersSlowBodiesAndManyConnectionsAreCutAtTheirLimits)
{
    Server server({"--header-seconds", "1", "--idle-seconds", "30", "--min-body-rate", "2000",
                   "--connections-per-address", "6"});
    struct Case {
        const char* what;
        std::string start;   // sent at once
        std::string trickle; // then one of these every 100 ms
    };
    const Case cases[] = {
        {"headers a byte at a time", "GET /api/scores HTTP/1.1\r\nHost: x\r\n", "X"},
        {"a body at 100 bytes a second", "POST /api/replays HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
         std::string(10, 'x')},
    };
    std::vector<std::thread> clients;
    std::vector<double> closedAfter(std::size(cases), -1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        clients.emplace_back([&, i] {
            const int fd = connectTo(AF_INET, server.port());
            if (fd < 0)
                return;
            const auto start = std::chrono::steady_clock::now();
            ::send(fd, cases[i].start.data(), cases[i].start.size(), MSG_NOSIGNAL);
            while (std::chrono::steady_clock::now() - start < 15s) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char c[256];
                    if (::recv(fd, c, sizeof c, 0) <= 0)
                        break;
                }
                if (::send(fd, cases[i].trickle.data(), cases[i].trickle.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
            closedAfter[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ::close(fd);
        });
    // Meanwhile the table is read as ever.
    EXPECT_EQ(get(server.port(), "/api/scores").status, 200);
    for (std::thread& t : clients)
        t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_GE(closedAfter[i], 0.9) << cases[i].what;
        EXPECT_LT(closedAfter[i], 10) << cases[i].what << ": still open while it trickled";
    }
    // Six connections from one address are held; a seventh is closed unanswered.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<Connection>(server.port()));
        held.back()->send("GET /api/sc");
    }
    // Taken by the server once it has accepted them all, which a loaded
    // machine may leave for a while after they are connected.
    int refused = -1;
    for (const auto end = std::chrono::steady_clock::now() + 10s; refused != 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(100ms);
        refused = get(server.port(), "/api/scores").status;
    }
    EXPECT_EQ(refused, 0) << "a seventh connection was answered while six were held";
    held.clear();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(get(server.port(), "/api/scores").status, 200);
}

TEST(ServerHttp, ListensOnEveryAddressGivenAndTheIpv6WildcardTakesIpv4Too)
{
    if (!dualStackSystem())
        GTEST_SKIP() << "this system keeps IPv6 sockets to IPv6 alone";
    const int port = freeV6Port();
    Server server({"--listen", "[::]:" + std::to_string(port)});
    EXPECT_EQ(tableStatus(AF_INET, server.port()), 200) << "the first --listen";
    EXPECT_EQ(tableStatus(AF_INET6, port), 200) << "[::] over IPv6";
    EXPECT_EQ(tableStatus(AF_INET, port), 200) << "[::] over IPv4";
}

} // namespace

TEST(ServerHttp, HealthAndReadinessAnswerGetAndHeadAndNoFileOfTheSiteHidesThem)
{
    // Files of those names in the site are not what is served there.
    ScratchDir dir("server-health");
    std::filesystem::create_directories(dir / "site");
    std::ofstream(dir / "site/healthz") << "a file\n";
    std::ofstream(dir / "site/readyz") << "a file\n";
    ServerProcess server({"--db", dir / "table.sqlite", "--site", dir / "site"});
    struct Case {
        std::string method, path;
        int status;
        std::string body; // of a GET; empty for HEAD
    };
    const Case cases[] = {
        {"GET", "/healthz", 200, "{\"alive\":true}"},
        {"HEAD", "/healthz", 200, ""},
        {"GET", "/readyz", 200, "{\"ready\":true}"},
        {"HEAD", "/readyz", 200, ""},
        {"POST", "/healthz", 405, ""},
        {"POST", "/readyz", 405, ""},
    };
    for (const Case& c : cases) {
        const std::string what = c.method + " " + c.path;
        const Reply r = request(server.port(), c.method, c.path, c.method == "POST" ? "Content-Length: 0\r\n" : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
        if (c.status == 405) {
            EXPECT_EQ(r.headers.at("allow"), "GET, HEAD") << what;
            continue;
        }
        EXPECT_EQ(r.body, c.body) << what;
        EXPECT_EQ(r.headers.at("content-type"), "application/json") << what;
        EXPECT_EQ(r.headers.at("cache-control"), "no-store") << what;
    }
}

TEST(ServerHttp, ADatabaseAtItsSizeLimitIsNotReadyWhileTheProcessStaysHealthy)
{
    Server server({"--db-max-size", "204800"});
    EXPECT_EQ(get(server.port(), "/readyz").status, 200);
    int refused = 0;
    for (int i = 0; i < 2000 && refused == 0; ++i) {
        const Reply r = post(server.port(), gameOfSeed(i));
        if (r.status == 503)
            ++refused;
        else
            ASSERT_EQ(r.status, 201) << r.body;
    }
    ASSERT_EQ(refused, 1) << "the database never filled";
    const Reply ready = get(server.port(), "/readyz");
    EXPECT_EQ(ready.status, 503) << ready.body;
    EXPECT_TRUE(ready.headers.count("retry-after"));
    EXPECT_NE(ready.body.find("\"error\":\"not ready\""), std::string::npos) << ready.body;
    EXPECT_EQ(get(server.port(), "/healthz").status, 200);
    // Reads go on: the probe wrote nothing.
    EXPECT_EQ(get(server.port(), "/api/scores?limit=1").status, 200);
    EXPECT_EQ(get(server.port(), "/readyz").status, 503);
}

// The text of GET /metrics once it holds every line of want (the counts of
// requests come in as each ends), else as it is after three seconds.
std::string metricsHolding(int port, const std::vector<std::string>& want)
{
    std::string text;
    for (int tries = 0; tries < 60; ++tries) {
        text = get(port, "/metrics").body;
        if (std::all_of(want.begin(), want.end(), [&](const std::string& w) { return text.find(w + "\n") != std::string::npos; }))
            break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

TEST(ServerHttp, MetricsCountRequestsByRouteAndStatusWithTheQueueAndTheEntries)
{
    Server server;
    EXPECT_EQ(post(server.port(), gameOfSeed(7)).status, 201);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(get(server.port(), "/api/scores?limit=3").status, 200);
    EXPECT_EQ(get(server.port(), "/api/replays/" + std::string(64, 'b')).status, 404);
    EXPECT_EQ(get(server.port(), "/api/replays/" + std::string(64, 'c')).status, 404);
    EXPECT_EQ(get(server.port(), "/no/such/page").status, 404);
    const std::vector<std::string> want = {
        "tallybot_http_requests_total{path=\"/api/replays\",status=\"201\"} 1",
        "tallybot_http_requests_total{path=\"/api/scores\",status=\"200\"} 2",
        "tallybot_http_requests_total{path=\"/api/replays/HASH\",status=\"404\"} 2",
        "tallybot_http_requests_total{path=\"page\",status=\"404\"} 1",
        "tallybot_queue_waiting 0",
        "tallybot_queue_verifying 0",
        "tallybot_entries 1",
    };
    const std::string text = metricsHolding(server.port(), want);
    for (const std::string& w : want)
        EXPECT_NE(text.find(w + "\n"), std::string::npos) << w << " in\n" << text;
    EXPECT_NE(text.find("# TYPE tallybot_http_requests_total counter\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE tallybot_entries gauge\n"), std::string::npos) << text;
    const Reply r = get(server.port(), "/metrics");
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(request(server.port(), "POST", "/metrics", "Content-Length: 0\r\n").status, 405);
}

// An IPv4 address of this machine other than loopback, or empty.
std::string otherOwnAddress()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return {};
    std::string found;
    for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    ::freeifaddrs(all);
    return found;
}

TEST(ServerHttp, MetricsAreRefusedToAClientOffLoopback)
{
    const std::string own = otherOwnAddress();
    if (own.empty())
        GTEST_SKIP() << "this machine has no IPv4 address but loopback";
    // A free port of that address, for the server to take.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, own.c_str(), &a.sin_addr);
    socklen_t size = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size), 0);
    ::close(probe);
    const int port = ntohs(a.sin_port);
    Server server({"--listen", own + ":" + std::to_string(port)});
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string get = "GET /metrics HTTP/1.0\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    const std::string in = readAndClose(fd);
    const Reply off = parseReply(in);
    EXPECT_EQ(off.status, 403) << in;
    EXPECT_EQ(off.body.find("tallybot_"), std::string::npos) << off.body;
    // The same server answers them on loopback.
    EXPECT_EQ(request(server.port(), "GET", "/metrics").status, 200);
}
