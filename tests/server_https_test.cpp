// --submit over HTTPS: the real tallybot-server behind a TLS front on
// loopback, with a certificate made for the test, trusted through
// CURL_CA_BUNDLE or refused with a line that says why.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "support/Loopback.h"
#include "support/ServerRun.h"
#include "support/SubmitRun.h"
#include "support/TlsFront.h"

namespace tallybot::testing {
namespace {

// A real server, its log in the scratch folder beside its table.
struct TableServer {
    ScratchDir dir{"https-server"};
    ServerProcess process{{"--db", dir / "table.sqlite"}, builtServer(), dir / "log"};
    int entries() { return countOf(get(process.port(), "/api/scores").body, "\"place\""); }
};

TEST(SubmitHttps, AReplayIsEnteredOverHttpsWithACertificateTrustedByTheBundle)
{
    const ThrowawayCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << certificate.why();
    TableServer server;
    TlsFront front(certificate, server.process.port());
    const std::string replay = recordReplay(oneDotGame(), "--seed 11");
    const std::string trusted = "CURL_CA_BUNDLE='" + certificate.certificate() + "'";

    // By address and by name, the certificate names both.
    const SubmitRun entered = submitReplayFile(front.url(), replay, "", trusted);
    EXPECT_EQ(entered.status, 0) << entered.err;
    EXPECT_EQ(entered.out, "Entered: game 1, 10 points, place 1 of 1 (all time)\n");
    EXPECT_EQ(entered.err, "Sending the replay to 127.0.0.1...\n");
    const SubmitRun again = submitReplayFile(front.url("localhost"), replay, "--json", trusted);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"new\":false"), std::string::npos) << again.out;
    EXPECT_EQ(again.err, "Sending the replay to localhost...\n");
    EXPECT_EQ(front.relayed(), 2);
    EXPECT_EQ(server.entries(), 1);
}

TEST(SubmitHttps, ACertificateNotTrustedIsRefusedWithALineAndNothingIsSent)
{
    const ThrowawayCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << certificate.why();
    const ThrowawayCertificate elsewhere("DNS:elsewhere.invalid");
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.why();
    TableServer server;
    TlsFront front(certificate, server.process.port());
    TlsFront misnamed(elsewhere, server.process.port());
    const std::string replay = recordReplay(oneDotGame(), "--seed 11");
    struct Case {
        std::string what, url, environment, line;
    };
    const Case cases[] = {
        {"signed by no one the system trusts", front.url(), "",
         "tallybot: --submit: the certificate of 127.0.0.1 is not trusted (SSL certificate problem: self-signed "
         "certificate); one signed by a certificate of your own is trusted with CURL_CA_BUNDLE=FILE\n"},
        {"trusted, but made for another name", misnamed.url(), "CURL_CA_BUNDLE='" + elsewhere.certificate() + "'",
         "tallybot: --submit: the certificate of 127.0.0.1 is not trusted (SSL: no alternative certificate subject "
         "name matches target host name '127.0.0.1'); one signed by a certificate of your own is trusted with "
         "CURL_CA_BUNDLE=FILE\n"},
        {"a bundle that is not there", front.url(), "CURL_CA_BUNDLE=/nonexistent/ca.pem",
         "tallybot: --submit: cannot read the certificates to trust: error setting certificate file: "
         "/nonexistent/ca.pem\n"},
    };
    for (const Case& c : cases) {
        const SubmitRun run = submitReplayFile(c.url, replay, "", c.environment);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, "Sending the replay to 127.0.0.1...\n" + c.line) << c.what;
    }
    EXPECT_EQ(front.relayed() + misnamed.relayed(), 0) << "nothing of the replay went out";
    EXPECT_EQ(server.entries(), 0);
}

// A proxy of CONNECT alone, as https_proxy names one: it reads a request's
// head, keeps its first line, answers 200 and from then on relays the bytes
// both ways to 127.0.0.1:tunnelPort, whatever host it was asked for.
class ConnectProxy {
public:
    explicit ConnectProxy(int tunnelPort) : tunnelPort_(tunnelPort) {}

    int port() const { return acceptor_.port(); }
    std::vector<std::string> requestLines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void tunnel(int fd, const std::atomic<bool>& stopping)
    {
        std::string head;
        char c = 0;
        while (!head.ends_with("\r\n\r\n") && head.size() < 8192 && ::recv(fd, &c, 1, 0) == 1)
            head += c;
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        const int back = connectLoopback(tunnelPort_);
        const std::string yes = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (back < 0 || ::send(fd, yes.data(), yes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(yes.size())) {
            if (back >= 0)
                ::close(back);
            return;
        }
        char buffer[16384];
        for (bool open = true; open && !stopping;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {back, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int from = 0; from < 2 && open; ++from) {
                if (!(p[from].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[from].fd, buffer, sizeof buffer, 0);
                open = n > 0 && ::send(p[1 - from].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
            }
        }
        ::close(back);
    }

    int tunnelPort_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    // Last: its thread starts once the rest is there, and ends first.
    LoopbackAcceptor acceptor_{[this](int fd, const std::atomic<bool>& stopping) { tunnel(fd, stopping); }};
};

TEST(SubmitHttps, GoesThroughTheHttpsProxyOfTheEnvironmentWithTlsFromEndToEnd)
{
    // A name that no resolver knows, which only the proxy takes anywhere.
    const ThrowawayCertificate certificate("DNS:scores.invalid");
    ASSERT_TRUE(certificate.ok()) << certificate.why();
    TableServer server;
    TlsFront front(certificate, server.process.port());
    ConnectProxy proxy(front.port());
    const std::string replay = recordReplay(oneDotGame(), "--seed 11");
    const SubmitRun run =
        submitReplayFile("https://scores.invalid/", replay, "",
                         "CURL_CA_BUNDLE='" + certificate.certificate() + "' https_proxy=http://127.0.0.1:" +
                             std::to_string(proxy.port()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Entered: game 1, 10 points, place 1 of 1 (all time)\n");
    EXPECT_EQ(run.err, "Sending the replay to scores.invalid...\n");
    const std::vector<std::string> lines = proxy.requestLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CONNECT scores.invalid:443 HTTP/1.1") << "the proxy saw the host, never the replay";
    EXPECT_EQ(front.relayed(), 1);
    EXPECT_EQ(server.entries(), 1);
}

TEST(SubmitHttps, AServerThatHangsUpMidRequestIsAFailedSubmissionThatSaysSo)
{
    const ThrowawayCertificate certificate;
    ASSERT_TRUE(certificate.ok()) << certificate.why();
    // Behind it a port where nothing listens: the front hangs up once the
    // handshake is done, with most of a large replay still to come.
    TlsFront front(certificate, freeLoopbackPort());
    const SubmitRun run = submitReplayFile(front.url(), std::string(1800u << 10, 'x'), "",
                                           "CURL_CA_BUNDLE='" + certificate.certificate() + "'");
    EXPECT_EQ(run.status, 1) << run.err;
    // Whether the hang-up meets a write of the request or the wait for
    // the answer is the system's to say.
    const std::string sent = "Sending the replay to 127.0.0.1...\ntallybot: --submit: the server closed the connection ";
    EXPECT_TRUE(run.err.starts_with(sent + "without an answer") ||
                run.err.starts_with(sent + "before it had the whole replay ("))
        << run.err;
}

} // namespace
} // namespace tallybot::testing
