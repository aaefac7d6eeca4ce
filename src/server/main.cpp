// tallybot-server: the shared table, on HTTP.  Runs until SIGINT or SIGTERM,
// then finishes the verifications it has taken and ends.  With --list,
// --remove or --backup it does that to the table instead, also while
// another server serves it, and ends.
#include <climits>
#include <csignal>
#include <cstdio>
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
    const ServerOptions& o = parsed.options;
    if (o.help || o.version) {
        const std::string text = o.help ? serverUsageText()
                                        : "tallybot-server " + std::string(tallybot::VersionText).substr(9);
        return tallybot::printAll(text, "tallybot-server");
    }
    if (o.list || !o.remove.empty() || !o.backup.empty())
        return tableCommand(o);

    // The signals that end the server are taken by the main thread alone.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const std::unique_ptr<Database> database = openDatabase(o.database, o.databaseMaxBytes);
        const std::string siteDir = siteFolder(o.site);
        const Site site = Site::load(siteDir);
        if (site.empty())
            std::fprintf(stderr, "tallybot-server: no page to serve (build it with 'make web', or name it with "
                                 "--site DIR): the API alone is served\n");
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
        ServiceSettings settings;
        settings.verifySeconds = o.verifySeconds;
        WorkQueue queue(workers, o.queue > 0 ? o.queue : 8 * workers);
        ScoreService service(*database, queue, settings);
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
        sigwait(&ending, &signal);
        log.write("stopping", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}}, unixMillis());
        // The replays taken are verified and answered while the connections
        // they wait on are still served; later ones are answered 503.
        queue.finish();
        log.write("stop", {}, unixMillis());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallybot-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
