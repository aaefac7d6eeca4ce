// The examples of tallybot-server behind a TLS proxy (docs/examples), run
// as they are, but for their ports and certificate: nginx or haproxy on
// loopback in a scratch folder of its own, the real server behind it, and
// the game's --submit over https:// trusting a certificate made here.
// Skipped, with the reason, where nginx or haproxy is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/Loopback.h"
#include "support/ServerRun.h"
#include "support/SubmitRun.h"
#include "support/TlsFront.h"

namespace tallybot::testing {
namespace {

const std::string Examples = std::string(TALLYBOT_SOURCE_DIR) + "/docs/examples/";

// The program on the PATH or in the system's sbin folders (not on a
// user's PATH); empty when it is nowhere.
std::string installedProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t end = std::min(path.find(':', from), path.size());
        const std::string candidate = path.substr(from, end - from) + "/" + name;
        if (end > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = end + 1;
    }
    return "";
}

// text with every from replaced by to; a from not there is a failure of
// the test, so that the example keeps the lines the test relies on.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t first = text.find(from);
    EXPECT_NE(first, std::string::npos) << "the example has no '" << from << "'";
    for (std::size_t at = first; at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A proxy in a child process, its output in log, that ends with the test
// program whatever ends it (SIGTERM, on which nginx's master ends its
// workers too) and is ended by SIGTERM when it goes.
class ProxyProcess {
public:
    ProxyProcess(std::vector<std::string> argv, int port, const std::string& log) : log_(log)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0)
                ::_exit(127);
            ::dup2(out, 1);
            ::dup2(out, 2);
            execProgram(std::move(argv));
        }
        // Ready once it takes connections on its port; not while it has
        // ended (a configuration it refused, say).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const int fd = connectLoopback(port); fd >= 0) {
                ::close(fd);
                ready_ = true;
                return;
            }
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ProxyProcess()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    bool ready() const { return ready_; }
    std::string log() const { return readWhole(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The real server as the examples have it behind a proxy: with --rate 0,
// the proxy limiting each client's submissions instead.
struct ServerBehind {
    ScratchDir dir{"proxied-server"};
    ServerProcess process{{"--db", dir / "table.sqlite", "--rate", "0"}, builtServer(), dir / "log"};
    int entries() { return countOf(get(process.port(), "/api/scores").body, "\"place\""); }
};

// What the player sees through the proxy at url: the replay entered, then
// said to be on the table already, until the proxy's limit of a client's
// submissions, which it answers 429 itself, after at least allowed of them.
// proxyLog is the file of the proxy's log, shown where it fails.
void submitsThroughTheProxy(const std::string& url, const ThrowawayCertificate& certificate, ServerBehind& server,
                            int allowed, const std::string& proxyLog)
{
    const std::string replay = recordReplay(oneDotGame(), "--seed 11");
    const std::string trusted = "CURL_CA_BUNDLE='" + certificate.certificate() + "'";
    const SubmitRun entered = submitReplayFile(url, replay, "", trusted);
    EXPECT_EQ(entered.status, 0) << entered.err << readWhole(proxyLog);
    EXPECT_EQ(entered.out, "Entered: game 1, 10 points, place 1 of 1 (all time)\n") << entered.err;
    EXPECT_EQ(entered.err, "Sending the replay to 127.0.0.1...\n");
    EXPECT_EQ(server.entries(), 1);

    // Untrusted, it goes nowhere.
    const SubmitRun untrusted = submitReplayFile(url, replay);
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_NE(untrusted.err.find("the certificate of 127.0.0.1 is not trusted"), std::string::npos) << untrusted.err;

    int accepted = 1;
    SubmitRun last;
    for (int i = 0; i < allowed + 10; ++i) {
        last = submitReplayFile(url, replay, "", trusted);
        if (last.status != 0)
            break;
        EXPECT_EQ(last.out, "Already on the table: game 1, 10 points, place 1 of 1 (all time)\n");
        ++accepted;
    }
    EXPECT_GE(accepted, allowed);
    EXPECT_EQ(last.status, 1) << "the proxy limits a client's submissions";
    EXPECT_NE(last.err.find("(HTTP 429)"), std::string::npos) << last.err;
    EXPECT_EQ(server.entries(), 1);
}

// A certificate, the server, and a scratch folder and free port for the
// proxy in front of it.
class TlsProxy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificate.ok()) << certificate.why(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string serverAddress() const { return "127.0.0.1:" + std::to_string(server.process.port()); }

    const ThrowawayCertificate certificate;
    ServerBehind server;
    const ScratchDir dir{"proxy"};
    const int port = freeLoopbackPort();
};

TEST_F(TlsProxy, TheNginxExamplePublishesTheServerOverHttps)
{
    const std::string nginx = installedProgram("nginx");
    if (nginx.empty())
        GTEST_SKIP() << "nginx is not installed (bash tools/deps.sh server)";
    std::string site = readWhole(Examples + "nginx-tallybot.conf");
    site = replaced(site, "    listen [::]:443 ssl http2;\n", "");
    site = replaced(site, "listen 443 ", "listen 127.0.0.1:" + std::to_string(port) + " ");
    site = replaced(site, "/etc/ssl/certs/scores.example.pem", certificate.certificate());
    site = replaced(site, "/etc/ssl/private/scores.example.key", certificate.key());
    site = replaced(site, "127.0.0.1:8080", serverAddress());
    std::ofstream(dir / "tallybot.conf") << site;
    // Debian's nginx.conf cut down to what the example needs, every file it
    // writes in the scratch folder.  Run by root, its workers would be
    // nobody's, who cannot reach the folder: they stay root's there.
    std::ofstream(dir / "nginx.conf") << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
                                      << "pid " << dir / "nginx.pid" << ";\n"
                                      << "error_log " << dir / "error.log" << ";\n"
                                      << "events { worker_connections 64; }\n"
                                      << "http {\n"
                                      << "    access_log " << dir / "access.log" << ";\n"
                                      << "    client_body_temp_path " << dir / "body" << ";\n"
                                      << "    proxy_temp_path " << dir / "proxy" << ";\n"
                                      << "    fastcgi_temp_path " << dir / "fastcgi" << ";\n"
                                      << "    uwsgi_temp_path " << dir / "uwsgi" << ";\n"
                                      << "    scgi_temp_path " << dir / "scgi" << ";\n"
                                      << "    include " << dir / "tallybot.conf" << ";\n"
                                      << "}\n";
    const ProxyProcess proxy({nginx, "-p", dir.path(), "-c", dir / "nginx.conf", "-e", dir / "error.log", "-g",
                              "daemon off;"},
                             port, dir / "out.log");
    ASSERT_TRUE(proxy.ready()) << proxy.log() << readWhole(dir / "error.log");
    // 30 a minute with a burst of 10: 11 at once.
    submitsThroughTheProxy(url(), certificate, server, 11, dir / "error.log");
}

TEST_F(TlsProxy, TheHaproxyExamplePublishesTheServerOverHttps)
{
    const std::string haproxy = installedProgram("haproxy");
    if (haproxy.empty())
        GTEST_SKIP() << "haproxy is not installed (bash tools/deps.sh server)";
    std::string config = readWhole(Examples + "haproxy-tallybot.cfg");
    config = replaced(config, "bind :443 ssl crt /etc/haproxy/certs/scores.example.pem",
                      "bind 127.0.0.1:" + std::to_string(port) + " ssl crt " + certificate.both());
    config = replaced(config, "log /dev/log local0", "log stderr format raw local0");
    config = replaced(config, "127.0.0.1:8080", serverAddress());
    std::ofstream(dir / "haproxy.cfg") << config;
    const ProxyProcess proxy({haproxy, "-db", "-f", dir / "haproxy.cfg", "-p", dir / "haproxy.pid"}, port,
                             dir / "out.log");
    ASSERT_TRUE(proxy.ready()) << proxy.log();
    // Over 30 a minute.
    submitsThroughTheProxy(url(), certificate, server, 30, dir / "out.log");
}

} // namespace
} // namespace tallybot::testing
