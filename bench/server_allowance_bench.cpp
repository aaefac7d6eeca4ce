// The score server while one client sends costly replays: 30 replays of an
// hour of scripted play each (23 games), all at once from one loopback
// address, and a moment later a valid ten-minute replay from another; how
// long that one waits for its answer, with each client's allowance of
// verification time at its default and with none (--verify-time 0), on 4
// workers.  Five rounds of each, with a fresh server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "BinaryRun.h"
#include "support/ServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallybot::testing;

constexpr int Costly = 30;
constexpr int Rounds = 5;

struct Round {
    double waitMs = 0;  // of the valid submission, to its answer
    int status = 0;     // its answer's
    int refused = 0;    // costly ones answered 429
};

Round round(const std::string& server, const std::vector<std::string>& args, const std::string& costly,
            const std::string& valid, int n)
{
    // The server's log to a file, not among the figures.
    ServerProcess process(args, server, args.at(1) + ".log");
    Round r;
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < Costly; ++i)
        senders.emplace_back([&, i] {
            const std::string word = "costly-" + std::to_string(n * Costly + i);
            if (postFrom("127.0.0.2", process.port(), variant(costly, word), 60000).status == 429)
                ++refused;
        });
    // The costly ones are on their way; the valid one comes among them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point sent = Clock::now();
    r.status = postFrom("127.0.0.3", process.port(), variant(valid, "valid-" + std::to_string(n)), 60000).status;
    r.waitMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    for (std::thread& t : senders)
        t.join();
    r.refused = refused;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tallybot = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (tallybot.empty())
        return 1;
    const std::string server = bench::serverBeside(tallybot, "server_allowance_bench");
    if (server.empty())
        return 0;
    const std::string dir = bench::scratchDirectory();
    std::ofstream(dir + "/long.txt") << bench::scriptedGame(3600, 11);
    std::ofstream(dir + "/valid.txt") << bench::scriptedGame(600, 7);
    bench::runBinary(tallybot, {"--headless", "long.txt", "--seed", "11", "--record", "long.rep"}, dir);
    bench::runBinary(tallybot, {"--headless", "valid.txt", "--seed", "7", "--record", "valid.rep"}, dir);
    const std::string costly = readWhole(dir + "/long.rep"), valid = readWhole(dir + "/valid.rep");
    const bench::Run one = bench::runBinary(tallybot, {"--verify", "long.rep"}, dir);

    std::printf("Score server: %d replays of an hour of play (%.0f KiB, --verify %.0f ms) at once from one address,\n"
                "and a ten-minute replay from another 20 ms later, 4 workers, %d rounds\n\n",
                Costly, static_cast<double>(costly.size()) / 1024.0, one.wallSeconds * 1000, Rounds);
    std::printf("| figure | measured | target |\n|---|---|---|\n");
    for (const bool allowance : {true, false}) {
        std::vector<double> waits;
        int refused = 0, failed = 0;
        for (int n = 0; n < Rounds; ++n) {
            std::vector<std::string> args{"--db", dir + "/table-" + std::to_string(allowance) + std::to_string(n) +
                                                      ".sqlite",
                                          "--site", dir, "--rate", "0", "--workers", "4"};
            if (!allowance)
                args.insert(args.end(), {"--verify-time", "0"});
            const Round r = round(server, args, costly, valid, n);
            waits.push_back(r.waitMs);
            refused += r.refused;
            failed += r.status != 201;
        }
        std::sort(waits.begin(), waits.end());
        std::printf("| %s: the valid submission's wait, median / worst | %.0f / %.0f ms | %s |\n",
                    allowance ? "allowance at its default (20 s a minute)" : "no allowance (--verify-time 0)",
                    waits[waits.size() / 2], waits.back(), allowance ? "under 1 s" : "");
        std::printf("| %s: costly ones refused 429 / valid ones not entered | %d of %d / %d | |\n",
                    allowance ? "allowance" : "no allowance", refused, Costly * Rounds, failed);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
