// The server's signals as an operator sends them: SIGTERM and SIGINT drain
// the requests begun within --drain-seconds, SIGHUP reads the settings, the
// page and the table again.  Each on the real tallybot-server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SignalledServer {
    ScratchDir dir{"server-signals"};
    std::string err = dir / "err";
    ServerProcess process;
    explicit SignalledServer(std::vector<std::string> args = {})
        : process(withDb(std::move(args), dir), builtServer(), err)
    {
    }
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        std::filesystem::create_directories(dir / "site");
        std::ofstream(dir / "site/index.html") << "<html><body>first</body></html>\n";
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", dir / "site", "--rate", "0"});
        return args;
    }
    std::vector<std::string> lines() const { return linesOf(err); }
    // The first line with what in it, once there is one (empty after five seconds).
    std::string lineWith(const std::string& what) const
    {
        for (int tries = 0; tries < 100; ++tries) {
            for (const std::string& line : lines())
                if (line.find(what) != std::string::npos)
                    return line;
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
};

// A submission whose headers are in and whose body comes a byte at a time:
// a request begun that stays open as long as its client wants.
struct SlowSubmission {
    Connection connection;
    std::string body = std::string(200, 'x');
    std::size_t sent = 0;
    explicit SlowSubmission(int port) : connection(port)
    {
        connection.send("POST /api/replays HTTP/1.0\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body.substr(0, 10));
        sent = 10;
    }
    // One more byte; false when the server has closed the connection.
    bool trickle()
    {
        if (sent + 1 >= body.size())
            return true;
        return connection.send(body.substr(sent++, 1));
    }
    Reply finish()
    {
        connection.send(body.substr(sent));
        return parseReply(connection.readAll(5000));
    }
};

TEST(ServerSignals, TheDrainAnswersTheRequestsBegunAndCutsThoseLeftAtItsBound)
{
    SignalledServer server({"--drain-seconds", "2", "--min-body-rate", "0", "--idle-seconds", "60"});
    SlowSubmission held(server.process.port());
    SlowSubmission finishing(server.process.port());
    ASSERT_TRUE(held.connection.connected());
    ASSERT_TRUE(finishing.connection.connected());
    // Both requests are begun once each has sent a byte more after its headers.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(held.trickle());
    ASSERT_TRUE(finishing.trickle());
    std::this_thread::sleep_for(200ms);

    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        while (!stop && held.trickle())
            std::this_thread::sleep_for(100ms);
    });
    const Clock::time_point signalled = Clock::now();
    server.process.signal(SIGTERM);
    ASSERT_NE(server.lineWith(" stopping signal=SIGTERM"), "");
    // The one that ends during the drain gets its whole answer.
    std::this_thread::sleep_for(300ms);
    const Reply answered = finishing.finish();
    EXPECT_EQ(answered.status, 400) << answered.body;
    EXPECT_NE(answered.body.find("\"error\":\"malformed\""), std::string::npos) << answered.body;
    // The one held open is cut at the bound, and the server ends then.
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    stop = true;
    trickler.join();
    EXPECT_EQ(parseReply(held.connection.readAll(1000)).status, 0) << "the request held open was answered";
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 6.0);
    const std::vector<std::string> lines = server.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^\\S+ stop drained=1 cut=1$"))) << lines.back();
}

TEST(ServerSignals, TheDrainEndsWithTheLastRequestBegunAndTakesNoNewConnection)
{
    SignalledServer server({"--drain-seconds", "30", "--min-body-rate", "0"});
    // A submission in its body holds the drain open while a new client tries.
    SlowSubmission held(server.process.port());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(held.trickle());
    std::this_thread::sleep_for(200ms);
    server.process.signal(SIGINT);
    ASSERT_NE(server.lineWith(" stopping signal=SIGINT"), "");
    Connection late(server.process.port());
    late.send("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(parseReply(late.readAll(500)).status, 0) << "a connection made during the drain was served";
    const Clock::time_point finished = Clock::now();
    EXPECT_EQ(held.finish().status, 400);
    EXPECT_EQ(server.process.stop(SIGINT), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - finished).count(), 3.0);
    const std::vector<std::string> lines = server.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^\\S+ stop drained=1 cut=0$"))) << lines.back();
}

} // namespace
