// --submit as the score server's far end sees it: which addresses it takes,
// what it sends, what it makes of an answer, and that a server trickling its
// answer cannot hold it past one deadline for the whole exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/HttpPost.h"
#include "support/HeadlessRun.h"
#include "support/Loopback.h"
#include "support/SubmitRun.h"

namespace tallybot::testing {
namespace {

// A server on a port of 127.0.0.1 of its own, on a thread: it takes each
// connection in turn, reads the request (its head and as much body as the
// head says), keeps it, and answers it with what reply does.
class TinyServer {
public:
    using Reply = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit TinyServer(Reply reply) : reply_(std::move(reply)) {}

    int port() const { return acceptor_.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(int fd, const std::atomic<bool>& stopping)
    {
        std::string in = readRequest(fd);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(in));
        }
        reply_(fd, stopping);
    }

    std::string readRequest(int fd)
    {
        std::string in;
        char buffer[4096];
        for (;;) {
            const std::size_t headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::size_t length = in.find("Content-Length: ");
                const std::size_t want =
                    length == std::string::npos ? 0 : std::stoul(in.substr(length + 16));
                if (in.size() >= headEnd + 4 + want)
                    return in;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return in;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return in;
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Reply reply_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Last: its thread starts once the rest is there, and ends first.
    LoopbackAcceptor acceptor_{[this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); }};
};

TinyServer::Reply answering(const std::string& answer)
{
    return [answer](int fd, const std::atomic<bool>&) { ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL); };
}

TEST(Submit, TakesTheAddressesOfAScoreServer)
{
    struct Case {
        std::string url;
        std::string why;                     // why it is refused, or empty and
        std::string host, port, path, query; // the parts
        bool https = false;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18110/", "", "127.0.0.1", "18110", "/", ""},
        {"https://scores.example/", "", "scores.example", "443", "/", "", true},
        {"HTTPS://h:8443/t?x", "", "h", "8443", "/t", "?x", true},
        {"https://[::1]", "", "::1", "443", "/", "", true},
        {"https://user:pass@host/", "user name or password", "", "", "", ""},
        {"http://scores.example/table", "", "scores.example", "80", "/table", ""},
        {"HTTP://Scores.Example/", "", "Scores.Example", "80", "/", ""},
        {"Http://h:8080", "", "h", "8080", "/", ""},
        {"http://127.0.0.1:18110?x", "", "127.0.0.1", "18110", "/", "?x"},
        {"http://127.0.0.1:18110#top", "", "127.0.0.1", "18110", "/", ""},
        {"http://h/a?b=1#c", "", "h", "80", "/a", "?b=1"},
        {"http://h?a/b", "", "h", "80", "/", "?a/b"},
        {"http://[::1]:8080/x", "", "::1", "8080", "/x", ""},
        {"http://user:pass@host/", "user name or password", "", "", "", ""},
        {"http://user@host:80/", "user name or password", "", "", "", ""},
        {"http://@host/", "user name or password", "", "", "", ""},
        {"http://h/p?q@r", "", "h", "80", "/p", "?q@r"},
        {"http:///x", "has no host", "", "", "", ""},
        {"http://:80/", "has no host", "", "", "", ""},
        {"http://?x", "has no host", "", "", "", ""},
        {"ftp://h/", "begins with http:// or https://", "", "", "", ""},
        {"httpss://h/", "begins with http:// or https://", "", "", "", ""},
        {"htt", "begins with http:// or https://", "", "", "", ""},
        {"http://h:65536/", "the port is a number up to 65535", "", "", "", ""},
        {"http://h:8x/", "the port is a number up to 65535", "", "", "", ""},
        {"http://[::1/", "ends with ]", "", "", "", ""},
        {"http://h/a b", "a space or a control character", "", "", "", ""},
        {"http://h/?a\x1b", "a space or a control character", "", "", "", ""},
    };
    for (const Case& c : cases) {
        HttpUrl url;
        std::string why;
        const bool taken = parseHttpUrl(c.url, url, why);
        if (c.why.empty()) {
            EXPECT_TRUE(taken) << c.url << ": " << why;
            EXPECT_EQ(url.host, c.host) << c.url;
            EXPECT_EQ(url.port, c.port) << c.url;
            EXPECT_EQ(url.path, c.path) << c.url;
            EXPECT_EQ(url.query, c.query) << c.url;
            EXPECT_EQ(url.https, c.https) << c.url;
        } else {
            EXPECT_FALSE(taken) << c.url;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.url << ": " << why;
        }
    }
}

TEST(Submit, OneDeadlineHoldsForTheWholeExchange)
{
    // A byte of the answer every 50 ms: no single wait is long, the whole
    // answer never ends.
    TinyServer server([](int fd, const std::atomic<bool>& stopping) {
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n";
        // (At most some 15 s of it, so that a client that waits it out ends
        // too, with the wrong answer.)
        for (std::size_t i = 0; !stopping && i < 300; ++i) {
            if (::send(fd, &answer[i % answer.size()], 1, MSG_NOSIGNAL) != 1)
                return; // the client gave up
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    HttpUrl url;
    std::string why;
    ASSERT_TRUE(parseHttpUrl(server.url(), url, why)) << why;
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = httpPost(url, "text/plain", "replay\n", std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "the server did not answer in 0.3 s");
    // Far more than the deadline, far less than a trickle that never ends.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Submit, AServerThatStallsIsGivenUpBeforeTheDeadline)
{
    // The request taken, then nothing for far longer than the stall time.
    TinyServer server([](int, const std::atomic<bool>& stopping) {
        for (int i = 0; !stopping && i < 750; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    HttpUrl url;
    std::string why;
    ASSERT_TRUE(parseHttpUrl(server.url(), url, why)) << why;
    PostSettings settings;
    settings.deadline = std::chrono::seconds(30);
    settings.stall = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = httpPost(url, "text/plain", "replay\n", settings);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "the server sent nothing for 1 s");
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(12)) << "well before the deadline, and before the server lets go";
}

TEST(Submit, ReadsAHeaderInAnyCaseWithoutItsSpaces)
{
    HttpAnswer answer;
    answer.head = "HTTP/1.0 503 Busy\r\nX-Retry-After-Not: 9\r\nretry-after:  30 \r\nLocation:\r\n";
    EXPECT_EQ(answer.header("Retry-After"), "30");
    EXPECT_EQ(answer.header("Location"), "");
    EXPECT_EQ(answer.header("Content-Type"), "");
}

// The game's --submit of a small file to url.
SubmitRun submit(const std::string& url, const std::string& options = "", const std::string& environment = "")
{
    return submitReplayFile(url, "tallybot-replay 2\n", options, environment);
}

TEST(Submit, AnAnswerIsAScoreServersOrTheSubmissionFails)
{
    struct Case {
        std::string what, options, answer;
        int status;
        std::string out, err;
    };
    const std::string ok = "HTTP/1.0 201 Created\r\nContent-Type: application/json\r\n\r\n";
    const std::string again = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const std::string entry = R"({"place":1,"name":"ADA","score":30,"level":1,"date":"2026-01-02T03:04:05Z",)"
                              R"("hash":"ab","game":1})";
    const std::string entered = R"({"hash":"ab","new":true,"entries":[)" + entry + "]}";
    const Case cases[] = {
        {"entered", "", ok + entered, 0, "Entered: game 1, 30 points, place 1 (all time)\n", ""},
        {"entered, the table's size said", "", ok + R"({"hash":"ab","new":true,"total":57,"entries":[)" + entry + "]}",
         0, "Entered: game 1, 30 points, place 1 of 57 (all time)\n", ""},
        {"entered before, the size said after the entries", "",
         again + R"({"new":false,"entries":[{"game":2,"score":5,"place":9}],"total":12})", 0,
         "Already on the table: game 2, 5 points, place 9 of 12 (all time)\n", ""},
        {"two games, the size said once for both", "",
         ok + R"({"new":true,"total":1000,"entries":[{"game":1,"score":1,"place":999},{"game":2,"score":80,"place":3}]})",
         0,
         "Entered: game 1, 1 point, place 999 of 1000 (all time)\n"
         "Entered: game 2, 80 points, place 3 of 1000 (all time)\n",
         ""},
        {"a size that is no number", "", ok + R"({"new":true,"total":"many","entries":[)" + entry + "]}", 0,
         "Entered: game 1, 30 points, place 1 (all time)\n", ""},
        {"a size in a game's entry, not the answer's", "",
         ok + R"({"new":true,"entries":[{"game":1,"score":30,"place":1,"total":57}]})", 0,
         "Entered: game 1, 30 points, place 1 (all time)\n", ""},
        {"a size in the answer, as JSON", "--json", ok + R"({"new":true,"total":57,"entries":[]})", 0,
         R"({"new":true,"total":57,"entries":[]})" "\n", ""},
        {"entered, as JSON", "--json", ok + entered, 0, entered + "\n", ""},
        {"entered before", "", again + R"({"hash":"ab","new":false,"entries":[)" + entry + "]}", 0,
         "Already on the table: game 1, 30 points, place 1 (all time)\n", ""},
        {"two games, one of 1 point with a score of every digit", "",
         ok + R"({"new":true,"entries":[{"game":1,"score":1,"place":12},)"
              R"({"game":2,"score":123456789012345678901234567890,"place":1}]})",
         0,
         "Entered: game 1, 1 point, place 12 (all time)\n"
         "Entered: game 2, 123456789012345678901234567890 points, place 1 (all time)\n",
         ""},
        {"members in another order, escaped names", "", ok + R"({"entries":[{"\u0073core":40,"place":3,"game":2}],"new":true})",
         0, "Entered: game 2, 40 points, place 3 (all time)\n", ""},
        {"JSON not in the server's form", "", again + "{\"new\":false,\"n\":[1.5e3,-0,null]}", 1, "",
         "tallybot: --submit: the answer (HTTP 200) is not a score server's: '{\"new\":false,\"n\":[1.5e3,-0,null]}'\n"},
        {"that JSON as it is", "--json", "HTTP/1.0 200 OK\r\n\r\n {\"new\":false,\"n\":[1.5e3,-0,null]}\n", 0,
         " {\"new\":false,\"n\":[1.5e3,-0,null]}\\x0a\n", ""},
        {"no entries", "", ok + R"({"hash":"ab","new":true,"entries":[]})", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: '{\"hash\":\"ab\",\"new\":true,\"entries\":[]}'\n"},
        {"a score as text", "", ok + R"({"new":true,"entries":[{"game":1,"score":"30","place":1}]})", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: "
         "'{\"new\":true,\"entries\":[{\"game\":1,\"score\":\"30\",\"place\":1}]}'\n"},
        {"an empty body", "", "HTTP/1.0 200 OK\r\n\r\n", 1, "",
         "tallybot: --submit: the answer (HTTP 200) is not a score server's: nothing\n"},
        {"a page", "--json", ok + "<html>\x1b[2J</html>", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: '<html>\\x1b[2J</html>'\n"},
        {"an object cut short", "", ok + R"({"hash":"ab")", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: '{\"hash\":\"ab\"'\n"},
        {"more after the object", "--json", ok + "{} {}", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: '{} {}'\n"},
        {"an array", "--json", ok + "[1]", 1, "",
         "tallybot: --submit: the answer (HTTP 201) is not a score server's: '[1]'\n"},
        {"a bidirectional override in the answer", "--json", ok + "{\"name\":\"\xe2\x80\xae" "evil\"}", 0,
         "{\"name\":\"\\xe2\\x80\\xaeevil\"}\n", ""},
        {"a refusal", "", "HTTP/1.0 422 Unprocessable\r\n\r\n{\"error\":\"parted\"}", 1, "",
         "tallybot: the server did not enter the replay (HTTP 422): {\"error\":\"parted\"}\n"},
        {"busy, again in seconds", "", "HTTP/1.0 503 Busy\r\nRetry-After: 30\r\n\r\n{\"error\":\"busy\"}", 1, "",
         "tallybot: the server did not enter the replay (HTTP 503): {\"error\":\"busy\"}\n"
         "tallybot: the server asks to be sent it again in 30 seconds\n"},
        {"too many, again after a date", "",
         "HTTP/1.0 429 Too Many\r\nretry-after: Fri, 01 Jan 2027 10:00:00 GMT\r\n\r\n{}", 1, "",
         "tallybot: the server did not enter the replay (HTTP 429): {}\n"
         "tallybot: the server asks to be sent it again after Fri, 01 Jan 2027 10:00:00 GMT\n"},
        {"busy, no time said", "", "HTTP/1.0 503 Busy\r\n\r\n", 1, "",
         "tallybot: the server did not enter the replay (HTTP 503): \n"},
        {"a redirect, not followed", "", "HTTP/1.0 301 Moved\r\nLocation: https://elsewhere.example/\r\n\r\n", 1, "",
         "tallybot: the server did not enter the replay (HTTP 301): \n"
         "tallybot: --submit follows no redirect: the server sends it on to https://elsewhere.example/; "
         "submit to that address instead\n"},
        {"not HTTP", "", "hello\r\n\r\n", 1, "", "tallybot: --submit: the server's answer is not HTTP\n"},
        {"nothing at all", "", "", 1, "", "tallybot: --submit: the server closed the connection without an answer\n"},
        {"too long an answer", "--json", ok + "[" + std::string(1u << 20, ' ') + "]", 1, "",
         "tallybot: --submit: the server's answer is too long\n"},
    };
    for (const Case& c : cases) {
        TinyServer server(answering(c.answer));
        const SubmitRun run = submit(server.url(), c.options);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.what;
        // The line while it waits, then what became of it.
        EXPECT_EQ(run.err, "Sending the replay to 127.0.0.1...\n" + c.err) << c.what;
        // Only one request: a redirect is not followed.
        EXPECT_EQ(server.requests().size(), 1u) << c.what;
    }
}

TEST(Submit, JsonGoesWithSubmitAlone)
{
    ScratchDir dir;
    const std::string cmd = "'" TALLYBOT_BINARY "' --json --verify x.rep >/dev/null 2>'" + (dir / "err") + "'";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    EXPECT_NE(readWhole(dir / "err").find("--json goes with --submit"), std::string::npos) << readWhole(dir / "err");
}

TEST(Submit, SendsTheQueryAndNeverAUserNameOrPassword)
{
    TinyServer server(answering("HTTP/1.0 200 OK\r\n\r\n{}"));
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const SubmitRun query = submit("http://" + at + "?x=1#part", "--json");
    EXPECT_EQ(query.status, 0) << query.err;
    const SubmitRun userinfo = submit("http://user:secret@" + at + "/");
    EXPECT_EQ(userinfo.status, 1);
    EXPECT_NE(userinfo.err.find("user name or password"), std::string::npos) << userinfo.err;
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "the address with a password is refused before it is sent";
    EXPECT_EQ(requests[0].rfind("POST /api/replays?x=1 HTTP/1.0\r\nHost: " + at + "\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[0].find("secret"), std::string::npos);
}

TEST(Submit, LibcurlIsLoadedBySubmittingAloneNotAtEveryStart)
{
    // The dynamic loader's own account of the libraries it loads.
    ScratchDir dir;
    const std::string help = "LD_DEBUG=files '" TALLYBOT_BINARY "' --help >/dev/null 2>'" + (dir / "loaded") + "'";
    ASSERT_EQ(std::system(help.c_str()), 0);
    const std::string atStart = readWhole(dir / "loaded");
    EXPECT_NE(atStart.find("libc.so"), std::string::npos) << "the loader said nothing: " << atStart;
    EXPECT_EQ(atStart.find("libcurl"), std::string::npos) << atStart;

    TinyServer server(answering("HTTP/1.0 200 OK\r\n\r\n{}"));
    const SubmitRun submitting = submit(server.url(), "--json", "LD_DEBUG=files");
    EXPECT_EQ(submitting.status, 0) << submitting.err;
    EXPECT_NE(submitting.err.find("file=libcurl.so.4"), std::string::npos) << submitting.err;
}

TEST(Submit, GoesThroughTheProxyOfTheEnvironmentUnlessNoProxyNamesTheHost)
{
    TinyServer proxy(answering("HTTP/1.0 200 OK\r\n\r\n{}"));
    const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
    // A name that no resolver knows: only the proxy can take it there.
    const SubmitRun through = submit("http://scores.invalid:8080/t", "--json", "http_proxy=http://" + at);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(through.err, "Sending the replay to scores.invalid...\n");
    const std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST http://scores.invalid:8080/t/api/replays HTTP/1.0\r\n", 0), 0u) << requests[0];

    // no_proxy sends it to the server itself, past a proxy that is not there.
    TinyServer server(answering("HTTP/1.0 200 OK\r\n\r\n{}"));
    const SubmitRun direct = submit(server.url(), "--json", "http_proxy=http://127.0.0.1:1 no_proxy=127.0.0.1");
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().size(), 1u);

    // And without no_proxy, that proxy is the one tried.
    const SubmitRun missing = submit(server.url(), "--json", "http_proxy=http://127.0.0.1:1");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("tallybot: --submit: cannot connect to 127.0.0.1 port"), std::string::npos)
        << missing.err;
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace tallybot::testing
