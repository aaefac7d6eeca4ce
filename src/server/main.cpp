// tallybot-server: the shared table, on HTTP.  Runs until SIGINT or SIGTERM,
// then finishes the requests it has begun, for --drain-seconds at most, and
// ends.  With --list,
// --remove or --backup it does that to the table instead, also while
// another server serves it, and ends.
#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/OptionTable.h"
#include "app/Options.h"
#include "server/Database.h"
#include "server/HttpServer.h"
#include "server/Json.h"
#include "server/LiveDatabase.h"
#include "server/Metrics.h"
#include "server/ServerLog.h"
#include "server/ServerOptions.h"

using namespace tallybot::server;

namespace {

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The installed page beside the program: PREFIX/share/tallybot/site for a
// program in PREFIX/bin or PREFIX/sbin, wherever the tree was installed.
std::string siteBesideProgram()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string program(path, static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    return program.substr(0, slash) + "/../share/tallybot/site";
}

// The site given, else the installed one (beside the program, else where
// the build's prefix put it), else the one `make web` builds.
std::string siteFolder(const std::string& asked)
{
    if (!asked.empty())
        return asked;
    const std::string candidates[] = {siteBesideProgram(), TALLYBOT_SITE_DIR, "build/web/site"};
    for (const std::string& candidate : candidates)
        if (!candidate.empty() && isFolder(candidate))
            return candidate;
    return {};
}

void sayNoPage()
{
    std::fprintf(stderr, "tallybot-server: no page to serve (build it with 'make web', or name it with "
                         "--site DIR): the API alone is served\n");
}

// The networks whose clients may read /metrics.
std::vector<Network> metricsNetworks(const ServerOptions& o)
{
    if (o.metricsFrom.empty())
        return loopbackNetworks();
    std::vector<Network> out;
    for (const std::string& text : o.metricsFrom)
        out.push_back(*parseNetwork(text));
    return out;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ",") + name;
    return out.empty() ? "(none)" : out;
}

// SIGHUP: the command line read again over the configuration file it
// names, the page read again and the table opened again, all before any
// takes the place of what is served, so that a fault in one (a bad line of
// the file, a folder or a database that cannot be read) leaves everything
// as it was and says why.  Requests in flight end on the page and the table
// they began with.  The settings that only a start can change are named,
// and stay as they are until then.
void reload(const std::vector<std::string>& args, ServerOptions& current, LiveDatabase& database, HttpServer& server,
            ServerLog& log)
{
    const ServerOptionsParse parsed = parseServerOptions(args);
    if (!parsed.error.empty()) {
        log.write("reload", {{"outcome", "failed"}, {"why", parsed.error}}, unixMillis());
        return;
    }
    const ServerOptions& next = parsed.options;
    const std::string siteDir = siteFolder(next.site);
    try {
        auto site = std::make_shared<const Site>(Site::load(siteDir));
        std::unique_ptr<Database> table = openDatabase(next.database, next.databaseMaxBytes, next.databaseConnections,
                                                         {next.changesKeptRows, next.changesKeptSeconds});
        if (site->empty())
            sayNoPage();
        database.replace(std::move(table));
        server.reload(std::move(site), metricsNetworks(next));
        log.setFormat(next.logJson ? LogFormat::Json : LogFormat::Text);
    } catch (const std::exception& e) {
        log.write("reload", {{"outcome", "failed"}, {"why", e.what()}}, unixMillis());
        return;
    }
    std::vector<std::string> taken, kept;
    for (const std::string& name : changedSettings(current, next))
        (reloadable(name) ? taken : kept).push_back(name);
    takeReloadable(current, next);
    log.write("reload",
              {{"outcome", "done"},
               {"changed", joined(taken)},
               {"needs-restart", joined(kept)},
               {"store", storeForLog(next.database.empty() ? defaultDatabasePath() : next.database)},
               {"site", siteDir.empty() ? "(none)" : siteDir}},
              unixMillis());
}

const char* signalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// The requests begun are answered, submissions verified, on the
// connections they came on; no new connection is taken.  The drain ends
// when none is left, at its bound, or at a second SIGINT or SIGTERM.
HttpServer::Drained drain(HttpServer& server, int seconds, const sigset_t& signals, ErrorLog& errors,
                          ServerLog& log)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(seconds);
    server.beginDrain();
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(bound - Clock::now());
        const HttpServer::Drained now = server.drained(std::clamp(left, milliseconds(0), milliseconds(100)));
        if (now.cut == 0 || Clock::now() >= bound)
            return now;
        const timespec none{0, 0};
        const int signal = sigtimedwait(&signals, nullptr, &none);
        errors.flush(steadyMillis());
        if (signal == SIGINT || signal == SIGTERM) {
            log.write("stopping", {{"signal", signalName(signal)}, {"drain", "cut"}}, unixMillis());
            return now;
        }
    }
}

// One entry a line: place, name, score, level, date, hash, by tabs.
void printRows(const std::vector<TableRow>& rows)
{
    for (const TableRow& row : rows)
        std::printf("%d\t%s\t%s\t%d\t%s\t%s\n", row.place, nameUtf8(row.entry.name).c_str(),
                    jsonNumber(row.entry.score).c_str(), row.entry.level, isoDate(row.received).c_str(),
                    row.hash.c_str());
}

bool isHash(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// --list, --remove and --backup, on the table of --db.
int tableCommand(const ServerOptions& o)
{
    try {
        const std::unique_ptr<Database> database = openDatabase(o.database);
        if (o.list) {
            std::printf("place\tname\tscore\tlevel\tdate\thash\n");
            printRows(database->best(0, INT_MAX));
        } else if (!o.backup.empty()) {
            database->backup(o.backup);
            std::printf("tallybot-server: the table is copied into %s\n", o.backup.c_str());
        } else {
            std::vector<TableRow> removed;
            if (isHash(o.remove)) {
                removed = database->removeReplay(o.remove, unixNow());
            } else {
                // A name is typed as it shows; the table keeps it as the game typed it.
                std::string name = o.remove;
                for (const TableRow& row : database->best(0, INT_MAX))
                    if (nameUtf8(row.entry.name) == o.remove)
                        name = row.entry.name;
                removed = database->removeName(name, unixNow());
            }
            if (removed.empty()) {
                std::fprintf(stderr, "tallybot-server: no entry is %s '%s'\n",
                             isHash(o.remove) ? "of the replay" : "under the name", o.remove.c_str());
                return 1;
            }
            std::printf("tallybot-server: removed for good:\n");
            printRows(removed);
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallybot-server: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const ServerOptionsParse parsed = parseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tallybot-server: %s\nTry 'tallybot-server --help' for more information.\n",
                     parsed.error.c_str());
        return 2;
    }
    // The settings in force: SIGHUP changes those it can.
    ServerOptions o = parsed.options;
    if (o.help || o.version) {
        const std::string text = o.help ? serverUsageText()
                                        : "tallybot-server " + std::string(tallybot::VersionText).substr(9);
        return tallybot::printAll(text, "tallybot-server");
    }
    if (o.list || !o.remove.empty() || !o.backup.empty())
        return tableCommand(o);

    // The signals the server answers are taken by the main thread alone.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The errors of every thread, counted when they come again (see ErrorLog).
    static ErrorLog errors;
    setErrorLog(&errors);

    try {
        LiveDatabase database(openDatabase(o.database, o.databaseMaxBytes, o.databaseConnections,
                                           {o.changesKeptRows, o.changesKeptSeconds}));
        const std::string siteDir = siteFolder(o.site);
        const Site site = Site::load(siteDir);
        if (site.empty())
            sayNoPage();
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        const int workers = o.workers > 0 ? o.workers : (cores > 0 ? cores : 1);
        RateLimit limit(o.ratePerMinute);
        HttpSettings http;
        if (!o.listen.empty() || !o.listenProxy.empty()) {
            http.listen.clear();
            for (const auto& [host, port] : o.listen)
                http.listen.push_back({host, port});
            for (const auto& [host, port] : o.listenProxy)
                http.listen.push_back({host, port, true});
        }
        std::vector<Network> proxies;
        for (const std::string& network : o.trustedProxies)
            proxies.push_back(*parseNetwork(network));
        http.trustedProxies = TrustedProxies(std::move(proxies));
        http.verifySecondsPerMinute = o.verifyTime;
        http.verifyHoldSeconds = o.verifySeconds;
        http.threads = o.pollingThreads;
        http.connections = static_cast<unsigned>(o.connections);
        http.connectionsPerAddress = static_cast<unsigned>(o.connectionsPerAddress);
        http.idleSeconds = static_cast<unsigned>(o.idleSeconds);
        http.headerSeconds = static_cast<unsigned>(o.headerSeconds);
        http.minBodyBytesPerSecond = static_cast<std::size_t>(o.minBodyRate);
        http.metricsFrom = metricsNetworks(o);
        ServiceSettings settings;
        settings.verifySeconds = o.verifySeconds;
        WorkQueue queue(workers, o.queue > 0 ? o.queue : 8 * workers);
        ScoreService service(database, queue, settings);
        const std::string version = std::string(tallybot::VersionText).substr(9);
        ServerLog log(o.logJson ? LogFormat::Json : LogFormat::Text);
        HttpServer server(service, site, limit, http, &log);
        std::string where, addresses;
        for (std::size_t i = 0; i < http.listen.size(); ++i) {
            const std::string& host = http.listen[i].host;
            const bool v6 = host.find(':') != std::string::npos;
            const std::string url =
                "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(server.ports()[i]) + "/";
            where += std::string(i ? " and " : "") + url;
            addresses += std::string(i ? "," : "") + url;
        }
        log.write("start",
                  {{"version", version.substr(0, version.find('\n'))},
                   {"listen", addresses},
                   {"store", storeForLog(o.database.empty() ? defaultDatabasePath() : o.database)},
                   {"site", siteDir.empty() ? "(none)" : siteDir},
                   {"workers", std::to_string(workers), true}},
                  unixMillis());
        std::printf("tallybot-server: listening on %s with %d workers\n", where.c_str(), workers);
        std::fflush(stdout);
        int signal = 0;
        while (signal != SIGINT && signal != SIGTERM) {
            // Each second, the counts of the errors whose minute is over.
            const timespec second{1, 0};
            signal = sigtimedwait(&ending, nullptr, &second);
            errors.flush(steadyMillis());
            if (signal == SIGHUP)
                reload(std::vector<std::string>(argv + 1, argv + argc), o, database, server, log);
        }
        log.write("stopping", {{"signal", signalName(signal)}}, unixMillis());
        const HttpServer::Drained drained = drain(server, o.drainSeconds, ending, errors, log);
        if (drained.cut == 0)
            queue.finish(); // every replay it took has been answered
        errors.flush(steadyMillis(), true);
        log.write("stop",
                  {{"drained", std::to_string(drained.finished), true}, {"cut", std::to_string(drained.cut), true}},
                  unixMillis());
        if (drained.cut > 0) {
            // Requests still going at the bound: the process ends under them,
            // their connections closed by the system.  The table is as each
            // write left it, all or nothing.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallybot-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
