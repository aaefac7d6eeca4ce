// The access log's cost: the score server in this process, served over
// loopback to 16 client threads, once with its log written to a file (as a
// service manager's pipe takes it) and once with no log, in turns: reads of
// the table a second, then verified submissions a second (distinct copies
// of a short replay), five rounds of each, the median of each taken: the
// two turns of a round run one after the other, so that a load elsewhere on
// the machine falls on both alike.
#include <algorithm>
#include <atomic>
#include <chrono>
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
constexpr auto Round = std::chrono::seconds(3);
constexpr int Rounds = 5;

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
    std::vector<double> reads[2], submissions[2]; // [0] without the log, [1] with it
    int failures = 0;
    int copy = 0;
    for (int round = 0; round < Rounds; ++round) {
        // The order of the two turns alternates, so that neither always runs first.
        for (const bool logged : {round % 2 == 0, round % 2 != 0}) {
            Served served(logged);
            const int port = served.server->ports()[0];
            // One entry, so that the table read is not empty.
            post(port, replay);
            reads[logged].push_back(perSecond([&](int) { return get(port, "/api/scores").status; }, failures));
            submissions[logged].push_back(perSecond(
                [&](int) { return post(port, replayVariant(replay, ++copy)).status; }, failures));
        }
    }
    const double readsOff = median(reads[0]), readsOn = median(reads[1]);
    const double postsOff = median(submissions[0]), postsOn = median(submissions[1]);
    std::printf("server access log (%d clients, median of %d rounds of %lld s each)\n", Clients, Rounds,
                static_cast<long long>(Round.count()));
    std::printf("  reads a second:       %8.0f without the log, %8.0f with it (%+.1f%%)\n", readsOff, readsOn,
                100 * (readsOn - readsOff) / readsOff);
    std::printf("  submissions a second: %8.0f without the log, %8.0f with it (%+.1f%%)\n", postsOff, postsOn,
                100 * (postsOn - postsOff) / postsOff);
    const auto range = [](const std::vector<double>& v) {
        return std::to_string(static_cast<long long>(*std::min_element(v.begin(), v.end()))) + " to " +
               std::to_string(static_cast<long long>(*std::max_element(v.begin(), v.end())));
    };
    std::printf("  rounds: reads %s without, %s with; submissions %s without, %s with\n", range(reads[0]).c_str(),
                range(reads[1]).c_str(), range(submissions[0]).c_str(), range(submissions[1]).c_str());
    std::printf("  answers not 2xx: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
