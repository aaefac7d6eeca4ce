#pragma once
// The server's log on standard error, which a service manager keeps as it
// comes: a line when it starts, one for each request it answers, one when it
// stops.  Each line is written whole at once, in text ("TIME EVENT
// key=value ...") or as one JSON object.  What a client sent (its path, the
// names of its query) goes through printable(), so no request can write a
// control byte into the log.
#include <cstdio>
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

private:
    LogFormat format_;
    std::FILE* out_;
    std::mutex mutex_;
};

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
