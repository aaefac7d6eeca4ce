// Servers that share one table in PostgreSQL: a real cluster started by the
// test, two real servers on it, submitting at once.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>

#include "support/PostgresCluster.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;


// Stops the database under a running server, sends 40 failing requests, and reads the server's
// error output after it has exited. Whole messages and counts of repeats are collected separately
// and must add up to the number of requests.
TEST(ServerPostgres, AnOutageOfTheDatabaseWritesEachOfItsErrorsOnceAndCountsTheRest)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    const std::string err = dir / "err";
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0"}, builtServer(), err);
    const std::string hash(64, 'a');
    // A hash that no replay has: the 404 shows that the database answered before it was stopped,
    // so the failures that follow come from the outage alone.
    ASSERT_EQ(get(server.port(), "/api/replays/" + hash).status, 404);
    ASSERT_TRUE(cluster.stop());
    constexpr int Requests = 40;
    for (int i = 0; i < Requests; ++i) {
        const int status = get(server.port(), "/api/replays/" + hash).status;
        // Fatal on any other status, because the sum at the end holds only if each of the 40
        // requests failed.
        ASSERT_TRUE(status == 503 || status == 500) << status;
    }
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // Each failed request had one error: its message once, and the count of
    // the others when the server stopped.
    std::map<std::string, int> firsts, repeats;
    const std::string more = " more like this in the last minute: ";
    for (const std::string& line : linesOf(err)) {
        if (line.rfind("tallybot-server: ", 0) != 0)
            continue;
        // 17 is the length of the prefix matched above, so text begins with the message itself.
        const std::string text = line.substr(17);
        // The pool's own word that the database is lost, and found again:
        // once for the outage, not for a request.
        if (text.ends_with("; trying again") || text.ends_with("is reached again"))
            continue;
        // A line "39 more like this in the last minute: M" has its digits before the phrase. atoi
        // stops at the space and gives 39, and what follows the phrase, M, is the key that the
        // first writing of M has in firsts.
        const std::size_t at = text.find(more);
        if (at != std::string::npos)
            repeats[text.substr(at + more.size())] += std::atoi(text.c_str());
        else
            ++firsts[text];
    }
    // One message written once and repeated 39 times gives 1 + 39 = 40. With two messages, their
    // firsts and repeats together must still give 40; an error dropped or counted twice shows
    // here.
    int said = 0;
    for (const auto& [message, n] : firsts) {
        EXPECT_EQ(n, 1) << message;
        said += n + repeats[message];
    }
    EXPECT_EQ(said, Requests);
    // The requests are alike, so a message that carried something of its own request would come
    // out as up to 40 different firsts.
    EXPECT_LT(firsts.size(), 5u) << readWhole(err);
    EXPECT_GT(repeats.size(), 0u) << readWhole(err);
}

// Two phases on one table: first both servers take submissions side by side and must show the same
// table, then one is killed under load. The set of acknowledged hashes runs through both and is
// what the last loop looks up.
TEST(ServerPostgres, TwoServersShareOneTableAndLoseNothingAcknowledgedToAKill)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    const std::vector<std::string> args{"--db", cluster.url(), "--site", dir.path(), "--rate", "0", "--workers", "2"};
    // Held by pointer, so that the killed server can be replaced by a new one further down.
    auto first = std::make_unique<ServerProcess>(args);
    ServerProcess second(args);

    // Both at once: each its own replays, and one replay sent to both.  A
    // client stops at its first refusal, or at a server silent for 10 s,
    // and says which.
    std::mutex mutex;
    // Hashes answered with 201. Two threads insert into it in each phase's shared work, under
    // mutex; the test reads its size only once the threads that write to it are joined.
    std::set<std::string> acknowledged;
    std::string firstFailure;
    std::atomic<int> sameEntered{0}, failures{0};
    // Counts each failure but keeps the text of the first alone. A status of 0 stands for no
    // answer at all.
    const auto failed = [&](int port, const std::string& what, const Reply& r) {
        ++failures;
        std::lock_guard<std::mutex> lock(mutex);
        if (firstFailure.empty())
            firstFailure = "the server on port " + std::to_string(port) + ", " + what + ": " +
                           (r.status ? std::to_string(r.status) + " " + r.body : "no answer within 10 s");
    };
    // Sends the 40 seeds beginning at from. The two calls cover 0 to 39 and 100 to 139, so the
    // clients never send the same game in this loop.
    const auto client = [&](int port, int from) {
        for (int i = from; i < from + 40; ++i) {
            const Reply r = post(port, gameOfSeed(i));
            if (r.status != 201) {
                failed(port, "the submission of the game of seed " + std::to_string(i), r);
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // The 64 characters from index 9 of the reply are the replay's hash, used below as the
            // last part of /api/replays/.
            acknowledged.insert(r.body.substr(9, 64));
        }
        // Both clients send seed 1000 as their last. The comparison adds 1 for a 201 and 0 for
        // another status, so the sum tells how many servers entered it.
        sameEntered += post(port, gameOfSeed(1000)).status == 201;
    };
    std::thread a(client, first->port(), 0), b(client, second.port(), 100);
    // Both threads are joined before the first ASSERT: a fatal failure returns from the test, and
    // destroying a thread that is still joinable ends the program.
    a.join();
    b.join();
    ASSERT_EQ(failures.load(), 0) << firstFailure;
    EXPECT_EQ(sameEntered.load(), 1) << "the replay sent to both is entered by one";
    EXPECT_EQ(acknowledged.size(), 80u);

    // Each reads the other's entries; the table is the same from both.
    const Reply fromFirst = get(first->port(), "/api/scores?limit=100");
    const Reply fromSecond = get(second.port(), "/api/scores?limit=100");
    // 40 of each client and the one sent to both make 81, which the limit of 100 leaves room for.
    // acknowledged has 80, since the shared game's hash is not put into it.
    EXPECT_EQ(countOf(fromFirst.body, "\"place\""), 81);
    EXPECT_EQ(fromFirst.body, fromSecond.body);
    EXPECT_EQ(fromFirst.headers.at("etag"), fromSecond.headers.at("etag"));

    // The first killed in the middle of submissions: what it acknowledged
    // is there for the second, and for a new first on the same table.
    std::atomic<bool> go{true};
    // Starts at seed 2000, clear of the games already entered. It ends at the first request
    // without an answer, which the kill brings about, or when go is cleared. A submission cut off
    // by the kill is not recorded: the test asks only for what was acknowledged.
    std::thread load([&] {
        for (int i = 2000; go; ++i) {
            const Reply r = post(first->port(), gameOfSeed(i));
            if (r.status == 201) {
                std::lock_guard<std::mutex> lock(mutex);
                acknowledged.insert(r.body.substr(9, 64));
            }
            if (r.status == 0)
                break;
        }
    });
    // Time for some submissions to be acknowledged before the kill; the size compared with 80
    // below proves that some were.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // SIGKILL cannot be caught, so the server has no chance to write anything out on its way down.
    // The expected result is 128 plus the signal's number.
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
    go = false;
    // Joined before first is assigned again, since the thread reads first->port() in its loop.
    // After this acknowledged has no writer and needs no lock.
    load.join();
    first = std::make_unique<ServerProcess>(args);
    EXPECT_GT(acknowledged.size(), 80u);
    for (const std::string& hash : acknowledged)
        for (const int port : {second.port(), first->port()}) {
            // Goes over the 80 hashes of the first phase too, each asked of both servers.
            const Reply r = get(port, "/api/replays/" + hash);
            ASSERT_EQ(r.status, 200) << "the server on port " << port << ", the replay " << hash << ": "
                                     << (r.status ? r.body : "no answer within 10 s");
        }
}

// --list and --remove on the shared table while a server serves it.
TEST(ServerPostgres, ARemovedGameLeavesTheSharedTableAndStaysOut)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0"});
    // Runs the server's own program as a second process on the same database, through the shell,
    // while the server keeps serving. Gives its exit code, or -1 if it did not exit normally, and
    // what it wrote to both streams. The single quotes keep the shell from reading characters of
    // the URL as its own, and each run overwrites the file "out".
    const auto command = [&](const std::string& args) {
        const std::string cmd = "'" + builtServer() + "' --db '" + cluster.url() + "' " + args + " >'" + dir / "out" +
                                "' 2>&1";
        const int raw = std::system(cmd.c_str());
        return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out"));
    };
    // Kept as text because each is posted twice: once to enter it, and once after its removal to
    // see it refused.
    const std::string three = gameOfSeed(3), four = gameOfSeed(4);
    const Reply first = post(server.port(), three);
    ASSERT_EQ(first.status, 201) << first.body;
    ASSERT_EQ(post(server.port(), four).status, 201);
    const std::string hash = first.body.substr(9, 64);
    EXPECT_EQ(countOf(command("--list").second, "\tAnn\t"), 2);

    // Removal by hash takes one entry. The other stays in the table, and the same replay sent
    // again gets 422 instead of being entered anew.
    const auto [status, out] = command("--remove " + hash);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(countOf(out, hash), 1) << out;
    EXPECT_EQ(post(server.port(), three).status, 422);
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);

    // Removal by name takes the entry that is left. Repeated, it finds nothing and exits with 1,
    // and the list is down to its heading line.
    EXPECT_EQ(command("--remove Ann").first, 0);
    EXPECT_EQ(command("--remove Ann").first, 1);
    EXPECT_EQ(command("--list").second, "place\tname\tscore\tlevel\tdate\thash\n");
    EXPECT_EQ(post(server.port(), four).status, 422);
}

// With the database server stopped where it stands, the page's files and
// the table held in memory are answered while a submission waits for it;
// the submission is answered once the database goes on.
TEST(ServerPostgres, AStalledDatabaseLeavesThePageAndTheTableAnsweringWhileASubmissionWaits)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    std::ofstream(dir / "index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0"});
    ASSERT_EQ(post(server.port(), gameOfSeed(5)).status, 201);
    const std::string six = gameOfSeed(6);
    // Reads the table once with its single entry while the database still answers; the requests
    // made during the stall expect this same entry.
    ASSERT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);

    ASSERT_TRUE(cluster.pause());
    // -1 means that post has not returned yet. It differs from any status, and from the 0 of a
    // request without an answer.
    std::atomic<int> submitted{-1};
    // Blocks in post until the database goes on. Until the join below the checks are EXPECTs,
    // since a fatal one would leave the test with this thread still running.
    std::thread submission([&] { submitted = post(server.port(), six).status; });
    // Within the second the table is answered as read, and past it, when
    // the server would read the database again.
    for (const int waitMs : {0, 1200, 300}) {
        // The waits add up: the rounds begin about 0, 1200 and 1500 ms after the pause. That also
        // stays far below the 10 s after which a client here gives up on an answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        const auto sent = std::chrono::steady_clock::now();
        const Reply page = get(server.port(), "/index.html");
        const Reply table = get(server.port(), "/api/scores");
        // The table around a hash that is not in it: a 404 is the right answer, and it too must
        // come without the database.
        const Reply around = get(server.port(), "/api/scores?period=day&around=" + std::string(64, 'a'));
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(page.status, 200) << "after " << waitMs << " ms";
        EXPECT_EQ(table.status, 200) << "after " << waitMs << " ms";
        EXPECT_EQ(countOf(table.body, "\"place\""), 1) << table.body;
        EXPECT_EQ(around.status, 404) << around.body;
        EXPECT_LT(took, std::chrono::seconds(5)) << "the page or the table waited for the stalled database";
    }
    // Has to be read before resume, after which the submission may be answered at any moment.
    EXPECT_EQ(submitted.load(), -1) << "a submission was answered with the database stalled";
    EXPECT_TRUE(cluster.resume());
    submission.join();
    EXPECT_EQ(submitted.load(), 201);
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 2);
}

// Whether check turns true within seconds, asked every 100 ms.
template <typename Check>
bool within(int seconds, Check check)
{
    // The check runs at least once, even with 0 seconds, and the deadline is looked at only after
    // a check that failed. A slow check can therefore overrun it by its own length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The database goes down before the server is started, so the server has never had a connection.
// It must still listen, serve its files, and answer whatever needs the database with 503 until it
// can connect on its own.
TEST(ServerPostgres, StartsWhileTheDatabaseIsDownIsBusyMeanwhileAndServesOnceItComesUp)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    std::ofstream(dir / "index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
    const std::string five = gameOfSeed(5);
    ASSERT_TRUE(cluster.stop());
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0", "--db-connections", "2"},
                         builtServer(), dir / "err");
    EXPECT_EQ(get(server.port(), "/index.html").status, 200);
    // All three are sent before the loop looks at the first: a submission, a read of the table and
    // the readiness check. Each must name a time to retry and carry a JSON error.
    for (const Reply& busy : {post(server.port(), five), get(server.port(), "/api/scores"),
                              get(server.port(), "/readyz")}) {
        EXPECT_EQ(busy.status, 503) << busy.body;
        EXPECT_TRUE(busy.headers.count("retry-after")) << busy.body;
        EXPECT_TRUE(busy.body.starts_with("{\"error\":\"")) << busy.body;
    }
    EXPECT_NE(readWhole(dir / "err").find("the PostgreSQL database cannot be reached"), std::string::npos);

    ASSERT_TRUE(cluster.start());
    int status = 0;
    // The same game is sent again until it is entered. A replay already in the table is answered
    // with 200, so reaching 201 also shows that the tries answered as busy had entered nothing.
    EXPECT_TRUE(within(20, [&] { return (status = post(server.port(), five).status) == 201; })) << status;
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);
    EXPECT_EQ(get(server.port(), "/readyz").status, 200);
    EXPECT_NE(readWhole(dir / "err").find("the PostgreSQL database is reached again"), std::string::npos);
}

// The database ends every connection of the server's (as a restart of it
// would): the next requests are answered on new ones, none of them busy.
TEST(ServerPostgres, LostConnectionsAreReplacedWithoutARequestFailing)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0", "--db-connections", "3"});
    ASSERT_EQ(post(server.port(), gameOfSeed(5)).status, 201);
    const std::string six = gameOfSeed(6);
    // A connection of the test's own, from which it ends the server's.
    PGconn* admin = PQconnectdb(cluster.url().c_str());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    const auto ended = [&] {
        // Ends the client connections other than the one asking; the filter on backend_type spares
        // the database's own processes. The result is the number of rows, or -1 if the query
        // failed.
        PGresult* r = PQexec(admin, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                    "WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()");
        const int count = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        // After atoi, since the text PQgetvalue points to belongs to the result.
        PQclear(r);
        return count;
    };
    EXPECT_GE(ended(), 1);
    const Reply entered = post(server.port(), six);
    EXPECT_EQ(entered.status, 201) << entered.body;
    // A second round, on the connections that replaced the first ones. This time the readiness
    // check is the first request to meet the loss.
    EXPECT_GE(ended(), 1);
    EXPECT_EQ(get(server.port(), "/readyz").status, 200);
    // Six was entered above, so sending it again gives 200 and adds nothing: the metric stays at
    // 2.
    EXPECT_EQ(post(server.port(), six).status, 200);
    EXPECT_NE(get(server.port(), "/metrics").body.find("\ntallybot_entries 2\n"), std::string::npos);
    PQfinish(admin);
}

// Takes the database away and brings it back, comparing readiness, liveness and the entries metric
// at each stage. Before that it looks at how the server's start line names its store.
TEST(ServerPostgres, ReadinessFollowsTheDatabaseServerAndTheLogNamesItWithoutItsUser)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    ServerProcess server({"--db", cluster.url(), "--site", dir.path(), "--rate", "0"}, builtServer(), dir / "err");
    const std::string start = readWhole(dir / "err");
    EXPECT_NE(start.find(" store=postgresql://"), std::string::npos) << start;
    EXPECT_NE(start.find(":5432/postgres "), std::string::npos) << start;
    // The URL may show host, port and database, but the user in neither of the two forms a
    // connection string can give it.
    EXPECT_EQ(start.find("tallybot@"), std::string::npos) << start;
    EXPECT_EQ(start.find("user="), std::string::npos) << start;

    EXPECT_EQ(get(server.port(), "/readyz").status, 200);
    ASSERT_EQ(post(server.port(), gameOfSeed(5)).status, 201);
    EXPECT_NE(get(server.port(), "/metrics").body.find("\ntallybot_entries 1\n"), std::string::npos);

    ASSERT_TRUE(cluster.stop());
    const Reply down = get(server.port(), "/readyz");
    EXPECT_EQ(down.status, 503) << down.body;
    EXPECT_TRUE(down.headers.count("retry-after"));
    // Liveness does not depend on the database: the process is well even while it is not ready.
    EXPECT_EQ(get(server.port(), "/healthz").status, 200);
    // Without the database the metric is left out, not shown with an old value or 0. The search
    // has no line break in front, so a line of description naming it would be found too.
    EXPECT_EQ(get(server.port(), "/metrics").body.find("tallybot_entries "), std::string::npos);

    ASSERT_TRUE(cluster.start());
    // Asked once, without polling: the first check after the database is back must already
    // succeed.
    const Reply up = get(server.port(), "/readyz");
    EXPECT_EQ(up.status, 200) << up.body;
    EXPECT_NE(get(server.port(), "/metrics").body.find("\ntallybot_entries 1\n"), std::string::npos);
}

} // namespace
