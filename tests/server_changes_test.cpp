// The table of changes that servers sharing a database read: forgotten once
// every server could have read it, kept within its bound by the real
// tallybot-server, with SQLite and (where a cluster can be started)
// PostgreSQL, while a second server that had not read the changes
// forgotten reads the whole table again and misses none, and --list has
// every entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support/PostgresCluster.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace std::chrono_literals;

// A sample of a server's /metrics, -1 when it has none.
double metric(int port, const std::string& name)
{
    const Reply r = get(port, "/metrics");
    const std::size_t at = r.body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(r.body.c_str() + at + name.size() + 2);
}

long long sqliteChanges(const std::string& file)
{
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM changes", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            n = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return n;
}

long long postgresChanges(const std::string& url)
{
    PGconn* c = PQconnectdb(url.c_str());
    long long n = -1;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, "SELECT COUNT(*) FROM changes");
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            n = std::atoll(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    PQfinish(c);
    return n;
}

// Two servers on db keeping 3 changes and none for longer: the second reads
// the table once, then the first enters six games and a removal is made
// with --remove, past what the second read; the changes shrink to 3, and
// the second then has every entry.
void forgetsAndMissesNothing(const std::string& db, const std::function<long long()>& changes)
{
    ScratchDir dir("server-changes");
    std::vector<std::string> games;
    for (int seed = 21; seed <= 27; ++seed)
        games.push_back(gameOfSeed(seed));
    const std::vector<std::string> args{"--db", db, "--site", dir.path(), "--rate", "0", "--changes-kept", "3,0"};
    ServerProcess first(args), second(args);
    ASSERT_EQ(post(second.port(), games[0]).status, 201);
    std::string removed;
    for (std::size_t i = 1; i < games.size(); ++i) {
        const Reply r = post(first.port(), games[i]);
        ASSERT_EQ(r.status, 201) << r.body;
        if (i == 3)
            removed = r.body.substr(9, 64);
    }
    const std::string command = "'" + builtServer() + "' --db '" + db + "' ";
    ASSERT_EQ(std::system((command + "--remove " + removed + " >/dev/null 2>&1").c_str()), 0);
    // 7 entries and a removal noted: 8 changes, then 3 once the first has
    // forgotten them after a reading (at most one a second).
    EXPECT_GE(changes(), 3);
    long long left = changes();
    for (int tries = 0; tries < 50 && left > 3; ++tries) {
        std::this_thread::sleep_for(100ms);
        metric(first.port(), "tallybot_entries"); // a reading, after which it may forget
        left = changes();
    }
    EXPECT_EQ(left, 3);
    EXPECT_GE(metric(first.port(), "tallybot_changes_forgotten_total"), 5);
    // The first had read them all: it keeps its table as it is.
    EXPECT_EQ(metric(first.port(), "tallybot_table_reloads_total"), 0);
    EXPECT_EQ(metric(first.port(), "tallybot_entries"), 6);

    // The second had read one: it reads the whole table again, once (the
    // count of entries waits for that reading; the page's table may not).
    EXPECT_EQ(metric(second.port(), "tallybot_entries"), 6);
    const Reply table = get(second.port(), "/api/scores?limit=100");
    EXPECT_EQ(countOf(table.body, "\"place\""), 6) << table.body;
    EXPECT_EQ(countOf(table.body, removed), 0) << table.body;
    EXPECT_EQ(metric(second.port(), "tallybot_table_reloads_total"), 1);
    // And it follows the changes from there as before.
    ASSERT_EQ(post(first.port(), gameOfSeed(28)).status, 201);
    EXPECT_EQ(metric(second.port(), "tallybot_entries"), 7);
    EXPECT_EQ(metric(second.port(), "tallybot_table_reloads_total"), 1);

    const std::string list = dir / "list.txt";
    ASSERT_EQ(std::system((command + "--list >'" + list + "' 2>&1").c_str()), 0);
    EXPECT_EQ(countOf(readWhole(list), "\tAnn\t"), 7) << readWhole(list);
}

TEST(ServerChanges, SqliteKeepsItsChangesBoundedAndASecondServerMissesNone)
{
    ScratchDir dir("server-changes");
    const std::string file = dir / "table.sqlite";
    forgetsAndMissesNothing(file, [&] { return sqliteChanges(file); });
}

TEST(ServerChanges, PostgresKeepsItsChangesBoundedAndASecondServerMissesNone)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    forgetsAndMissesNothing(cluster.url(), [&] { return postgresChanges(cluster.url()); });
}

// Changes younger than their time are kept, however few rows are to be.
TEST(ServerChanges, ChangesYoungerThanTheirTimeAreKept)
{
    ScratchDir dir("server-changes");
    const std::string file = dir / "table.sqlite";
    ServerProcess server({"--db", file, "--site", dir.path(), "--rate", "0", "--changes-kept", "1,3600"});
    for (int seed = 31; seed <= 33; ++seed)
        ASSERT_EQ(post(server.port(), gameOfSeed(seed)).status, 201);
    std::this_thread::sleep_for(1200ms);
    for (int i = 0; i < 3; ++i) {
        metric(server.port(), "tallybot_entries");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(sqliteChanges(file), 3);
    EXPECT_EQ(metric(server.port(), "tallybot_changes_forgotten_total"), 0);
}

} // namespace
