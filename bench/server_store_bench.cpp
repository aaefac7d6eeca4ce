// The score server's table as it grows: submissions (of a short game, each
// verified and answered with its places) a second with 0, 20,000
// and 200,000 entries in the SQLite table (the submitted game placing below
// them all, where counting the rows above it would cost the most), and the
// page's index and the table a second while 8 clients send a replay the
// server knows already, beside the same without them.  The table is filled
// with SQL before the server starts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "BinaryRun.h"
#include "ServerLoad.h"
#include "server/SqlSchema.h"
#include "support/ServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallybot::testing;

constexpr int Submitters = 8;
constexpr int Workers = 4;

void exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "server_store_bench: %s\n", error ? error : "sqlite failed");
        std::exit(1);
    }
}

// A table of count entries, each of its own replay, all scoring above the
// benched game.
void fill(const std::string& file, int count)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        std::exit(1);
    exec(db, "PRAGMA journal_mode=WAL");
    for (const char* sql : tallybot::server::schemaStatements(tallybot::server::SqlDialect::Sqlite))
        exec(db, sql);
    exec(db, "BEGIN");
    sqlite3_stmt* statements[3];
    const char* sql[3] = {"INSERT INTO replays (hash, received, text) VALUES (?1, ?2, 'r')",
                          "INSERT INTO entries (hash, game, name, score, level, received) VALUES (?1, 1, 'Fill', ?3, 1, ?2)",
                          "INSERT INTO games (identity, hash, game) VALUES ('fill' || ?1, ?1, 1)"};
    for (int s = 0; s < 3; ++s)
        sqlite3_prepare_v2(db, sql[s], -1, &statements[s], nullptr);
    for (int i = 0; i < count; ++i) {
        char hash[65];
        std::snprintf(hash, sizeof hash, "%064x", i);
        for (sqlite3_stmt* st : statements) {
            sqlite3_bind_text(st, 1, hash, 64, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, 1700000000 + i);
            sqlite3_bind_double(st, 3, 1e6 + (i % 5000));
            if (sqlite3_step(st) != SQLITE_DONE)
                std::exit(1);
            sqlite3_reset(st);
        }
    }
    for (sqlite3_stmt* st : statements)
        sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

struct Rate {
    double perSecond = 0;
    double p50 = 0, p99 = 0;
    int failed = 0;
};

// clients posting, each its next body, for seconds; the 2xx answers a second.
template <typename Body>
Rate submit(int port, int clients, double seconds, Body body)
{
    tallybot::HttpUrl url;
    url.host = "127.0.0.1";
    url.port = std::to_string(port);
    url.path = "/api/replays";
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> failed{0}, next{0};
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                const std::string text = body(next++);
                const Clock::time_point sent = Clock::now();
                const tallybot::HttpAnswer a = tallybot::httpPost(url, "text/plain", text, std::chrono::seconds(30));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (a.status == 200 || a.status == 201) {
                    std::lock_guard<std::mutex> lock(mutex);
                    latencies.push_back(ms);
                } else {
                    ++failed;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    Rate r;
    r.perSecond = static_cast<double>(latencies.size()) / std::chrono::duration<double>(Clock::now() - begin).count();
    r.p50 = bench::percentile(latencies, 0.5);
    r.p99 = bench::percentile(latencies, 0.99);
    r.failed = failed;
    return r;
}

// GETs of the path from 4 clients for seconds, each on a connection of its own; those answered 200 a second.
double reads(int port, const std::string& path, double seconds)
{
    std::atomic<long long> answered{0};
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&] {
            while (Clock::now() < end)
                answered += get(port, path).status == 200;
        });
    for (std::thread& t : threads)
        t.join();
    return static_cast<double>(answered) / std::chrono::duration<double>(Clock::now() - begin).count();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tallybot = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (tallybot.empty())
        return 1;
    const std::string server = bench::serverBeside(tallybot, "server_store_bench");
    if (server.empty())
        return 0;
    const std::string dir = bench::scratchDirectory();
    std::ofstream(dir + "/game.txt") << oneDotGame();
    bench::runBinary(tallybot, {"--headless", "game.txt", "--seed", "7", "--score-file", "table.sco", "--record",
                                "game.rep"},
                     dir);
    const std::string replay = bench::readWhole(dir + "/game.rep");
    std::ofstream(dir + "/index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";

    std::printf("Score server's table: %d clients posting the replay of a one-dot game (%.1f KiB) written anew each time, "
                "%d workers\n\n",
                Submitters, static_cast<double>(replay.size()) / 1024.0, Workers);
    std::printf("| figure | measured | target |\n|---|---|---|\n");
    // The three servers at once, measured in turn for 4 s each, five rounds:
    // the machine's other load falls on all three alike.  The median round.
    const int counts[] = {0, 20000, 200000};
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (const int count : counts) {
        const std::string file = dir + "/t" + std::to_string(count) + ".sqlite";
        fill(file, count);
        const Clock::time_point started = Clock::now();
        servers.push_back(std::make_unique<ServerProcess>(
            std::vector<std::string>{"--db", file, "--site", dir, "--rate", "0", "--verify-time", "0", "--workers", std::to_string(Workers)},
            server));
        // The table is read whole after the server listens: up once it answers.
        while (get(servers.back()->port(), "/api/scores").status != 200 &&
               Clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::printf("| start-up to the first answer of the table, %d entries | %.0f ms | |\n", count,
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::vector<Rate> rounds[3];
    for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < servers.size(); ++i)
            rounds[i].push_back(submit(servers[i]->port(), Submitters, 4,
                                       [&](int n) { return variant(replay, "bench-" + std::to_string(n + 100000 * round)); }));
    double empty = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::sort(rounds[i].begin(), rounds[i].end(), [](const Rate& x, const Rate& y) { return x.perSecond < y.perSecond; });
        const Rate& r = rounds[i][2];
        int failed = 0;
        for (const Rate& each : rounds[i])
            failed += each.failed;
        if (i == 0)
            empty = r.perSecond;
        const std::string target =
            counts[i] == 200000 ? "within 25% of 0 entries: at least " + std::to_string(static_cast<int>(empty * 0.75)) : "";
        std::printf("| submissions a second, %d entries in the table, median of 5 rounds (slowest-fastest; median / 99th "
                    "percentile latency; failed) | %.0f (%.0f-%.0f; %.1f / %.1f ms; %d) | %s |\n",
                    counts[i], r.perSecond, rounds[i].front().perSecond, rounds[i].back().perSecond, r.p50, r.p99,
                    failed, target.c_str());
    }

    // The page and the table beside clients that resend one known replay.
    const int port = servers[1]->port();
    const double page = reads(port, "/index.html", 3);
    const double table = reads(port, "/api/scores", 3);
    Rate resent;
    std::thread resend([&] { resent = submit(port, Submitters, 6.5, [&](int) { return replay; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double pageLoaded = reads(port, "/index.html", 3);
    const double tableLoaded = reads(port, "/api/scores", 3);
    resend.join();
    std::printf("| 20000 entries: /index.html a second, alone / while %d clients resend a known replay | %.0f / %.0f | "
                "at least half |\n",
                Submitters, page, pageLoaded);
    std::printf("| 20000 entries: /api/scores a second, alone / beside them | %.0f / %.0f | at least half |\n", table,
                tableLoaded);
    std::printf("| known replays resent a second meanwhile (failed) | %.0f (%d) | |\n", resent.perSecond,
                resent.failed);
    servers.clear();
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
