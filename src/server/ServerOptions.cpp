#include "server/ServerOptions.h"

#include "pc/Decimal.h"

namespace tallybot::server {

namespace {

bool wholeNumber(const std::string& text, long long low, long long high, long long& out)
{
    std::uint64_t v = 0;
    if (!parseWhole(text, static_cast<std::uint64_t>(high), v, 15) || static_cast<long long>(v) < low)
        return false;
    out = static_cast<long long>(v);
    return true;
}

// ADDR:PORT, [ADDR6]:PORT.
bool parseListen(const std::string& text, std::string& host, int& port)
{
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    long long p = 0;
    if (host.empty() || !wholeNumber(portText, 0, 65535, p))
        return false;
    port = static_cast<int>(p);
    return true;
}

// A count kept in an int, from low to high; what words them for the complaint.
std::string takeCount(int& out, const std::string& v, long long low, long long high, std::string_view what)
{
    long long n = 0;
    if (!wholeNumber(v, low, high, n))
        return needsInstead(what, v);
    out = static_cast<int>(n);
    return {};
}

// A name of a file or a folder: any text but the empty one.
std::string takeNonEmpty(std::string& out, const std::string& v, std::string_view what)
{
    if (v.empty())
        return needsInstead(what, v);
    out = v;
    return {};
}

} // namespace

const OptionTable<ServerOptions>& serverOptionTable()
{
    static const OptionTable<ServerOptions> table{
        .helpBefore = "Usage: tallybot-server [OPTION]...\n"
                      "A shared TALLYBOT score table that takes only the replays it has verified.\n"
                      "\n",
        .options =
            {
                {.name = "listen",
                 .argument = OptionArgument::Value,
                 .shown = " ADDR:PORT",
                 .help = "listen there (default 127.0.0.1:8080; [::1]:8080 for\n"
                         "IPv6, [::]:8080 for every address of both; port 0 for\n"
                         "any free port); may be given again for more addresses",
                 .take = [](ServerOptions& o, const std::string& v) {
                     std::string host;
                     int port = 0;
                     if (!parseListen(v, host, port))
                         return needsInstead("ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080", v);
                     o.listen.emplace_back(host, port);
                     return std::string();
                 }},
                {.name = "db",
                 .argument = OptionArgument::Value,
                 .shown = " FILE|URL",
                 .help = "the table: a SQLite file, or postgresql://... for a\n"
                         "PostgreSQL database several servers share (default\n"
                         "tallybot/scores.sqlite in $XDG_DATA_HOME or\n"
                         "~/.local/share)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeNonEmpty(o.database, v, "a file or a postgresql:// address");
                 }},
                {.name = "db-max-size",
                 .argument = OptionArgument::Value,
                 .shown = " BYTES",
                 .help = "refuse entries (503) once the SQLite file is this large",
                 .take = [](ServerOptions& o, const std::string& v) {
                     if (!wholeNumber(v, 65536, 1LL << 50, o.databaseMaxBytes))
                         return needsInstead("a size in bytes of at least 65536", v);
                     return std::string();
                 }},
                {.name = "site",
                 .argument = OptionArgument::Value,
                 .shown = " DIR",
                 .help = "the page's files (default the installed page, else\n"
                         "build/web/site)",
                 .take = [](ServerOptions& o, const std::string& v) { return takeNonEmpty(o.site, v, "a folder"); }},
                {.name = "workers",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "verify on N threads (default one per core)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.workers, v, 1, 1024, "a whole number from 1 to 1024");
                 }},
                {.name = "queue",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "replays waiting for a worker before 503 (default 8 per\n"
                         "worker)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.queue, v, 1, 1024, "a whole number from 1 to 1024");
                 }},
                {.name = "rate",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "submissions a minute per client address (default 30;\n"
                         "0: any)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.ratePerMinute, v, 0, 1000000,
                                      "a whole number of submissions a minute (0 for any)");
                 }},
                {.name = "verify-seconds",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "the longest one verification may take (default 10)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     double s = 0;
                     if (!parseDecimal(v, s) || !(s > 0) || s > 3600)
                         return needsInstead("a number of seconds above 0 and at most 3600", v);
                     o.verifySeconds = s;
                     return std::string();
                 }},
                {.name = "polling-threads",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "threads polling each address's connections (default 2)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.pollingThreads, v, 1, 64, "a whole number from 1 to 64");
                 }},
                {.name = "connections",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "connections at once on each address (default 1024)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.connections, v, 1, 1000000, "a whole number from 1 to 1000000");
                 }},
                {.name = "connections-per-address",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "connections at once from one address (default 64)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.connectionsPerAddress, v, 1, 1000000, "a whole number from 1 to 1000000");
                 }},
                {.name = "idle-seconds",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "close a connection silent this long (default 10)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.idleSeconds, v, 1, 3600, "a whole number of seconds from 1 to 3600");
                 }},
                {.name = "header-seconds",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "close a connection whose request's headers are not all\n"
                         "in this long after it began (default 10)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.headerSeconds, v, 1, 3600, "a whole number of seconds from 1 to 3600");
                 }},
                {.name = "min-body-rate",
                 .argument = OptionArgument::Value,
                 .shown = " BYTES",
                 .help = "close a connection whose body comes slower than this\n"
                         "many bytes a second, once the header time has passed\n"
                         "again after its headers (default 1024; 0: any)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     return takeCount(o.minBodyRate, v, 0, 1 << 30, "a whole number of bytes a second (0 for any)");
                 }},
                {.name = "help",
                 .help = "show this help and exit",
                 .take = turnOn<&ServerOptions::help>},
                {.name = "version",
                 .help = "show the version and exit",
                 .take = turnOn<&ServerOptions::version>},
            },
        // The server has always taken "--help=yes" for an option it does not know.
        .switchWithValue = SwitchWithValue::Unknown,
    };
    return table;
}

std::string serverUsageText()
{
    return helpText(serverOptionTable());
}

ServerOptionsParse parseServerOptions(const std::vector<std::string>& args)
{
    ServerOptionsParse result;
    result.error = readCommandLine(serverOptionTable(), args, result.options);
    return result;
}

} // namespace tallybot::server
