/*
 * Turns the command line and a configuration file of 'name = value' lines into one ServerOptions,
 * and compares two of them for a reload. Both sources go through the table of serverOptionTable(),
 * so a setting has the same name, range and complaint in either. A take function stores a good
 * value and returns an empty string, or returns the complaint. parseServerOptions() reads the
 * command line, then the file, then the command line again over it. For a reload, ComparedSettings
 * is a second table tied to the first by the options' names, and takeReloadable() copies the
 * settings it marks as reloadable.
 */
#include "server/ServerOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "pc/Decimal.h"
#include "server/Metrics.h"
#include "server/ClientAddress.h"

namespace tallybot::server {

namespace {

// Reads a whole number from low to high, both included. out is written only on success, so a
// caller may pass the setting itself and keep its old value when the text is refused. high must
// not be negative, as it is cast to an unsigned limit.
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
        // In "[::1]:8080" the "]:" is at 4: the host is the 3 characters from 1, "::1", and the
        // port begins at 6. The brackets are not kept in the host.
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // Without brackets exactly one colon may stand in the text. "::1:8080" is refused, because
        // nothing tells where its address ends and its port begins.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    long long p = 0;
    // Port 0 passes, as it asks for any free port. host may already be written when this fails,
    // while port is written only on success.
    if (host.empty() || !wholeNumber(portText, 0, 65535, p))
        return false;
    port = static_cast<int>(p);
    return true;
}

// One more address to listen on; the port in the complaint's examples.
std::string takeListen(std::vector<std::pair<std::string, int>>& all, const std::string& v, const std::string& port)
{
    std::string host;
    int p = 0;
    if (!parseListen(v, host, p))
        return needsInstead("ADDRESS:PORT, such as 127.0.0.1:" + port + " or [::1]:" + port, v);
    // Adds to the list rather than replacing it, which lets the option be given several times. It
    // is also why parseServerOptions() has to clear the file's addresses before the command line's
    // are added.
    all.emplace_back(host, p);
    return {};
}

// A count kept in an int, from low to high; what words them for the complaint.
std::string takeCount(int& out, const std::string& v, long long low, long long high, std::string_view what)
{
    // Read into a long long and checked against the range first, so the cast to int below loses
    // nothing as long as the caller's high fits an int.
    long long n = 0;
    if (!wholeNumber(v, low, high, n))
        return needsInstead(what, v);
    out = static_cast<int>(n);
    return {};
}

// Seconds, at most an hour, and 0 too when zero says so.
std::string takeSeconds(double& out, const std::string& v, bool zero, std::string_view what)
{
    double s = 0;
    // Written as !(s > 0) so that 0 is refused along with whatever does not compare as greater.
    // With zero set that test is skipped and 0 passes; 3600 itself passes either way.
    if (!parseDecimal(v, s) || (!zero && !(s > 0)) || s > 3600)
        return needsInstead(what, v);
    out = s;
    return {};
}

// A name of a file or a folder: any text but the empty one.
std::string takeNonEmpty(std::string& out, const std::string& v, std::string_view what)
{
    // For --config an empty string means that no file was named (see parseServerOptions), so an
    // empty value must not be taken for a name.
    if (v.empty())
        return needsInstead(what, v);
    out = v;
    return {};
}

} // namespace

const OptionTable<ServerOptions>& serverOptionTable()
{
    // Built at the first call and kept until the program ends, so references and pointers into it
    // stay valid. A setting added here that a running server uses also needs an entry in
    // ComparedSettings under the same name, or changedSettings() passes over it.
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
                 .take = [](ServerOptions& o, const std::string& v) { return takeListen(o.listen, v, "8080"); }},
                {.name = "listen-proxy",
                 .argument = OptionArgument::Value,
                 .shown = " ADDR:PORT",
                 .help = "listen there for a reverse proxy that begins each\n"
                         "connection with the PROXY protocol (v1 or v2): only\n"
                         "peers of --trusted-proxy are taken; may be given again",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Kept apart from the plain addresses, since parseServerOptions() accepts
                     // these only when a trusted proxy is named too.
                     return takeListen(o.listenProxy, v, "8081");
                 }},
                {.name = "trusted-proxy",
                 .argument = OptionArgument::Value,
                 .shown = " ADDR/BITS",
                 .help = "a reverse proxy's address or network, whose\n"
                         "X-Forwarded-For or PROXY preamble names the client;\n"
                         "may be given again",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Parsed only to check it: what is stored is the text as given.
                     if (!parseNetwork(v))
                         return needsInstead("an address or a network, such as 10.0.0.0/8 or ::1/128", v);
                     o.trustedProxies.push_back(v);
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
                     // Any text but the empty one passes: a file and a PostgreSQL address are not
                     // told apart here, and neither is opened.
                     return takeNonEmpty(o.database, v, "a file or a postgresql:// address");
                 }},
                {.name = "db-max-size",
                 .argument = OptionArgument::Value,
                 .shown = " BYTES",
                 .help = "refuse entries (503) once the SQLite file is this large",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Not takeCount(), because a size in bytes may be more than an int holds.
                     // 65536 itself is taken and 65535 refused; a refused value leaves the old
                     // limit in place.
                     if (!wholeNumber(v, 65536, 1LL << 50, o.databaseMaxBytes))
                         return needsInstead("a size in bytes of at least 65536", v);
                     return std::string();
                 }},
                {.name = "db-connections", .argument = OptionArgument::Value, .shown = " N", .help = "connections to a PostgreSQL database at most (default 4)", .take = [](ServerOptions& o, const std::string& v) { return takeCount(o.databaseConnections, v, 1, 256, "a whole number from 1 to 256"); }},
                {.name = "changes-kept",
                 .argument = OptionArgument::Value,
                 .shown = " ROWS,SECONDS",
                 .help = "keep at least ROWS of the table's changes for the\n"
                         "servers sharing it, each SECONDS long (default\n"
                         "10000,600); a server away longer reads the table again",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Split at the first comma: in "10000,600" it is at 5, which gives 10000 rows
                     // and 600 seconds. Without a comma the value is refused, so neither half can
                     // be left out.
                     const std::size_t comma = v.find(',');
                     long long rows = 0, seconds = 0;
                     if (comma == std::string::npos || !wholeNumber(v.substr(0, comma), 1, 1LL << 40, rows) ||
                         !wholeNumber(v.substr(comma + 1), 0, 1LL << 40, seconds))
                         return needsInstead("ROWS,SECONDS: at least 1 row, and 0 seconds or more", v);
                     // Stored only now that both halves are good, so a wrong second half does not
                     // leave the first one changed.
                     o.changesKeptRows = rows;
                     o.changesKeptSeconds = seconds;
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
                     // The range begins at 0, which asks for no limit; the complaint says so too.
                     return takeCount(o.ratePerMinute, v, 0, 1000000,
                                      "a whole number of submissions a minute (0 for any)");
                 }},
                {.name = "verify-seconds",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "the longest one verification may take (default 10)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // 0 is refused here, as a verification needs some time to run.
                     return takeSeconds(o.verifySeconds, v, false, "a number of seconds above 0 and at most 3600");
                 }},
                {.name = "verify-time",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "seconds of verification a minute per client address,\n"
                         "so that costly replays are refused (429) sooner than\n"
                         "cheap ones (default 20; 0: any)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Here 0 is taken, and means no limit on an address's verification time.
                     return takeSeconds(o.verifyTime, v, true, "a number of seconds from 0 to 3600 (0 for any)");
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
                     // The upper end, 1 << 30, still fits the int it is stored in.
                     return takeCount(o.minBodyRate, v, 0, 1 << 30, "a whole number of bytes a second (0 for any)");
                 }},
                {.name = "drain-seconds",
                 .argument = OptionArgument::Value,
                 .shown = " S",
                 .help = "on SIGTERM or SIGINT, wait this long at most for the\n"
                         "requests begun, then cut those left (default 10)",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // 0 is allowed, unlike for the idle and header times: the requests begun are
                     // then given no time to end.
                     return takeCount(o.drainSeconds, v, 0, 3600, "a whole number of seconds from 0 to 3600");
                 }},
                {.name = "metrics-from",
                 .argument = OptionArgument::Value,
                 .shown = " ADDR/BITS",
                 .help = "answer /metrics to the clients of this network alone\n"
                         "(default 127.0.0.0/8 and ::1; 403 to others); may be\n"
                         "given again for more networks",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Checked and then stored as text, like a trusted proxy; each one given adds
                     // a network to the list.
                     if (!parseNetwork(v))
                         return needsInstead("ADDRESS/BITS, such as 10.0.0.0/8 or fd00::/8", v);
                     o.metricsFrom.push_back(v);
                     return std::string();
                 }},
                {.name = "log-format",
                 .argument = OptionArgument::Value,
                 .shown = "=text|json",
                 .help = "write the log on standard error as text (the default)\n"
                         "or as one JSON object a line",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Only these two exact words pass, so "JSON" is refused and the test below
                     // can take whatever is not "json" for text.
                     if (v != "text" && v != "json")
                         return needsInstead("text or json", v);
                     o.logJson = v == "json";
                     return std::string();
                 }},
                {.name = "config",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "read settings from FILE first, one 'name = value' a line\n"
                         "(the names of these options; the command line wins)",
                 .take = [](ServerOptions& o, const std::string& v) { return takeNonEmpty(o.config, v, "a file"); }},
                {.name = "list",
                 .help = "print the table of --db (place, name, score, level,\n"
                         "date, hash) and exit",
                 .take = turnOn<&ServerOptions::list>},
                {.name = "remove",
                 .argument = OptionArgument::Value,
                 .shown = " HASH|NAME",
                 .help = "take the entries of the replay HASH, or under the\n"
                         "name NAME, out of the table of --db for good, and exit",
                 .take = [](ServerOptions& o, const std::string& v) {
                     // Whether this is a hash or a name is not decided here.
                     return takeNonEmpty(o.remove, v, "a replay's hash or a name");
                 }},
                {.name = "backup",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "copy the SQLite table of --db into FILE, also while a\n"
                         "server enters scores in it, and exit",
                 .take = [](ServerOptions& o, const std::string& v) { return takeNonEmpty(o.backup, v, "a file"); }},
                {.name = "help",
                 .help = "show this help and exit",
                 .take = turnOn<&ServerOptions::help>},
                {.name = "version",
                 .help = "show the version and exit",
                 .take = turnOn<&ServerOptions::version>},
            },
        .helpAfter = "\n"
                     "Signals: SIGTERM and SIGINT drain the requests begun (for at most\n"
                     "--drain-seconds, or until a second one) and end.  SIGHUP reads\n"
                     "the configuration file, the page and the table again: db,\n"
                     "db-max-size, db-connections, site, drain-seconds, metrics-from\n"
                     "and log-format take effect at once, the others at the next start.\n",
        .rules =
            {
                {.options = {"list"}, .excludes = {"remove", "backup"},
                 .message = "--list, --remove and --backup are one at a time"},
                {.options = {"remove"}, .excludes = {"backup"},
                 .message = "--list, --remove and --backup are one at a time"},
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

namespace {

// Member is a pointer to a field, fixed when compiling, so each setting gets a plain function and
// ComparedSettings can hold them all as one pointer type whatever the fields' own types. The
// field's == decides: for a list, another order counts as a change.
template <auto Member>
bool same(const ServerOptions& a, const ServerOptions& b)
{
    return a.*Member == b.*Member;
}

// The partner of same() for settings a running server can change: it copies one field and leaves
// the rest of into alone.
template <auto Member>
void take(ServerOptions& into, const ServerOptions& from)
{
    into.*Member = from.*Member;
}

// A setting: whether two options have it the same, and for one SIGHUP
// takes, how it is taken from the new options.
struct Compared {
    // The option's name without its dashes, spelled as in serverOptionTable(): the two tables are
    // matched by this text alone.
    const char* name;
    bool (*same)(const ServerOptions&, const ServerOptions&);
    // Null for a setting that needs a new start; reloadable() and takeReloadable() go by this.
    void (*reload)(ServerOptions&, const ServerOptions&) = nullptr;
};

// Every setting a server runs with.  Those SIGHUP takes are the ones read
// afresh at each use (the page, the table, the networks of /metrics, the
// log's format, the drain); the others made the threads, sockets and
// limits the server was started with.
const Compared ComparedSettings[] = {
    {"listen", same<&ServerOptions::listen>},
    {"listen-proxy", same<&ServerOptions::listenProxy>},
    {"trusted-proxy", same<&ServerOptions::trustedProxies>},
    {"db", same<&ServerOptions::database>, take<&ServerOptions::database>},
    {"db-max-size", same<&ServerOptions::databaseMaxBytes>, take<&ServerOptions::databaseMaxBytes>},
    {"db-connections", same<&ServerOptions::databaseConnections>, take<&ServerOptions::databaseConnections>},
    {"changes-kept",
     [](const ServerOptions& a, const ServerOptions& b) {
         // One option fills two fields, so a change in either makes the setting differ:
         // "10000,600" and "10000,900" are not the same. The one-field same() could not tell that.
         return a.changesKeptRows == b.changesKeptRows && a.changesKeptSeconds == b.changesKeptSeconds;
     },
     [](ServerOptions& into, const ServerOptions& from) {
         into.changesKeptRows = from.changesKeptRows;
         into.changesKeptSeconds = from.changesKeptSeconds;
     }},
    {"site", same<&ServerOptions::site>, take<&ServerOptions::site>},
    {"workers", same<&ServerOptions::workers>},
    {"queue", same<&ServerOptions::queue>},
    {"rate", same<&ServerOptions::ratePerMinute>},
    {"verify-seconds", same<&ServerOptions::verifySeconds>},
    {"verify-time", same<&ServerOptions::verifyTime>},
    {"polling-threads", same<&ServerOptions::pollingThreads>},
    {"connections", same<&ServerOptions::connections>},
    {"connections-per-address", same<&ServerOptions::connectionsPerAddress>},
    {"idle-seconds", same<&ServerOptions::idleSeconds>},
    {"header-seconds", same<&ServerOptions::headerSeconds>},
    {"min-body-rate", same<&ServerOptions::minBodyRate>},
    {"drain-seconds", same<&ServerOptions::drainSeconds>, take<&ServerOptions::drainSeconds>},
    {"metrics-from", same<&ServerOptions::metricsFrom>, take<&ServerOptions::metricsFrom>},
    {"log-format", same<&ServerOptions::logJson>, take<&ServerOptions::logJson>},
};

// The entry of that name, or nullptr for an option that is not compared, such as "config" or
// "list". The pointer is into a constant array and stays valid.
const Compared* comparedSetting(std::string_view name)
{
    for (const Compared& c : ComparedSettings)
        if (name == c.name)
            return &c;
    return nullptr;
}

} // namespace

std::vector<std::string> changedSettings(const ServerOptions& before, const ServerOptions& after)
{
    std::vector<std::string> out;
    // Goes through the option table, not ComparedSettings, so the names come out in the order of
    // the help. Options with no entry to compare are left out. To report what a reload changes,
    // call this before takeReloadable(), after which the reloaded settings are equal.
    for (const auto& option : serverOptionTable().options)
        if (const Compared* c = comparedSetting(option.name); c && !c->same(before, after))
            out.emplace_back(option.name);
    return out;
}

// Tells an option that is compared from one that is not, which reloadable() cannot, as it answers
// false both for "workers" and for "list".
bool comparesSetting(const std::string& name)
{
    return comparedSetting(name) != nullptr;
}

bool reloadable(const std::string& name)
{
    // False for a name without an entry as well as for a setting that waits for the next start.
    const Compared* c = comparedSetting(name);
    return c && c->reload;
}

void takeReloadable(ServerOptions& current, const ServerOptions& next)
{
    // Copies every reloadable setting, changed or not. The others keep their values in current, so
    // it goes on describing the threads, sockets and limits the server really has, and a later
    // comparison still finds them different.
    for (const Compared& c : ComparedSettings)
        if (c.reload)
            c.reload(current, next);
}

namespace {

std::string trimmed(const std::string& text)
{
    // The carriage return is among the blanks because the file is opened as binary: a line ended
    // by CR LF would otherwise keep it at the end of its value.
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Text of nothing but blanks ends here, since there is no first character for the length below
    // to be counted from.
    if (first == std::string::npos)
        return {};
    // In "  a b " the first character kept is at 2 and the last at 4, which gives 4 - 2 + 1 = 3
    // characters, "a b": blanks inside stay.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Options that say what to do this once rather than how to serve: the
// command line's alone.
bool commandLineOnly(const Option<ServerOptions>& option)
{
    // list, help and version are caught by having no argument, the other three by name. An option
    // for serving that is added without an argument would therefore be refused in the file, unless
    // this test changes with it.
    return option.argument == OptionArgument::None || option.name == "config" || option.name == "remove" ||
           option.name == "backup";
}

bool isFile(const std::string& path)
{
    struct stat st {};
    // A missing path and a folder both give false. stat follows symbolic links, so a link to a
    // regular file counts as one.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Returns an empty string when all went well, else the first complaint. Reading stops there, but
// the settings of the lines before it are already in options, so after a failure the caller should
// not use them.
std::string readServerConfig(const std::string& path, ServerOptions& options)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read the configuration file '" + path + "': " + std::strerror(errno);
    // One reader for the whole file, so that its final check covers the lines together.
    OptionReader<ServerOptions> reader(serverOptionTable(), options);
    std::string line;
    // Counted from 1, blank lines and comments included, so that the "FILE:3: " before a complaint
    // is the line an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = trimmed(line);
        // A # begins a comment only at the start of a line. After a value it is part of the value,
        // so "workers = 4 # few" is not read as 4.
        if (text.empty() || text[0] == '#')
            continue;
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            return where + "needs 'name = value', not '" + text + "'";
        const std::string name = trimmed(text.substr(0, equals));
        const Option<ServerOptions>* option = serverOptionTable().find(name);
        if (!option)
            return where + "unknown setting '" + name + "'";
        // Refused with words of its own, as the name is a known one and "unknown setting" would
        // mislead.
        if (commandLineOnly(*option))
            return where + "'" + name + "' is given on the command line only";
        // An empty value is passed on too: the option's own take function says whether it will do.
        if (const std::string complaint = reader.take(*option, trimmed(text.substr(equals + 1))); !complaint.empty())
            return where + name + " " + complaint;
    }
    // The loop ends the same way at the end of the file and at a failed read. Without this test a
    // file read in part would pass for a whole one.
    if (in.bad())
        return "cannot read the configuration file '" + path + "': " + std::strerror(errno);
    // Its complaint is about the settings together, so it carries no line number.
    return reader.check();
}

// The caller must look at error before using options: on some failures these are the defaults, on
// others they are partly filled.
ServerOptionsParse parseServerOptions(const std::vector<std::string>& args)
{
    ServerOptionsParse result;
    // The command line once to learn which file to read, and once more over it.
    ServerOptions asked;
    // Faults of the command line are told before any file is opened. This reading goes into asked
    // alone, so nothing of it reaches the result ahead of the file's settings.
    if (std::string error = readCommandLine(serverOptionTable(), args, asked); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    // Answered before the configuration is looked for, so a broken file cannot keep --help or
    // --version from working.
    if (asked.help || asked.version) {
        result.options = asked;
        return result;
    }
    // A file named with --config wins, and the environment is then not looked at.
    std::string config = asked.config;
    if (config.empty()) {
        // systemd sets this for a service that has a configuration directory, with colons between
        // the paths when there are several.
        const char* directory = std::getenv("CONFIGURATION_DIRECTORY");
        if (directory && *directory) {
            // Only the first path counts: "/etc/a:/etc/b" gives "/etc/a".
            const std::string first(directory, std::strcspn(directory, ":"));
            // The file is optional here, and without it the defaults stand. One named with
            // --config must be readable, or the start fails with readServerConfig()'s complaint.
            if (isFile(first + "/tallybot-server.conf"))
                config = first + "/tallybot-server.conf";
        }
    }
    if (!config.empty()) {
        // Reads into the result, still at its defaults, so the file comes over these and the
        // command line over the file.
        if (std::string error = readServerConfig(config, result.options); !error.empty()) {
            result.error = std::move(error);
            return result;
        }
    }
    // The addresses of the command line take the place of the file's, as
    // any other setting of it does: the options given again add up.
    if (!asked.listen.empty())
        result.options.listen.clear();
    if (!asked.metricsFrom.empty())
        result.options.metricsFrom.clear();
    if (!asked.listenProxy.empty())
        result.options.listenProxy.clear();
    if (!asked.trustedProxies.empty())
        result.options.trustedProxies.clear();
    // For a setting with one value the later reading simply overwrites the file's: workers = 4
    // there and --workers 8 here gives 8.
    result.error = readCommandLine(serverOptionTable(), args, result.options);
    // Checked once both sources are in, since the proxy's address may stand in the file and the
    // listening one on the command line. An earlier error is kept rather than replaced by this
    // one.
    if (result.error.empty() && !result.options.listenProxy.empty() && result.options.trustedProxies.empty())
        result.error = "--listen-proxy needs --trusted-proxy: the addresses of the proxies that connect there";
    return result;
}

} // namespace tallybot::server
