#pragma once
// The server's log on standard error, which a service manager keeps as it
// comes: a line when it starts, one for each request it answers, one when it
// stops.  Each line is written whole at once, in text ("TIME EVENT
// key=value ...") or as one JSON object.  What a client sent (its path, the
// names of its query) goes through printable(), so no request can write a
// control byte into the log.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tallybot::server {

enum class LogFormat { Text, Json };

// The fields of a line, in order.  A number is written bare; text is
// quoted in JSON, and in text when it holds a space, a quote or nothing.
struct LogField {
    std::string name;
    std::string value;
    bool number = false;
};

// What the log says of one request.
struct AccessRecord {
    long long startMs = 0;  // when its headers came: milliseconds since 1970
    std::string client;     // the address it came from
    std::string method;
    std::string path;       // with the names of its query, not their values
    int status = 0;         // 0: closed with no answer
    std::size_t bytes = 0;  // of the body sent
    long long ms = 0;       // from its headers to its end
    bool cut = false;       // the connection ended before the answer was all sent
    // A submission: the replay's SHA-256 (empty when refused before its
    // body came), and what became of it: entered, known or refused, with why.
    bool submission = false;
    std::string hash;
    std::string outcome;
    std::string why;
};

class ServerLog {
public:
    explicit ServerLog(LogFormat format, std::FILE* out = stderr) : format_(format), out_(out) {}

    void write(const std::string& event, const std::vector<LogField>& fields, long long atMs);
    void access(const AccessRecord& r);
    // The format of the lines from now on (SIGHUP's --log-format).
    void setFormat(LogFormat format) { format_ = format; }

private:
    std::atomic<LogFormat> format_;
    std::FILE* out_;
    std::mutex mutex_;
};

// The server's errors on standard error, "tallybot-server: MESSAGE", each
// message at most once a minute: the first at once, those that come again
// within the minute counted, and when the minute is over one line "N more
// like this in the last minute: MESSAGE" (none when it did not come again),
// so that an outage of the database writes two lines a minute, not one for
// each request it fails.
class ErrorLog {
public:
    explicit ErrorLog(std::FILE* out = stderr) : out_(out) {}
    // nowMs on a clock that only goes forward (steadyMillis()).
    void error(const std::string& message, long long nowMs);
    // Says the counts of the minutes over at nowMs; all: of every minute,
    // over or not, as when the server stops.
    void flush(long long nowMs, bool all = false);

    static constexpr long long WindowMs = 60000;
    // Messages counted at once; a new one past them is written each time.
    static constexpr std::size_t MaxMessages = 256;

private:
    struct Seen {
        long long since = 0; // when its first line was written
        long long repeats = 0;
    };
    void line(const std::string& text);
    void sayRepeats(const std::string& message, const Seen& seen);

    std::FILE* out_;
    std::mutex mutex_;
    std::map<std::string, Seen> seen_;
};

// An error of the server's, through the ErrorLog set (else written at once).
void reportError(const std::string& message);
// The ErrorLog reportError writes through; nullptr: none.
void setErrorLog(ErrorLog* log);

long long steadyMillis();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of milliseconds since 1970 (UTC).
std::string isoMillis(long long ms);
long long unixMillis();

// The path and, when it has a query, "?" and the names in it, in order,
// joined by "&" (a name that comes again is written again).
std::string pathWithNames(const std::string& path, const std::vector<std::string>& names);

// The store --db names, as the log says it: "sqlite:FILE", or for
// PostgreSQL "postgresql://HOST[:PORT]/DATABASE" with no user, password or
// other parameter.
std::string storeForLog(const std::string& where);

} // namespace tallybot::server
