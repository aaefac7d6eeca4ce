/*
 * Turns the command line into a ServerOptions, or into an error text at the first argument that
 * does not fit. Each argument is split at its "=", matched by name, and its value is taken from
 * the same argument or the next one, then checked before it is stored. A repeated option overrides
 * the earlier one. The options mean something only while error is empty, since those before a bad
 * argument have been stored already.
 */
#include "server/ServerOptions.h"

#include "pc/Decimal.h"
#include "pc/Printable.h"

namespace tallybot::server {

// The defaults named here are written by hand and must be changed together with the initial values
// in ServerOptions.
std::string serverUsageText()
{
    return "Usage: tallybot-server [OPTION]...\n"
           "A shared TALLYBOT score table that takes only the replays it has verified.\n"
           "\n"
           "  --listen ADDR:PORT   listen there (default 127.0.0.1:8080; [::1]:8080 for\n"
           "                       IPv6; port 0 for any free port)\n"
           "  --db FILE|URL        the table: a SQLite file, or postgresql://... for a\n"
           "                       PostgreSQL database several servers share (default\n"
           "                       tallybot/scores.sqlite in $XDG_DATA_HOME or ~/.local/share)\n"
           "  --db-max-size BYTES  refuse entries (503) once the SQLite file is this large\n"
           "  --site DIR           the page's files (default the installed page, else\n"
           "                       build/web/site)\n"
           "  --workers N          verify on N threads (default one per core)\n"
           "  --queue N            replays waiting for a worker before 503 (default 8 per worker)\n"
           "  --rate N             submissions a minute per client address (default 30; 0: any)\n"
           "  --verify-seconds S   the longest one verification may take (default 10)\n"
           "  --help               show this help and exit\n"
           "  --version            show the version and exit\n";
}

namespace {

// Takes digits alone: a sign, a space or an empty text is refused. Fifteen digits stay far below
// the limit of a long long, so the sum cannot overflow before the range is tested. out is left as
// it was on failure.
bool wholeNumber(const std::string& text, long long low, long long high, long long& out)
{
    if (text.empty() || text.size() > 15)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high)
        return false;
    out = v;
    return true;
}

// ADDR:PORT, [ADDR6]:PORT.
bool parseListen(const std::string& text, std::string& host, int& port)
{
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        // In "[::1]:8080" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the
        // port starts at 6.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // More than one colon without brackets is refused, as it would not be clear where an IPv6
        // address ends and the port begins.
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    long long p = 0;
    // host has been written by now, so a false return can leave it changed; the caller then
    // returns with an error.
    if (host.empty() || !wholeNumber(portText, 0, 65535, p))
        return false;
    port = static_cast<int>(p);
    return true;
}

} // namespace

ServerOptionsParse parseServerOptions(const std::vector<std::string>& args)
{
    ServerOptionsParse result;
    ServerOptions& o = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string v;
        bool hasInline = false;
        if (name.rfind("--", 0) == 0) {
            if (const std::size_t eq = name.find('='); eq != std::string::npos) {
                v = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasInline = true;
            }
        }
        // Must run before v is used. It moves i past a value given as its own argument, so the
        // loop does not read it as an option; that argument is taken as it stands, even if it
        // begins with "--".
        const auto needValue = [&]() {
            if (hasInline)
                return true;
            if (i + 1 >= args.size()) {
                result.error = "option '" + printable(name) + "' needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        // Sets the error and hands back a copy of result, so that a branch can refuse a value in
        // one return.
        const auto bad = [&](const std::string& what) {
            result.error = name + " needs " + what + ", not '" + printable(v) + "'";
            return result;
        };
        long long n = 0;
        // With "=value" attached these two match nothing and end as unknown options. They do not
        // stop the loop, so a mistake later in the line is still reported.
        if ((name == "--help" || name == "--version") && !hasInline) {
            (name == "--help" ? o.help : o.version) = true;
        } else if (name == "--listen") {
            if (!needValue())
                return result;
            if (!parseListen(v, o.host, o.port))
                return bad("ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080");
        } else if (name == "--db") {
            if (!needValue())
                return result;
            // "--db=" gives an empty value, which would otherwise pass for the default, as empty
            // means that in ServerOptions.
            if (v.empty())
                return bad("a file or a postgresql:// address");
            o.database = v;
        } else if (name == "--db-max-size") {
            if (!needValue())
                return result;
            if (!wholeNumber(v, 65536, 1LL << 50, n))
                return bad("a size in bytes of at least 65536");
            o.databaseMaxBytes = n;
        } else if (name == "--site") {
            if (!needValue())
                return result;
            if (v.empty())
                return bad("a folder");
            o.site = v;
        } else if (name == "--workers" || name == "--queue") {
            if (!needValue())
                return result;
            if (!wholeNumber(v, 1, 1024, n))
                return bad("a whole number from 1 to 1024");
            (name == "--workers" ? o.workers : o.queue) = static_cast<int>(n);
        } else if (name == "--rate") {
            if (!needValue())
                return result;
            if (!wholeNumber(v, 0, 1000000, n))
                return bad("a whole number of submissions a minute (0 for any)");
            o.ratePerMinute = static_cast<int>(n);
        } else if (name == "--verify-seconds") {
            if (!needValue())
                return result;
            double s = 0;
            // Written as !(s > 0) and not s <= 0 so that a NaN would be refused as well.
            if (!parseDecimal(v, s) || !(s > 0) || s > 3600)
                return bad("a number of seconds above 0 and at most 3600");
            o.verifySeconds = s;
        } else {
            // Quotes args[i] and not name, which has lost its "=value" part; i still points at the
            // option, as needValue has not run.
            result.error = "unknown option '" + printable(args[i]) + "'";
            return result;
        }
    }
    return result;
}

} // namespace tallybot::server
