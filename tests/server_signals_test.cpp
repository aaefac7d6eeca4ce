// The server's signals as an operator sends them: SIGTERM and SIGINT drain
// the requests begun within --drain-seconds, SIGHUP reads the settings, the
// page and the table again.  Each on the real tallybot-server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "server/Sha256.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file of the page, as it says word.
std::string page(const std::string& word)
{
    return "The page says " + word + ".\n";
}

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
        std::ofstream(dir / "site/index.html") << "<html><body>page</body></html>\n";
        std::ofstream(dir / "site/note.txt") << page("first");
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
    bool begun = false; // the server has its headers and the start of its body
    explicit SlowSubmission(int port) : connection(port)
    {
        connection.send("POST /api/replays HTTP/1.0\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body.substr(0, 10));
        sent = 10;
        // Begun once a byte more after its headers is taken.
        std::this_thread::sleep_for(200ms);
        begun = connection.connected() && trickle();
        std::this_thread::sleep_for(200ms);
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
    ASSERT_TRUE(held.begun);
    ASSERT_TRUE(finishing.begun);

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
    // The one held open is cut at the bound, and the server ends then (no
    // signal more: a second would cut the drain short).
    EXPECT_EQ(server.process.stop(0), 0);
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

TEST(ServerSignals, ASecondSignalCutsTheDrainShort)
{
    SignalledServer server({"--drain-seconds", "60", "--min-body-rate", "0", "--idle-seconds", "120"});
    SlowSubmission held(server.process.port());
    ASSERT_TRUE(held.begun);
    server.process.signal(SIGTERM);
    ASSERT_NE(server.lineWith(" stopping signal=SIGTERM"), "");
    std::this_thread::sleep_for(300ms);
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(server.process.stop(SIGINT), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - again).count(), 3.0);
    const std::vector<std::string> lines = server.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[lines.size() - 2], std::regex("^\\S+ stopping signal=SIGINT drain=cut$")))
        << lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^\\S+ stop drained=0 cut=1$"))) << lines.back();
}

TEST(ServerSignals, TheDrainEndsWithTheLastRequestBegunAndTakesNoNewConnection)
{
    SignalledServer server({"--drain-seconds", "30", "--min-body-rate", "0"});
    // A submission in its body holds the drain open while a new client tries.
    SlowSubmission held(server.process.port());
    ASSERT_TRUE(held.begun);
    server.process.signal(SIGINT);
    ASSERT_NE(server.lineWith(" stopping signal=SIGINT"), "");
    Connection late(server.process.port());
    late.send("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_EQ(parseReply(late.readAll(500)).status, 0) << "a connection made during the drain was served";
    const Clock::time_point finished = Clock::now();
    EXPECT_EQ(held.finish().status, 400);
    EXPECT_EQ(server.process.stop(0), 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - finished).count(), 3.0);
    const std::vector<std::string> lines = server.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^\\S+ stop drained=1 cut=0$"))) << lines.back();
}

void writeFile(const std::string& path, const std::string& text)
{
    // Whole or not at all, as an operator's editor or deploy writes it.
    { std::ofstream(path + ".new", std::ios::binary) << text; }
    std::filesystem::rename(path + ".new", path);
}

// Whether a reply is the whole of what the server sends for it: its
// status, and a body of the length its headers say.
bool whole(const Reply& r)
{
    const auto length = r.headers.find("content-length");
    return r.status != 0 && length != r.headers.end() && std::stoul(length->second) == r.body.size();
}

TEST(ServerSignals, SighupInAStreamOfRequestsLosesNoneAndServesThePageAndTableReadAgain)
{
    SignalledServer server;
    const int port = server.process.port();
    const std::string replays[] = {gameOfSeed(21), gameOfSeed(22), gameOfSeed(23)};
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& what, const Reply& r) {
        std::lock_guard<std::mutex> lock(faultsMutex);
        faults.push_back(what + ": " + std::to_string(r.status) + " " + r.body);
    };
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&] {
            while (!stop) {
                const Reply p = get(port, "/note.txt");
                if (!whole(p) || p.status != 200 || (p.body != page("first") && p.body != page("second")))
                    fault("page", p);
                const Reply t = get(port, "/api/scores");
                if (!whole(t) || t.status != 200 || t.body.rfind("{\"period\":\"all\",\"scores\":[", 0) != 0)
                    fault("table", t);
                requests += 2;
            }
        });
    clients.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            const Reply r = post(port, replays[i % 3]);
            if (!whole(r) || (r.status != 201 && r.status != 200))
                fault("submission", r);
            ++requests;
        }
    });
    constexpr int Reloads = 8;
    for (int i = 0; i < Reloads; ++i) {
        std::this_thread::sleep_for(150ms);
        if (i == 3)
            writeFile(server.dir / "site/note.txt", page("second"));
        server.process.signal(SIGHUP);
    }
    std::this_thread::sleep_for(150ms);
    stop = true;
    for (std::thread& t : clients)
        t.join();
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first " << faults.front();
    EXPECT_GT(requests.load(), 50);
    // Each SIGHUP was taken, and the last page read is served.
    for (int tries = 0; tries < 100 && countOf(readWhole(server.err), " reload outcome=done") < Reloads; ++tries)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countOf(readWhole(server.err), " reload outcome=done changed=(none) needs-restart=(none) store=sqlite:"),
              Reloads);
    EXPECT_EQ(get(port, "/note.txt").body, page("second"));
    // The table opened again holds every entry made before and after.
    const std::string table = get(port, "/api/scores").body;
    for (const std::string& replay : replays)
        EXPECT_NE(table.find(tallybot::server::sha256Hex(replay)), std::string::npos) << table;
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
}

TEST(ServerSignals, SighupWithABrokenFileKeepsEverySettingAndSaysWhereTheFaultIs)
{
    ScratchDir files("server-reload");
    const std::string config = files / "s.conf";
    writeFile(config, "# the networks of /metrics\nmetrics-from = 127.0.0.0/8\nworkers = 2\n");
    SignalledServer server({"--config", config});
    const int port = server.process.port();
    ASSERT_EQ(get(port, "/metrics").status, 200);

    writeFile(server.dir / "site/note.txt", page("second"));
    writeFile(config, "metrics-from = 10.0.0.0/8\nworkers = many\n");
    server.process.signal(SIGHUP);
    const std::string failed = server.lineWith(" reload ");
    EXPECT_NE(failed.find(" reload outcome=failed why=\"" + config +
                          ":2: workers needs a whole number from 1 to 1024, not 'many'\""),
              std::string::npos)
        << failed;
    // Nothing was taken: not the file's networks, not the page changed beside it.
    EXPECT_EQ(get(port, "/metrics").status, 200);
    EXPECT_EQ(get(port, "/note.txt").body, page("first"));

    // Mended: what SIGHUP takes is taken, what needs a start is named and kept.
    writeFile(config, "metrics-from = 10.0.0.0/8\nworkers = 3\nlog-format = json\n");
    server.process.signal(SIGHUP);
    const std::string done = server.lineWith("\"event\":\"reload\",\"outcome\":\"done\"");
    EXPECT_NE(done.find("\"changed\":\"metrics-from,log-format\",\"needs-restart\":\"workers\","), std::string::npos)
        << done;
    EXPECT_EQ(get(port, "/metrics").status, 403);
    EXPECT_EQ(get(port, "/note.txt").body, page("second"));
    // The log's lines from then on are JSON.
    EXPECT_NE(server.lineWith("\"event\":\"access\",\"client\":\"127.0.0.1\",\"method\":\"GET\",\"path\":\"/note.txt\""),
              "");
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
}

TEST(ServerSignals, SighupWithAStoreThatCannotBeOpenedKeepsTheOneServed)
{
    ScratchDir files("server-reload");
    const std::string config = files / "s.conf";
    // The table named by the file alone, so that the file can name another.
    writeFile(config, "db = " + files / "table.sqlite" + "\n");
    ServerProcess server({"--config", config, "--rate", "0"}, builtServer(), files / "err");
    const std::string replay = gameOfSeed(24);
    ASSERT_EQ(post(server.port(), replay).status, 201);
    writeFile(config, "db = " + files / "no/such/folder/table.sqlite" + "\n");
    server.signal(SIGHUP);
    std::string failed;
    for (int tries = 0; tries < 100 && failed.empty(); ++tries) {
        for (const std::string& line : linesOf(files / "err"))
            if (line.find(" reload ") != std::string::npos)
                failed = line;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(failed.find(" reload outcome=failed why=\"cannot open the database"), std::string::npos) << failed;
    // Still the first table.
    EXPECT_NE(get(server.port(), "/api/scores").body.find(tallybot::server::sha256Hex(replay)), std::string::npos);
    EXPECT_EQ(post(server.port(), replay).status, 200);
}

} // namespace
