// The server's log as an operator reads it: the real tallybot-server on a
// loopback port, its standard error in a file.
#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "server/ServerLog.h"
#include "server/Sha256.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using tallybot::server::ErrorLog;
using tallybot::server::storeForLog;

struct LoggedServer {
    ScratchDir dir{"server-log"};
    std::string err = dir / "err";
    ServerProcess process;
    explicit LoggedServer(std::vector<std::string> args = {}) : process(withDb(std::move(args), dir), builtServer(), err) {}
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        std::filesystem::create_directories(dir / "site");
        std::ofstream(dir / "site/index.html") << "<html><body>page</body></html>\n";
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", dir / "site", "--rate", "0",
                                   "--workers", "3"});
        return args;
    }
    std::vector<std::string> lines() const { return linesOf(err); }
    // The access lines once there are n of them (fewer after three seconds).
    std::vector<std::string> accessLines(std::size_t n) const
    {
        std::vector<std::string> access;
        for (int tries = 0; tries < 60; ++tries) {
            access.clear();
            for (const std::string& line : lines())
                if (line.find(" access ") != std::string::npos || line.find("\"event\":\"access\"") != std::string::npos)
                    access.push_back(line);
            if (access.size() >= n)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return access;
    }
};

const std::regex textTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ");

TEST(ServerLog, StartsWithVersionAddressesStoreSiteAndWorkersAndStopsWithALineOfItsOwn)
{
    LoggedServer server;
    std::vector<std::string> lines = server.lines();
    ASSERT_FALSE(lines.empty());
    const std::string& start = lines.front();
    EXPECT_TRUE(std::regex_search(start, textTime)) << start;
    EXPECT_NE(start.find(" start version="), std::string::npos) << start;
    EXPECT_EQ(start.find("Copyright"), std::string::npos) << start;
    EXPECT_NE(start.find(" listen=http://127.0.0.1:" + std::to_string(server.process.port()) + "/"), std::string::npos)
        << start;
    EXPECT_NE(start.find(" store=sqlite:" + server.dir / "table.sqlite"), std::string::npos) << start;
    EXPECT_NE(start.find(" site=" + server.dir / "site"), std::string::npos) << start;
    EXPECT_NE(start.find(" workers=3"), std::string::npos) << start;
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    lines = server.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 2].find(" stopping signal=SIGTERM"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("^\\S+ stop drained=0 cut=0$"))) << lines.back();
}

TEST(ServerLog, EachRequestIsOneLineWithItsQueryNamesButNotTheirValues)
{
    LoggedServer server;
    const std::string replay = gameOfSeed(1);
    const std::string hash = tallybot::server::sha256Hex(replay);
    struct Case {
        std::string request; // the request line's method and target
        std::string body;
        std::string expected; // what its line holds after the time
        std::string never;    // what it must not hold (empty: nothing in particular)
    };
    const Case cases[] = {
        {"GET /api/scores?period=week&limit=2", "",
         "access client=127.0.0.1 method=GET path=/api/scores?period&limit status=200 bytes=", "week"},
        {"HEAD /", "", "access client=127.0.0.1 method=HEAD path=/ status=200 bytes=0 ms=", ""},
        {"GET /nothing?secret=hunter2", "", "access client=127.0.0.1 method=GET path=/nothing?secret status=404 bytes=",
         "hunter2"},
        {"POST /api/replays", replay, "status=201 bytes=", ""},
        {"POST /api/replays", replay, "status=200 bytes=", ""},
        {"POST /api/replays", "junk", "status=400 bytes=", ""},
        {"GET /a\x1b[31mb", "", "path=/a\\x1b[31mb status=404", "\x1b"},
    };
    for (const Case& c : cases)
        talk(server.process.port(), c.request + " HTTP/1.0\r\nHost: x\r\nContent-Length: " +
                                        std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    const std::vector<std::string> access = server.accessLines(std::size(cases));
    ASSERT_EQ(access.size(), std::size(cases));
    for (std::size_t i = 0; i < access.size(); ++i) {
        const std::string& line = access[i];
        EXPECT_TRUE(std::regex_search(line, textTime)) << line;
        EXPECT_NE(line.find(cases[i].expected), std::string::npos) << line;
        if (!cases[i].never.empty()) {
            EXPECT_EQ(line.find(cases[i].never), std::string::npos) << line;
        }
        EXPECT_TRUE(std::regex_search(line, std::regex(" bytes=\\d+ ms=\\d+( |$)"))) << line;
    }
    // What became of each submission, under its replay's hash.
    EXPECT_NE(access[3].find(" replay=" + hash + " outcome=entered"), std::string::npos) << access[3];
    EXPECT_NE(access[4].find(" replay=" + hash + " outcome=known"), std::string::npos) << access[4];
    EXPECT_NE(access[5].find(" replay=" + tallybot::server::sha256Hex("junk") + " outcome=refused why=malformed"),
              std::string::npos)
        << access[5];
    // A read says nothing of replays.
    EXPECT_EQ(access[0].find("outcome="), std::string::npos) << access[0];
    // The bytes are the body's.
    const Reply table = get(server.process.port(), "/api/scores?period=week&limit=2");
    const std::vector<std::string> again = server.accessLines(std::size(cases) + 1);
    ASSERT_EQ(again.size(), std::size(cases) + 1);
    EXPECT_NE(again.back().find(" bytes=" + std::to_string(table.body.size()) + " "), std::string::npos)
        << again.back();
}

TEST(ServerLog, ASubmissionRefusedBeforeItsBodySaysWhy)
{
    LoggedServer server({"--rate", "1"});
    const std::string replay = gameOfSeed(2);
    EXPECT_EQ(post(server.process.port(), replay).status, 201);
    EXPECT_EQ(post(server.process.port(), replay).status, 429);
    const std::vector<std::string> access = server.accessLines(2);
    ASSERT_EQ(access.size(), 2u);
    EXPECT_NE(access[1].find("status=429"), std::string::npos) << access[1];
    EXPECT_NE(access[1].find(" outcome=refused why=\"too many\""), std::string::npos) << access[1];
    EXPECT_EQ(access[1].find(" replay="), std::string::npos) << access[1];
}

TEST(ServerLog, InJsonEachLineIsOneObjectWithTheSameFields)
{
    LoggedServer server({"--log-format=json"});
    const std::string replay = gameOfSeed(3);
    EXPECT_EQ(post(server.process.port(), replay).status, 201);
    talk(server.process.port(), "GET /x\x1b\"y?q=1 HTTP/1.0\r\n\r\n");
    const std::vector<std::string> access = server.accessLines(2);
    ASSERT_EQ(access.size(), 2u);
    EXPECT_NE(access[0].find("\"client\":\"127.0.0.1\",\"method\":\"POST\",\"path\":\"/api/replays\",\"status\":201,"
                             "\"bytes\":"),
              std::string::npos)
        << access[0];
    EXPECT_NE(access[0].find("\"replay\":\"" + tallybot::server::sha256Hex(replay) + "\",\"outcome\":\"entered\"}"),
              std::string::npos)
        << access[0];
    EXPECT_NE(access[1].find("\"path\":\"/x\\\\x1b\\\"y?q\",\"status\":404"), std::string::npos) << access[1];
    EXPECT_EQ(server.process.stop(SIGINT), 0);
    const std::vector<std::string> lines = server.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().rfind("{\"time\":\"", 0), 0u) << lines.front();
    EXPECT_NE(lines.front().find("\"event\":\"start\""), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("\"workers\":3}"), std::string::npos) << lines.front();
    EXPECT_NE(lines[lines.size() - 2].find("\"event\":\"stopping\",\"signal\":\"SIGINT\""), std::string::npos);
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_search(line, std::regex("^\\{\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\","
                                                       "\"event\":\"[a-z]+\".*\\}$")))
            << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

// What an ErrorLog writes, at times of its own.
TEST(ServerLog, AnErrorThatComesAgainWithinAMinuteIsCountedAndSaidOnceTheMinuteIsOver)
{
    constexpr long long Minute = ErrorLog::WindowMs;
    struct Step {
        long long atMs;
        std::string error; // empty: a flush at that time
        std::string written;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"once: one line, and no count at its minute's end",
         {{0, "A", "tallybot-server: A\n"}, {Minute, "", ""}}},
        {"three times: the first, then the count when the minute is over",
         {{0, "A", "tallybot-server: A\n"},
          {10, "A", ""},
          {Minute - 1, "A", ""},
          {Minute - 1, "", ""},
          {Minute, "", "tallybot-server: 2 more like this in the last minute: A\n"},
          {Minute + 1, "A", "tallybot-server: A\n"}}},
        {"again after its minute, before a flush: the count, then the line anew",
         {{0, "A", "tallybot-server: A\n"},
          {5, "A", ""},
          {Minute + 5, "A", "tallybot-server: 1 more like this in the last minute: A\ntallybot-server: A\n"},
          {Minute + 10, "A", ""},
          {2 * Minute + 5, "", "tallybot-server: 1 more like this in the last minute: A\n"}}},
        {"two messages: each counted on its own",
         {{0, "A", "tallybot-server: A\n"},
          {1, "B", "tallybot-server: B\n"},
          {2, "A", ""},
          {3, "B", ""},
          {4, "B", ""},
          {Minute, "", "tallybot-server: 1 more like this in the last minute: A\n"},
          {Minute + 1, "", "tallybot-server: 2 more like this in the last minute: B\n"}}},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        {
            ErrorLog log(out);
            std::size_t seen = 0;
            for (const Step& step : c.steps) {
                if (step.error.empty())
                    log.flush(step.atMs);
                else
                    log.error(step.error, step.atMs);
                std::fflush(out);
                EXPECT_EQ(std::string(text + seen, size - seen), step.written) << c.what << " at " << step.atMs;
                seen = size;
            }
        }
        std::fclose(out);
        std::free(text);
    }
    // When the server stops, the counts of minutes not over yet.
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    ErrorLog log(out);
    log.error("A", 0);
    log.error("A", 1);
    log.flush(2, true);
    log.error("A", 3);
    std::fflush(out);
    EXPECT_EQ(std::string(text, size), "tallybot-server: A\ntallybot-server: 1 more like this in the last minute: A\n"
                                       "tallybot-server: A\n");
    std::fclose(out);
    std::free(text);
}

TEST(ServerLog, ADatabaseFailingEveryRequestWritesItsErrorOnceAndThenHowOftenItCameAgain)
{
    LoggedServer server;
    // Another program drops the table of replays under the running server:
    // each read of a replay fails the same way.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.dir / "table.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE replays", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    constexpr int Requests = 40;
    for (int i = 0; i < Requests; ++i)
        ASSERT_EQ(get(server.process.port(), "/api/replays/" + std::string(64, 'a')).status, 500);
    ASSERT_EQ(server.accessLines(Requests).size(), static_cast<std::size_t>(Requests));
    // Each message is written once, then counted: the first read on a
    // statement prepared before the drop may fail in other words than the rest.
    const std::string prefix = "tallybot-server: ";
    const std::string more = " more like this in the last minute: ";
    const auto errorsSaid = [&] {
        std::map<std::string, long long> counted; // by message: its line and its repeats
        std::map<std::string, int> written;
        for (const std::string& line : server.lines()) {
            if (line.rfind(prefix, 0) != 0)
                continue;
            const std::string rest = line.substr(prefix.size());
            const std::size_t at = rest.find(more);
            if (at != std::string::npos && rest.find_first_not_of("0123456789") == at) {
                counted[rest.substr(at + more.size())] += std::stoll(rest.substr(0, at));
            } else {
                ++counted[rest];
                ++written[rest];
            }
        }
        return std::make_pair(counted, written);
    };
    const auto [before, writtenBefore] = errorsSaid();
    ASSERT_FALSE(writtenBefore.empty());
    for (const auto& [message, times] : writtenBefore)
        EXPECT_EQ(times, 1) << message;
    EXPECT_EQ(writtenBefore.count("the database refused a statement: no such table: replays"), 1u);
    // The counts of the minute not over yet are said when the server stops,
    // before its last line; with them every failed request is accounted for.
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    const auto [after, writtenAfter] = errorsSaid();
    EXPECT_EQ(writtenAfter, writtenBefore);
    long long total = 0;
    for (const auto& [message, count] : after)
        total += count;
    EXPECT_EQ(total, Requests);
    const std::vector<std::string> all = server.lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all[all.size() - 2].find(more), std::string::npos) << all[all.size() - 2];
}

TEST(ServerLog, TheStoreIsNamedWithoutUserOrPassword)
{
    struct Case {
        std::string where, logged;
    };
    const Case cases[] = {
        {"/var/lib/t/scores.sqlite", "sqlite:/var/lib/t/scores.sqlite"},
        {"postgresql://bob:s3cret@db.example:5433/scores", "postgresql://db.example:5433/scores"},
        {"postgres://bob:s3cret@db.example/scores?sslmode=require", "postgresql://db.example/scores"},
        {"postgresql://db.example/scores?user=bob&password=s3cret", "postgresql://db.example/scores"},
        {"postgresql:///scores?host=/run/postgresql&password=s3cret", "postgresql:///run/postgresql/scores"},
        {"postgresql:///scores", "postgresql://(local socket)/scores"},
    };
    for (const Case& c : cases) {
        const std::string logged = storeForLog(c.where);
        EXPECT_EQ(logged, c.logged) << c.where;
        EXPECT_EQ(logged.find("s3cret"), std::string::npos) << c.where;
        EXPECT_EQ(logged.find("bob"), std::string::npos) << c.where;
    }
}

} // namespace
