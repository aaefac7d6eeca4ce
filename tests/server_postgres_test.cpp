// Servers that share one table in PostgreSQL: a real cluster started by the
// test, two real servers on it, submitting at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/PostgresCluster.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;

std::string startingAt(const std::string& replay, int n)
{
    const std::string program = "program tallybot " TALLYBOT_VERSION;
    std::string out = replay;
    out.insert(out.find(program) + program.size(), " copy-" + std::to_string(n));
    return out;
}

TEST(ServerPostgres, TwoServersShareOneTableAndLoseNothingAcknowledgedToAKill)
{
    PostgresCluster cluster;
    if (!cluster.whyNot().empty())
        GTEST_SKIP() << cluster.whyNot();
    ScratchDir dir("server-pg");
    const std::vector<std::string> args{"--db", cluster.url(), "--site", dir.path(), "--rate", "0", "--workers", "2"};
    auto first = std::make_unique<ServerProcess>(args);
    ServerProcess second(args);
    const std::string replay = recordReplay(standStillGame(), "--seed 5");

    // Both at once: each its own replays, and one replay sent to both.
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> sameEntered{0}, failures{0};
    const auto client = [&](int port, int from) {
        for (int i = from; i < from + 40; ++i) {
            const Reply r = post(port, startingAt(replay, i));
            if (r.status == 201) {
                std::lock_guard<std::mutex> lock(mutex);
                acknowledged.insert(r.body.substr(9, 64));
            } else {
                ++failures;
            }
        }
        sameEntered += post(port, startingAt(replay, 1000)).status == 201;
    };
    std::thread a(client, first->port(), 0), b(client, second.port(), 100);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sameEntered.load(), 1) << "the replay sent to both is entered by one";
    EXPECT_EQ(acknowledged.size(), 80u);

    // Each reads the other's entries; the table is the same from both.
    const Reply fromFirst = get(first->port(), "/api/scores?limit=100");
    const Reply fromSecond = get(second.port(), "/api/scores?limit=100");
    EXPECT_EQ(countOf(fromFirst.body, "\"place\""), 81);
    EXPECT_EQ(fromFirst.body, fromSecond.body);
    EXPECT_EQ(fromFirst.headers.at("etag"), fromSecond.headers.at("etag"));

    // The first killed in the middle of submissions: what it acknowledged
    // is there for the second, and for a new first on the same table.
    std::atomic<bool> go{true};
    std::thread load([&] {
        for (int i = 2000; go; ++i) {
            const Reply r = post(first->port(), startingAt(replay, i));
            if (r.status == 201) {
                std::lock_guard<std::mutex> lock(mutex);
                acknowledged.insert(r.body.substr(9, 64));
            }
            if (r.status == 0)
                break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(first->stop(SIGKILL), 128 + SIGKILL);
    go = false;
    load.join();
    first = std::make_unique<ServerProcess>(args);
    EXPECT_GT(acknowledged.size(), 80u);
    for (const std::string& hash : acknowledged) {
        EXPECT_EQ(get(second.port(), "/api/replays/" + hash).status, 200) << hash;
        EXPECT_EQ(get(first->port(), "/api/replays/" + hash).status, 200) << hash;
    }
}

} // namespace
