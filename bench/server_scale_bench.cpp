// Two score servers on one PostgreSQL database behind haproxy: a throwaway
// cluster, two real tallybot-servers sharing it (--rate 0), and haproxy on
// loopback balancing both, all started here as the current user in a
// scratch folder and ended at the end.  Clients post replays of ten minutes
// of scripted play, each a game of its own (recorded beforehand, each on
// another seed), through haproxy: saturated, the submissions a second and
// their latency, and each server's CPU from /proc/PID/stat; then paced at
// 400 a second, the latency there.  Afterwards both servers must count the
// same entries: every entry one made, the other sees.
// `server_scale_bench TALLYBOT [WORKERS [CLIENTS]]`: 8 workers for each
// server (they wait for the database some six times as long as they
// verify) and 128 clients unless given.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BinaryRun.h"
#include "ServerLoad.h"
#include "support/Loopback.h"
#include "support/PostgresCluster.h"
#include "support/ServerRun.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallybot::testing;

// The second and third arguments may give others, to see what bounds the rate.
int Clients = 128;
int Workers = 8;                  // each server's
int Connections = 14;             // each server's to PostgreSQL: the workers', the store's and the reading thread's
constexpr double SaturatedSeconds = 8;
constexpr double PacedSeconds = 10;
constexpr double PacedRate = 400; // submissions a second, the target
constexpr int Replays = 20000;    // more than both runs post at the rates seen here (about 1300 and 400 a second)

// A replay of ten minutes of scripted play for each seed from 1 to count,
// recorded by the program on threads threads, each in a folder of its own.
std::vector<std::string> recordGames(const std::string& tallybot, const std::string& dir, int count, int threads)
{
    std::vector<std::string> out(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t)
        all.emplace_back([&, t] {
            const std::string own = dir + "/record" + std::to_string(t);
            ::mkdir(own.c_str(), 0700);
            std::ofstream(own + "/game.txt") << bench::scriptedGame(bench::BenchedGameSeconds, 7);
            for (int n = next++; n < count; n = next++) {
                bench::runBinary(tallybot, {"--headless", "game.txt", "--seed", std::to_string(n + 1), "--score-file",
                                            "table.sco", "--record", "game.rep"},
                                 own);
                out[static_cast<std::size_t>(n)] = bench::readWhole(own + "/game.rep");
            }
        });
    for (std::thread& t : all)
        t.join();
    return out;
}

// The CPU seconds the process has had: its user and system time.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // From the state (field 3) on: utime and stime are fields 14 and 15.
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The machine's load average over the last minute.
double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// haproxy in the foreground, its output in a file, ended with the bench.
class Haproxy {
public:
    Haproxy(const std::string& binary, const std::string& config, const std::string& log)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            bench::execBinary(binary, {"-db", "-f", config});
        }
    }
    ~Haproxy()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct Load {
    std::mutex mutex;
    std::vector<double> latencies; // of the 2xx answers, ms
    std::map<int, int> statuses;
    std::atomic<int> next{0};
    double seconds = 0;
    int entered() const
    {
        const auto it = statuses.find(201);
        return it == statuses.end() ? 0 : it->second;
    }
};

// Clients posting the next replay of the pool until the end or until the
// pool runs out; paced: each starts a request every pacedSeconds (0: at once).
void drive(Load& load, const std::vector<std::string>& pool, int port, double seconds, double pacedSeconds)
{
    tallybot::HttpUrl url;
    url.host = "127.0.0.1";
    url.port = std::to_string(port);
    url.path = "/api/replays";
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            auto start = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(pacedSeconds * c / Clients));
            while (Clock::now() < end) {
                if (pacedSeconds > 0)
                    std::this_thread::sleep_until(start);
                start += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pacedSeconds));
                const int n = load.next++;
                if (n >= static_cast<int>(pool.size()))
                    break;
                const Clock::time_point sent = Clock::now();
                const tallybot::HttpAnswer a =
                    tallybot::httpPost(url, "text/plain", pool[static_cast<std::size_t>(n)], std::chrono::seconds(30));
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                std::lock_guard<std::mutex> lock(load.mutex);
                ++load.statuses[a.status];
                if (a.status == 200 || a.status == 201)
                    load.latencies.push_back(ms);
            }
        });
    for (std::thread& t : clients)
        t.join();
    load.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
}

std::string statusText(const Load& load)
{
    std::string out;
    for (const auto& [status, count] : load.statuses)
        out += (out.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(status);
    return out;
}

// A sample of the server's /metrics (its first line of that name and labels), -1 when it has none.
double metric(int port, const std::string& name)
{
    const Reply r = get(port, "/metrics");
    const std::size_t at = r.body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(r.body.c_str() + at + name.size() + 2);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string tallybot = bench::benchedBinary(argc, argv, "build/bench/tallybot");
    if (tallybot.empty())
        return 1;
    const std::string server = bench::serverBeside(tallybot, "server_scale_bench");
    if (server.empty())
        return 0;
    std::string haproxy;
    for (const char* candidate : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
        if (::access(candidate, X_OK) == 0) {
            haproxy = candidate;
            break;
        }
    if (haproxy.empty()) {
        std::printf("server_scale_bench: not run: needs haproxy (bash tools/deps.sh server)\n");
        return 0;
    }
    PostgresCluster cluster;
    if (!cluster.whyNot().empty()) {
        std::printf("server_scale_bench: not run: %s\n", cluster.whyNot().c_str());
        return 0;
    }
    if (argc > 2)
        Workers = std::max(1, std::atoi(argv[2]));
    if (argc > 3)
        Clients = std::max(1, std::atoi(argv[3]));
    Connections = Workers + 6;
    const std::string dir = bench::scratchDirectory();
    std::ofstream(dir + "/index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
    const Clock::time_point recording = Clock::now();
    const std::vector<std::string> pool = recordGames(tallybot, dir, Replays, 4);
    std::fprintf(stderr, "server_scale_bench: %d games recorded in %.0f s\n", Replays,
                 std::chrono::duration<double>(Clock::now() - recording).count());

    // Every connection comes from haproxy, a trusted proxy on loopback (no
    // cap per address), and every client behind it is 127.0.0.1 too: no
    // limit per client, of submissions or of verification time.
    const std::vector<std::string> args{"--db", cluster.url(), "--site", dir, "--rate", "0", "--verify-time", "0",
                                        "--workers", std::to_string(Workers), "--db-connections",
                                        std::to_string(Connections), "--trusted-proxy", "127.0.0.1"};
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < 2; ++i)
        servers.push_back(std::make_unique<ServerProcess>(args, server, dir + "/server" + std::to_string(i) + ".log"));
    const int port = freeLoopbackPort();
    {
        std::ofstream config(dir + "/haproxy.cfg");
        config << "global\n  maxconn 4096\n  nbthread 2\n"
                  "defaults\n  mode http\n  timeout connect 5s\n  timeout client 30s\n  timeout server 30s\n"
                  "frontend scores\n  bind 127.0.0.1:" << port << "\n  default_backend servers\n"
                  "backend servers\n  balance roundrobin\n";
        for (std::size_t i = 0; i < servers.size(); ++i)
            config << "  server s" << i << " 127.0.0.1:" << servers[i]->port() << " maxconn 512\n";
    }
    const Haproxy proxy(haproxy, dir + "/haproxy.cfg", dir + "/haproxy.log");
    for (int tries = 0; tries < 200 && get(port, "/api/scores").status != 200; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (get(port, "/api/scores").status != 200) {
        std::printf("server_scale_bench: haproxy did not answer: %s\n", bench::readWhole(dir + "/haproxy.log").c_str());
        return 1;
    }

    const double loadBefore = loadAverage();
    std::vector<double> cpuBefore;
    for (const auto& s : servers)
        cpuBefore.push_back(cpuSeconds(s->pid()));
    const double proxyBefore = cpuSeconds(proxy.pid());
    Load saturated;
    drive(saturated, pool, port, SaturatedSeconds, 0);
    std::vector<double> cores;
    for (std::size_t i = 0; i < servers.size(); ++i)
        cores.push_back((cpuSeconds(servers[i]->pid()) - cpuBefore[i]) / saturated.seconds);
    const double proxyCores = (cpuSeconds(proxy.pid()) - proxyBefore) / saturated.seconds;
    const double loadAfter = loadAverage();

    // The paced run takes the pool on from where the saturated one left it.
    Load paced;
    paced.next = saturated.next.load();
    drive(paced, pool, port, PacedSeconds, Clients / PacedRate);

    std::vector<double> entries;
    std::string means;
    for (const auto& s : servers) {
        entries.push_back(metric(s->port(), "tallybot_entries"));
        // Where a submission's time goes, on average over both runs.
        const auto mean = [&](const std::string& family, const std::string& labels) {
            return 1000 * metric(s->port(), family + "_sum" + labels) / metric(s->port(), family + "_count" + labels);
        };
        char line[160];
        std::snprintf(line, sizeof line, "%s%.1f / %.1f / %.1f / %.1f", means.empty() ? "" : "; ",
                      mean("tallybot_verification_seconds", ""),
                      mean("tallybot_database_seconds", "{call=\"enter\"}"),
                      mean("tallybot_database_seconds", "{call=\"owner_of\"}"),
                      mean("tallybot_database_seconds", "{call=\"entries_of\"}"));
        means += line;
    }

    std::printf("Two score servers on one PostgreSQL behind haproxy: %d clients posting ten-minute replays (%.1f KiB, "
                "each a game of its own), %d workers and %d connections to the database each; load average %.1f "
                "before, %.1f after the saturated run\n\n",
                Clients, static_cast<double>(pool[0].size()) / 1024.0, Workers, Connections, loadBefore, loadAfter);
    std::printf("| figure | measured | target |\n|---|---|---|\n");
    std::printf("| saturated, %.1f s%s: submissions a second through haproxy (answers) | %.0f (%s) | at least 400 |\n",
                saturated.seconds, saturated.next >= Replays ? " (the games recorded ran out)" : "", static_cast<double>(saturated.latencies.size()) / saturated.seconds,
                statusText(saturated).c_str());
    std::printf("| saturated: latency median / 99th percentile | %.0f / %.0f ms | |\n",
                bench::percentile(saturated.latencies, 0.5), bench::percentile(saturated.latencies, 0.99));
    std::printf("| saturated: each server's CPU, cores (haproxy's) | %.2f / %.2f (%.2f) | above 1 each |\n", cores[0],
                cores[1], proxyCores);
    std::printf("| paced at %.0f a second, %.1f s%s: submissions a second (answers) | %.0f (%s) | 400 |\n", PacedRate,
                paced.seconds, paced.next >= Replays ? " (the games recorded ran out)" : "", static_cast<double>(paced.latencies.size()) / paced.seconds, statusText(paced).c_str());
    std::printf("| paced: latency median / 99th percentile | %.0f / %.0f ms | p99 under 250 ms |\n",
                bench::percentile(paced.latencies, 0.5), bench::percentile(paced.latencies, 0.99));
    std::printf("| each server's mean ms: a verification / an entry / an owner's look-up / whether a replay is known "
                "(a reading of the changes) | %s | |\n",
                means.c_str());
    std::printf("| entries each server counts afterwards (replays answered 201) | %.0f / %.0f (%d) | the same |\n",
                entries[0], entries[1], saturated.entered() + paced.entered());
    // Anything but an entry or a busy server: what the servers and haproxy said.
    const auto unexpected = [](const Load& load) {
        return std::any_of(load.statuses.begin(), load.statuses.end(),
                           [](const auto& s) { return s.first != 200 && s.first != 201 && s.first != 503; });
    };
    if (unexpected(saturated) || unexpected(paced))
        for (const char* log : {"server0.log", "server1.log", "haproxy.log"}) {
            const std::string text = bench::readWhole(dir + "/" + log);
            std::fprintf(stderr, "%s, its end:\n%s\n", log, text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
        }
    servers.clear();
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
