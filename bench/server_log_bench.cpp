// The access log's cost: two score servers in this process, one with its
// log written to a file (as a service manager's pipe takes it) and one with
// no log, served over loopback to 16 client threads in turns: reads of the
// table a second, then verified submissions a second (distinct copies of a
// short replay).  Each round has a turn of each, one right after the
// other, so that a load elsewhere on the machine falls on both alike; the
// figure is the median of the rounds' ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/Database.h"
#include "server/HttpServer.h"
#include "server/ServerLog.h"
#include "support/ServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallybot::server;
using namespace tallybot::testing;

constexpr int Clients = 16;
constexpr auto Round = std::chrono::milliseconds(1000);
constexpr int Rounds = 20;

struct Served {
    ScratchDir dir{"server-log-bench"};
    std::unique_ptr<Database> database = openDatabase(dir / "table.sqlite");
    WorkQueue queue{4, 256};
    ScoreService service{*database, queue, ServiceSettings{}};
    Site site;
    RateLimit limit{0};
    std::FILE* file = std::fopen((dir / "log").c_str(), "w");
    ServerLog log{LogFormat::Text, file};
    std::unique_ptr<HttpServer> server;
    explicit Served(bool logged)
    {
        HttpSettings http;
        http.listen = {{"127.0.0.1", 0}};
        http.connectionsPerAddress = 1024;
        server = std::make_unique<HttpServer>(service, site, limit, http, logged ? &log : nullptr);
    }
    ~Served()
    {
        server.reset();
        queue.finish();
        std::fclose(file);
    }
};

// Requests a second from the clients for one round; request gives the
// status of the one numbered n.
template <class Request>
double perSecond(Request request, int& failures)
{
    std::atomic<long long> done{0};
    std::atomic<int> failed{0};
    std::atomic<int> next{0};
    const Clock::time_point end = Clock::now() + Round;
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&] {
            while (Clock::now() < end) {
                const int status = request(next++);
                if (status < 200 || status > 299)
                    ++failed;
                else
                    ++done;
            }
        });
    for (std::thread& t : clients)
        t.join();
    failures += failed;
    return static_cast<double>(done) / std::chrono::duration<double>(Round).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    const std::string replay = recordReplay(oneDotGame());
    // Both servers at once, one turn each in every round: the two turns of
    // a round are a second apart, under the same load of the machine.
    Served off(false), on(true);
    Served* const served[2] = {&off, &on};
    for (Served* s : served)
        post(s->server->ports()[0], replay); // one entry, so that the table read is not empty
    std::vector<double> reads[2], submissions[2]; // [0] without the log, [1] with it
    std::vector<double> readRatios, submissionRatios;
    int failures = 0;
    std::atomic<int> copy{0};
    for (int round = 0; round < Rounds; ++round) {
        // The order of the two turns alternates, so that neither always runs first.
        for (const int logged : {round % 2, 1 - round % 2}) {
            const int port = served[logged]->server->ports()[0];
            reads[logged].push_back(perSecond([&](int) { return get(port, "/api/scores").status; }, failures));
        }
        for (const int logged : {round % 2, 1 - round % 2}) {
            const int port = served[logged]->server->ports()[0];
            submissions[logged].push_back(
                perSecond([&](int) { return post(port, variant(replay, "bench-" + std::to_string(++copy))).status; }, failures));
        }
        readRatios.push_back(reads[1].back() / reads[0].back());
        submissionRatios.push_back(submissions[1].back() / submissions[0].back());
    }
    const auto percent = [](double ratio) { return 100 * (ratio - 1); };
    const auto spread = [&](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::to_string(static_cast<int>(std::lround(percent(v[v.size() / 4])))) + " to " +
               std::to_string(static_cast<int>(std::lround(percent(v[v.size() * 3 / 4])))) + " %";
    };
    std::printf("server access log (%d clients; %d rounds, each a turn of %.1f s with the log and one without)\n",
                Clients, Rounds, std::chrono::duration<double>(Round).count());
    std::printf("  reads a second:       %8.0f without the log, %8.0f with it: %+.1f %% (median of the rounds' "
                "ratios; middle half %s)\n",
                median(reads[0]), median(reads[1]), percent(median(readRatios)), spread(readRatios).c_str());
    std::printf("  submissions a second: %8.0f without the log, %8.0f with it: %+.1f %% (median of the rounds' "
                "ratios; middle half %s)\n",
                median(submissions[0]), median(submissions[1]), percent(median(submissionRatios)),
                spread(submissionRatios).c_str());
    std::printf("  answers not 2xx: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
