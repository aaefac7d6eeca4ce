// A client's allowance of verification time: the bucket on a clock of the
// test's own, and the real server refusing a client whose replays cost
// much before one whose replays cost little.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "server/RateLimit.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using tallybot::server::VerifyAllowance;
using namespace std::chrono_literals;

TEST(ServerAllowance, EachVerificationHoldsItsLongestTimeWhileItRunsAndThenCostsWhatItTook)
{
    VerifyAllowance allowance(20, 10); // 20 s a minute; a verification holds 10 s
    const VerifyAllowance::Clock::time_point t0{};
    std::vector<int> turns; // of those that waited, as they were called
    const auto turn = [&](int retry) { turns.push_back(retry); };
    // Two at once; a third waits for one of them; another address has its own.
    EXPECT_EQ(allowance.start("a", turn, t0), 0);
    EXPECT_EQ(allowance.start("a", turn, t0), 0);
    EXPECT_EQ(allowance.start("a", turn, t0), -1);
    EXPECT_EQ(allowance.start("b", turn, t0), 0);
    EXPECT_TRUE(turns.empty());
    // A cheap one ends: the one that waited starts in its room.
    allowance.spent("a", 0.01, t0);
    EXPECT_EQ(turns, std::vector<int>{0});
    EXPECT_EQ(allowance.start("a", turn, t0), -1);
    // 10 s left, and 10 held by the one still running: no room.
    allowance.spent("a", 9.99, t0);
    EXPECT_EQ(turns, std::vector<int>{0});
    allowance.spent("a", 0, t0 + 15s); // 5 s more came meanwhile
    EXPECT_EQ(turns, (std::vector<int>{0, 0}));
    // Both that run end having cost all the bucket held and more: spent,
    // refused for the 4.99 s short to come again at 1/3 s a second.
    allowance.spent("a", 10, t0 + 15s);
    allowance.spent("a", 9.99, t0 + 15s);
    int retry = 0;
    EXPECT_FALSE(allowance.mayTry("a", retry, t0 + 15s));
    EXPECT_EQ(retry, 15);
    EXPECT_EQ(allowance.start("a", turn, t0 + 15s), 15);
    EXPECT_FALSE(allowance.mayTry("a", retry, t0 + 29s));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(allowance.mayTry("a", retry, t0 + 30s));
    EXPECT_TRUE(allowance.mayTry("b", retry, t0)) << "another address is not spent";
    // One that waits while the bucket is spent is refused then.
    EXPECT_EQ(allowance.start("c", turn, t0), 0);
    EXPECT_EQ(allowance.start("c", turn, t0), 0);
    EXPECT_EQ(allowance.start("c", turn, t0), -1);
    allowance.spent("c", 25, t0);
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns.back(), 15);
    // Filled up to its 20 s and no further, however long it rests.
    allowance.spent("c", 0, t0 + 1h);
    EXPECT_EQ(allowance.start("c", turn, t0 + 2h), 0);
    EXPECT_EQ(allowance.start("c", turn, t0 + 2h), 0);
    EXPECT_EQ(allowance.start("c", turn, t0 + 2h), -1);
}

TEST(ServerAllowance, NoAllowanceStartsEveryVerificationAndOneClientMayHaveAFewWaitingAtMost)
{
    VerifyAllowance none(0, 10);
    const VerifyAllowance::Clock::time_point t0{};
    int retry = 0;
    int called = 0;
    const auto turn = [&](int) { ++called; };
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(none.start("a", turn, t0), 0);
    none.spent("a", 1000, t0);
    EXPECT_TRUE(none.mayTry("a", retry, t0));
    VerifyAllowance allowance(20, 10);
    EXPECT_EQ(allowance.start("a", turn, t0), 0);
    EXPECT_EQ(allowance.start("a", turn, t0), 0);
    for (std::size_t i = 0; i < VerifyAllowance::MostWaiting; ++i) {
        EXPECT_TRUE(allowance.mayTry("a", retry, t0)) << i;
        EXPECT_EQ(allowance.start("a", turn, t0), -1);
    }
    EXPECT_FALSE(allowance.mayTry("a", retry, t0));
    EXPECT_GE(retry, 1);
    EXPECT_TRUE(allowance.mayTry("b", retry, t0));
    // Each that ends cheaply lets one more start.
    allowance.spent("a", 0.001, t0);
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(allowance.mayTry("a", retry, t0));
    EXPECT_EQ(called, 1);
}

// Play that keeps going: a key every 0.3 s, chosen by seed, for seconds;
// its games end and others begin.
std::string longPlay(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    const char* keys[] = {"up", "down", "left", "right", "enter"};
    std::string s = "key enter\n";
    for (double t = 0; t < seconds; t += 0.3)
        s += std::string("wait 0.3\nkey ") + keys[rng() % 5] + "\n";
    return s;
}

TEST(ServerAllowance, AClientOfCostlyReplaysIsRefusedBeforeOneOfCheapOnesAndAnotherAddressIsNot)
{
    ScratchDir dir("server-allowance");
    // Half a second of verification a minute for each client, and no limit
    // on the number of submissions.
    ServerProcess server({"--db", dir / "table.sqlite", "--site", dir.path(), "--rate", "0", "--verify-time", "0.5",
                          "--workers", "2"});
    const std::string costly = recordReplay(longPlay(3600, 3), "--seed 3");
    // The costly client sends until it is refused.
    int taken = 0;
    Reply refused;
    for (int i = 0; i < 100 && refused.status == 0; ++i) {
        const Reply r = postFrom("127.0.0.2", server.port(), variant(costly, "again-" + std::to_string(i)));
        if (r.status == 429)
            refused = r;
        else
            ASSERT_TRUE(r.status == 201 || r.status == 200) << r.status << " " << r.body;
        taken += r.status != 429;
    }
    ASSERT_EQ(refused.status, 429) << "a hundred hours of play were verified for one client";
    EXPECT_NE(refused.body.find("\"error\":\"too costly\""), std::string::npos) << refused.body;
    ASSERT_EQ(refused.headers.count("retry-after"), 1u);
    EXPECT_GE(std::stoi(refused.headers.at("retry-after")), 1);
    // A client of cheap replays sends more than that many and is never refused.
    for (int i = 0; i < 2 * taken + 4; ++i) {
        const Reply r = postFrom("127.0.0.3", server.port(), gameOfSeed(100 + i));
        EXPECT_EQ(r.status, 201) << "cheap submission " << i << ": " << r.body;
    }
    // Another client's costly replay is verified.
    EXPECT_EQ(postFrom("127.0.0.4", server.port(), variant(costly, "other")).status, 200);
    // Reads of the refused client are not limited by it.
    Connection read(server.port(), "127.0.0.2");
    read.send("GET /api/scores HTTP/1.0\r\n\r\n");
    EXPECT_EQ(parseReply(read.readAll()).status, 200);
}

TEST(ServerAllowance, ManySubmissionsOfOneClientAtOnceWaitTheirTurnRatherThanBeRefused)
{
    ScratchDir dir("server-allowance");
    // The default allowance: two of a client's verifications at once.
    ServerProcess server({"--db", dir / "table.sqlite", "--site", dir.path(), "--rate", "0", "--workers", "4"});
    constexpr int Clients = 12;
    std::vector<std::string> replays;
    for (int i = 0; i < Clients; ++i)
        replays.push_back(gameOfSeed(200 + i));
    std::vector<int> status(Clients);
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] { status[i] = postFrom("127.0.0.5", server.port(), replays[i]).status; });
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < Clients; ++i)
        EXPECT_EQ(status[i], 201) << "submission " << i;
    EXPECT_EQ(countOf(get(server.port(), "/api/scores?limit=100").body, "\"place\""), Clients);
}

} // namespace
