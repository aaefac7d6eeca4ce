// tallybot-server: the shared table, on HTTP.  Runs until SIGINT or SIGTERM,
// then finishes the verifications it has taken and ends.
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
        if (!o.listen.empty()) {
            http.listen.clear();
            for (const auto& [host, port] : o.listen)
                http.listen.push_back({host, port});
        }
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
        HttpServer server(service, site, limit, http);
        std::string where;
        for (std::size_t i = 0; i < http.listen.size(); ++i) {
            const std::string& host = http.listen[i].host;
            const bool v6 = host.find(':') != std::string::npos;
            where += std::string(i ? " and " : "") + "http://" + (v6 ? "[" + host + "]" : host) + ":" +
                     std::to_string(server.ports()[i]) + "/";
        }
        std::printf("tallybot-server: listening on %s with %d workers\n", where.c_str(), workers);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
        // The replays taken are verified and answered while the connections
        // they wait on are still served; later ones are answered 503.
        queue.finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallybot-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
