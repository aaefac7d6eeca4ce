/*
 * Writes the server's log lines, as text or JSON, and its error lines, in which a message that
 * keeps coming is counted rather than written again. A request's record goes to access(), which
 * makes fields of it, and on to write(), which formats them. An error goes through reportError()
 * to the ErrorLog set with setErrorLog(), or straight to standard error when none is set. A count
 * of repeats is said only when its message comes again after its minute or when flush() runs, so
 * flush() is needed for the last counts to be written.
 */
#include "server/ServerLog.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <libpq-fe.h>

#include "pc/Printable.h"
#include "server/Json.h"

namespace tallybot::server {

std::string isoMillis(long long ms)
{
    // Whole seconds go to the calendar and the remainder to the three last digits: 1500 gives
    // 1970-01-01T00:00:01.500Z.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

long long unixMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long steadyMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Takes no lock itself: error() and flush() call it with mutex_ held.
void ErrorLog::line(const std::string& text)
{
    const std::string whole = "tallybot-server: " + text + "\n";
    std::fwrite(whole.data(), 1, whole.size(), out_);
    std::fflush(out_);
}

void ErrorLog::sayRepeats(const std::string& message, const Seen& seen)
{
    if (seen.repeats > 0)
        line(std::to_string(seen.repeats) + " more like this in the last minute: " + message);
}

void ErrorLog::error(const std::string& message, long long nowMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = seen_.find(message);
    if (found != seen_.end()) {
        // A repeat does not move since, so a steady stream is still summed up: after a first line
        // at 0 s, those at 10 s and 50 s are counted, and one at 60 s writes "2 more like this"
        // and then itself.
        if (nowMs - found->second.since < WindowMs) {
            ++found->second.repeats;
            return;
        }
        // Its minute is over: its count first, then this one begins another.
        sayRepeats(message, found->second);
        found->second = {nowMs, 0};
    } else if (seen_.size() < MaxMessages) {
        seen_.emplace(message, Seen{nowMs, 0});
    }
    line(message);
}

void ErrorLog::flush(long long nowMs, bool all)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (all || nowMs - it->second.since >= WindowMs) {
            sayRepeats(it->first, it->second);
            // Forgetting the message makes room under MaxMessages, and its next coming is written
            // at once.
            it = seen_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

std::atomic<ErrorLog*> theErrorLog{nullptr};

} // namespace

void setErrorLog(ErrorLog* log)
{
    // Only the pointer is kept: the log must outlive its use here, or be unset with nullptr first.
    theErrorLog = log;
}

void reportError(const std::string& message)
{
    // Loaded once, so that the pointer tested is the one used even when setErrorLog() runs
    // meanwhile.
    if (ErrorLog* log = theErrorLog.load())
        return log->error(message, steadyMillis());
    std::fprintf(stderr, "tallybot-server: %s\n", message.c_str());
}

std::string pathWithNames(const std::string& path, const std::vector<std::string>& names)
{
    std::string out = path;
    // "/a" with the names x and y gives "/a?x&y".
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? "&" : "?") + names[i];
    return out;
}

namespace {

std::string textValue(const LogField& f)
{
    const std::string v = printable(f.value);
    if (f.number)
        return v;
    if (!v.empty() && v.find_first_of(" \"") == std::string::npos)
        return v;
    std::string quoted = "\"";
    for (const char c : v) {
        if (c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

void ServerLog::write(const std::string& event, const std::vector<LogField>& fields, long long atMs)
{
    // The line is built before the lock is taken, so threads wait for each other only while one
    // writes.
    std::string line;
    if (format_ == LogFormat::Json) {
        line = "{\"time\":\"" + isoMillis(atMs) + "\",\"event\":" + jsonString(event);
        // A number's value goes in as it stands, so the caller must give text that is valid bare
        // JSON.
        for (const LogField& f : fields)
            line += "," + jsonString(f.name) + ":" + (f.number ? f.value : jsonString(printable(f.value)));
        line += "}\n";
    } else {
        line = isoMillis(atMs) + " " + event;
        for (const LogField& f : fields)
            line += " " + f.name + "=" + textValue(f);
        line += "\n";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

void ServerLog::access(const AccessRecord& r)
{
    std::vector<LogField> fields{
        {"client", r.client},
        {"method", r.method},
        {"path", r.path},
        {"status", r.status ? std::to_string(r.status) : "0", true},
        {"bytes", std::to_string(r.bytes), true},
        {"ms", std::to_string(r.ms), true},
    };
    // Marked as a number to be written bare, as JSON's true.
    if (r.cut)
        fields.push_back({"cut", "true", true});
    if (r.submission) {
        if (!r.hash.empty())
            fields.push_back({"replay", r.hash});
        fields.push_back({"outcome", r.outcome});
        if (!r.why.empty())
            fields.push_back({"why", r.why});
    }
    // Stamped with the request's start, so the times of successive lines may go backwards.
    write("access", fields, r.startMs);
}

std::string storeForLog(const std::string& where)
{
    if (where.rfind("postgresql://", 0) != 0 && where.rfind("postgres://", 0) != 0)
        return "sqlite:" + where;
    std::string host, port, database;
    // libpq lists every parameter it knows, with a null value for those not given, and ends the
    // list with a null keyword. The list is the caller's to free.
    if (PQconninfoOption* options = PQconninfoParse(where.c_str(), nullptr)) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            const std::string key = o->keyword;
            const std::string v = o->val ? o->val : "";
            // The host's name wins over its numeric address.
            if (key == "host" || (key == "hostaddr" && host.empty()))
                host = v;
            else if (key == "port")
                port = v;
            else if (key == "dbname")
                database = v;
        }
        PQconninfoFree(options);
    } else {
        // The address itself is not repeated, since it may hold a password.
        return "postgresql://(unreadable address)";
    }
    return "postgresql://" + (host.empty() ? std::string("(local socket)") : host) + (port.empty() ? "" : ":" + port) +
           "/" + database;
}

} // namespace tallybot::server
