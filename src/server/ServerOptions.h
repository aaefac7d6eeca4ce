#pragma once
// The server's command line, and its configuration file: one "name = value"
// a line, the names those of the long options, the command line winning.
#include <string>
#include <utility>
#include <vector>

#include "app/OptionTable.h"

namespace tallybot::server {

struct ServerOptions {
    // Every --listen given, in order (none: 127.0.0.1:8080).
    std::vector<std::pair<std::string, int>> listen;
    // Every --metrics-from given, ADDRESS/BITS (none: 127.0.0.0/8 and ::1).
    std::vector<std::string> metricsFrom;
    // Every --listen-proxy: addresses whose connections begin with a PROXY
    // protocol preamble.
    std::vector<std::pair<std::string, int>> listenProxy;
    // Every --trusted-proxy, as given (ADDR/BITS).
    std::vector<std::string> trustedProxies;
    int pollingThreads = 2;
    int connections = 1024;
    int connectionsPerAddress = 64;
    int idleSeconds = 10;
    int headerSeconds = 10;
    int minBodyRate = 1024;      // bytes a second; 0: none
    std::string database;        // empty: defaultDatabasePath()
    long long databaseMaxBytes = 0;
    int databaseConnections = 4; // to PostgreSQL, at most
    // The changes of the table kept for the servers that read them: at
    // least this many behind the newest, each this long.
    long long changesKeptRows = 10000;
    long long changesKeptSeconds = 600;
    std::string site;            // empty: the installed site, else build/web/site
    int workers = 0;             // 0: one per core
    int queue = 0;               // 0: eight per worker
    int ratePerMinute = 30;      // submissions per address a minute; 0: no limit
    double verifySeconds = 10;
    int drainSeconds = 10;       // after SIGTERM or SIGINT, the longest the requests begun may take
    double verifyTime = 20;      // seconds of verification per address a minute; 0: any
    bool logJson = false;        // --log-format=json: the log's lines as JSON objects
    std::string config;          // the configuration file read before the command line
    // What the server does instead of serving, on the table of --db:
    std::string backup;          // a copy of the table into this file
    std::string remove;          // take out a replay's entries (by its hash) or a name's
    bool list = false;           // print the whole table
    bool help = false;
    bool version = false;
};

struct ServerOptionsParse {
    ServerOptions options;
    std::string error;
};

// The command line, over the configuration file that --config names (else
// tallybot-server.conf in $CONFIGURATION_DIRECTORY, when that is set and the
// file is there).  A bad line of the file is named "FILE:LINE: ...".
ServerOptionsParse parseServerOptions(const std::vector<std::string>& args);
// Reads a configuration file into the options; the first problem, or empty.
std::string readServerConfig(const std::string& path, ServerOptions& options);
std::string serverUsageText();
// The settings that differ between before and after, by their names in the
// option table, in its order.
std::vector<std::string> changedSettings(const ServerOptions& before, const ServerOptions& after);
// Whether changedSettings() compares the setting of this name.
bool comparesSetting(const std::string& name);
// Whether a setting takes effect on SIGHUP (else at the next start only).
bool reloadable(const std::string& name);
// The settings of next that take effect on SIGHUP, in place of those in
// current; the others stay as they are.
void takeReloadable(ServerOptions& current, const ServerOptions& next);
// The table the command line is read through and --help is made from.
const OptionTable<ServerOptions>& serverOptionTable();

} // namespace tallybot::server
