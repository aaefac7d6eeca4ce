// The score server under load: 50 clients submitting replays of ten minutes
// of scripted play (four games each) to the real tallybot-server with 4
// workers, for 30 s; the same clients paced at a half and a quarter of the
// rate it reached; the same load on a server of one worker, and the
// verification alone on one thread of this program, the worker's own work;
// then kill -9 in the middle of the load and a restart, with SQLite and
// (when a cluster can be started) PostgreSQL.  Every answer must be 2xx or
// 503 with Retry-After, and every 2xx replay must be in the table afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <time.h>
#include <vector>

#include "BinaryRun.h"
#include "ServerLoad.h"
#include "app/Verification.h"
#include "support/PostgresCluster.h"
#include "support/ServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallybot::testing;

constexpr int Clients = 50;
constexpr int Workers = 4;

struct Load {
    std::mutex mutex;
    std::vector<double> latencies; // of the 2xx answers, ms
    std::set<std::string> acknowledged;
    std::atomic<int> busy{0}, busyWithoutRetry{0}, other{0}, refused{0};
    std::atomic<int> next{0};
};

// Clients posting distinct replays until the end; paced: each waits this
// long between the starts of its requests (0: at once).
void drive(Load& load, const std::string& replay, int port, Clock::time_point end, double pacedSeconds,
           const std::atomic<bool>* stop = nullptr)
{
    tallybot::HttpUrl url;
    url.host = "127.0.0.1";
    url.port = std::to_string(port);
    url.path = "/api/replays";
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            auto start = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(pacedSeconds * c / Clients));
            while (Clock::now() < end && !(stop && *stop)) {
                if (pacedSeconds > 0)
                    std::this_thread::sleep_until(start);
                const std::string body = variant(replay, "bench-" + std::to_string(load.next++));
                const Clock::time_point sent = Clock::now();
                const tallybot::HttpAnswer a = tallybot::httpPost(url, "text/plain", body, std::chrono::seconds(30));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                start += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pacedSeconds));
                if (a.status == 201 || a.status == 200) {
                    std::lock_guard<std::mutex> lock(load.mutex);
                    load.latencies.push_back(ms);
                    load.acknowledged.insert(a.body.substr(9, 64));
                } else if (a.status == 503) {
                    ++load.busy;
                    if (a.head.find("\r\nRetry-After: ") == std::string::npos)
                        ++load.busyWithoutRetry;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                } else if (a.status == 0) {
                    ++load.refused; // the server gone (killed)
                } else {
                    ++load.other;
                }
            }
        });
    for (std::thread& t : clients)
        t.join();
}

// How many of the acknowledged replays the server has.
std::size_t kept(int port, const std::set<std::string>& hashes)
{
    std::size_t n = 0;
    for (const std::string& h : hashes)
        n += get(port, "/api/replays/" + h).status == 200;
    return n;
}

void killAndRestart(const char* which, const std::vector<std::string>& args, const std::string& server,
                    const std::string& replay)
{
    Load load;
    auto first = std::make_unique<ServerProcess>(args, server);
    std::atomic<bool> stop{false};
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        first->stop(SIGKILL);
    });
    drive(load, replay, first->port(), Clock::now() + std::chrono::seconds(4), 0, &stop);
    killer.join();
    ServerProcess again(args, server);
    const std::size_t found = kept(again.port(), load.acknowledged);
    std::printf("| kill -9 after 2 s of load (%s): acknowledged entries there after the restart | %zu of %zu | all |\n",
                which, found, load.acknowledged.size());
}

// The CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Distinct replays verified one after another on this thread for about
// seconds of its CPU: how many a second of CPU, the best of rounds of a
// second each (the machine's other load moves each round's figure).
double verifiedPerCpuSecond(const std::string& replay, double seconds)
{
    double best = 0;
    int n = 0;
    for (double spent = 0; spent < seconds;) {
        const double start = threadCpuSeconds();
        int verified = 0;
        while (threadCpuSeconds() - start < 1.0) {
            const tallybot::Verification v = tallybot::verifyReplayText(variant(replay, "bench-" + std::to_string(n++)), "bench");
            verified += v.status == 0 && !v.games.empty();
        }
        const double round = threadCpuSeconds() - start;
        best = std::max(best, verified / round);
        spent += round;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tallybot = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (tallybot.empty())
        return 1;
    const std::string server = bench::serverBeside(tallybot, "server_bench");
    if (server.empty())
        return 0;
    const std::string dir = bench::scratchDirectory();
    std::ofstream(dir + "/game.txt") << bench::scriptedGame(600, 7);
    bench::runBinary(tallybot, {"--headless", "game.txt", "--seed", "7", "--record", "game.rep"}, dir);
    const std::string replay = readWhole(dir + "/game.rep");

    // Every client is 127.0.0.1: no limit per client, of submissions or of
    // verification time.
    const std::vector<std::string> args{"--db", dir + "/table.sqlite", "--site", dir, "--rate", "0",
                                        "--verify-time", "0", "--workers", std::to_string(Workers)};
    std::printf("Score server: %d clients posting ten-minute replays (%.1f KiB, 4 games each), %d workers\n\n",
                Clients, static_cast<double>(replay.size()) / 1024.0, Workers);
    std::printf("| figure | measured | target |\n|---|---|---|\n");
    double rate = 0;
    {
        ServerProcess process(args, server);
        Load load;
        const Clock::time_point begin = Clock::now();
        drive(load, replay, process.port(), begin + std::chrono::seconds(30), 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        rate = static_cast<double>(load.latencies.size()) / seconds;
        std::printf("| saturated, 30 s: verified ten-minute replays a second | %.0f (%.0f games) | at least 100 |\n",
                    rate, rate * 4);
        std::printf("| saturated: latency of an entry, median / 99th percentile | %.0f / %.0f ms | |\n",
                    bench::percentile(load.latencies, 0.5), bench::percentile(load.latencies, 0.99));
        std::printf("| saturated: answers 503 (of them without Retry-After) / other errors | %d (%d) / %d | any (0) / 0 |\n",
                    load.busy.load(), load.busyWithoutRetry.load(), load.other.load() + load.refused.load());
        const std::size_t found = kept(process.port(), load.acknowledged);
        std::printf("| entries acknowledged and in the table | %zu of %zu | all |\n", found, load.acknowledged.size());

        // Below saturation: the clients paced to a half and a quarter of it.
        for (const int part : {2, 4}) {
            Load paced;
            const double each = Clients / (rate / part); // seconds between one client's requests
            drive(paced, replay, process.port(), Clock::now() + std::chrono::seconds(10), each);
            std::printf("| at 1/%d of that rate, 10 s: latency median / 99th percentile | %.0f / %.0f ms | "
                        "p99 under 250 ms |\n",
                        part, bench::percentile(paced.latencies, 0.5), bench::percentile(paced.latencies, 0.99));
            std::printf("| at 1/%d of that rate: answers 503 / other errors | %d / %d | 0 / 0 |\n", part,
                        paced.busy.load(), paced.other.load() + paced.refused.load());
        }
    }
    {
        // One worker: the same clients, 10 s.
        std::vector<std::string> one = args;
        one[1] = dir + "/one.sqlite";
        one.back() = "1";
        ServerProcess process(one, server);
        Load load;
        const Clock::time_point begin = Clock::now();
        drive(load, replay, process.port(), begin + std::chrono::seconds(10), 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("| one worker, saturated, 10 s: verified ten-minute replays a second | %.0f | at least 800 |\n",
                    static_cast<double>(load.latencies.size()) / seconds);
        std::printf("| one worker: answers 503 (of them without Retry-After) / other errors | %d (%d) / %d | any (0) / 0 |\n",
                    load.busy.load(), load.busyWithoutRetry.load(), load.other.load() + load.refused.load());
    }
    std::printf("| verification alone on one thread (verifyReplayText), best second of 5: replays per CPU second | %.0f | |\n",
                verifiedPerCpuSecond(replay, 5));
    std::vector<std::string> fresh = args;
    fresh[1] = dir + "/killed.sqlite";
    killAndRestart("SQLite", fresh, server, replay);
    PostgresCluster cluster;
    if (cluster.whyNot().empty()) {
        std::vector<std::string> pg = args;
        pg[1] = cluster.url();
        killAndRestart("PostgreSQL", pg, server, replay);
    } else {
        std::printf("| kill -9 (PostgreSQL) | not run: %s | |\n", cluster.whyNot().c_str());
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
