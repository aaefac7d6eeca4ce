#include "server/ScoreService.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "app/Verification.h"
#include "pc/Decimal.h"
#include "pc/Printable.h"
#include "server/GameIdentity.h"
#include "server/Json.h"
#include "server/ServerLog.h"
#include "server/Sha256.h"

namespace tallybot::server {

namespace {

// Text goes through jsonString, which supplies the quotes; the whole numbers are written bare.
std::string rowJson(const TableRow& row)
{
    return "{\"place\":" + std::to_string(row.place) + ",\"name\":" + jsonString(nameUtf8(row.entry.name)) +
           ",\"score\":" + jsonNumber(row.entry.score) + ",\"level\":" + std::to_string(row.entry.level) +
           ",\"date\":" + jsonString(isoDate(row.received)) + ",\"hash\":" + jsonString(row.hash) +
           ",\"game\":" + std::to_string(row.entry.game) + "}";
}

// The comma goes before each row but the first, so no rows give "[]".
std::string rowsJson(const std::vector<TableRow>& rows)
{
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "," : "") + rowJson(rows[i]);
    return out + "]";
}

// A database that cannot write now is a busy server; any other failure is
// said on the server's standard error (see ErrorLog) and answered without
// its details.
Answer databaseTrouble(const std::exception& e, bool busy, int retry)
{
    reportError(e.what());
    if (!busy)
        return errorAnswer(500, "server", "the server could not do it; it has been noted");
    Answer a = errorAnswer(503, "busy", "the table cannot take entries just now: try again later");
    a.headers.emplace_back("Retry-After", std::to_string(retry));
    return a;
}

// A queue too full to take the request: 503, and when to come again.
Answer queueFull(const char* message, int retry)
{
    Answer a = errorAnswer(503, "busy", message);
    a.headers.emplace_back("Retry-After", std::to_string(retry));
    return a;
}

constexpr const char* VerifyingMany = "the server is verifying as many replays as it can: try again shortly";

// The games a replay enters: those that score, each under its identity.
std::vector<ReplayGame> scoringGames(std::vector<ReplayGame> games)
{
    std::erase_if(games, [](const ReplayGame& g) { return !(g.score > 0); });
    return games;
}

// The CPU time of the calling thread: what a verification costs, whatever
// else the machine runs meanwhile.
double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

long long unixNow()
{
    return static_cast<long long>(std::time(nullptr));
}

Answer errorAnswer(int status, const std::string& what, const std::string& message, int line)
{
    Answer a;
    a.status = status;
    a.error = what;
    a.body = "{\"error\":" + jsonString(what) + ",\"message\":" + jsonString(printable(message));
    if (line > 0)
        a.body += ",\"line\":" + std::to_string(line);
    a.body += "}";
    return a;
}

ScoreService::ScoreService(Database& database, WorkQueue& queue, ServiceSettings settings)
    : database_(database), queue_(queue), settings_(settings), store_(settings.storeThreads, settings.storeQueue),
      tables_(settings.tableThreads, settings.storeQueue)
{
}

void ScoreService::later(std::function<Answer()> work, std::function<void(Answer)> done, Lane lane)
{
    auto job = [work = std::move(work), done] { done(work()); };
    if (!(lane == Lane::Table ? tables_ : store_).offer(std::move(job)))
        done(queueFull("the server is waiting for its table on as many requests as it can: try again shortly",
                       settings_.busyRetrySeconds));
}

void ScoreService::submit(std::string replay, std::string hash, std::function<void(Answer)> done)
{
    // Whether the replay is entered already is the database's to say: on a
    // thread of the store's, and from there to a worker when it is not.
    auto look = [this, text = std::move(replay), hash = std::move(hash), done]() mutable {
        try {
            // Known: answered with one reading of the table.  Whether it is
            // known is asked of the table in memory first, with no wait for a
            // reading: a replay another server entered a moment ago that
            // it does not show yet is verified, and its entry then finds the
            // games taken and answers as known all the same.
            const std::optional<std::vector<TableRow>> kept = database_.keptEntriesOf(hash);
            if (kept && !kept->empty())
                return done(entered(hash, scoringGames(gamesOfReplay(text)), false, true));
            if (!kept && !database_.entriesOf(hash).empty())
                return done(entered(hash, scoringGames(gamesOfReplay(text)), false, false));
        } catch (const DatabaseBusy& e) {
            return done(databaseTrouble(e, true, settings_.fullRetrySeconds));
        } catch (const DatabaseError& e) {
            return done(databaseTrouble(e, false, 0));
        }
        auto job = [this, hash, text = std::move(text), done] {
            const double before = threadCpuSeconds();
            Answer a = verifyAndEnter(hash, text);
            a.workSeconds = threadCpuSeconds() - before;
            done(std::move(a));
        };
        if (!queue_.offer(std::move(job)))
            done(queueFull(VerifyingMany, settings_.busyRetrySeconds));
    };
    if (!store_.offer(std::move(look)))
        done(queueFull(VerifyingMany, settings_.busyRetrySeconds));
}

Answer ScoreService::verifyAndEnter(const std::string& hash, const std::string& replay)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.verifySeconds));
    const Clock::time_point began = Clock::now();
    // The clock is read at every 16th wait of the game, a few microseconds
    // of play apart: reading it at each would cost a tenth of the
    // verification.
    const Verification v = verifyReplayText(replay, "replay", [deadline, waits = 0u]() mutable {
        return (++waits & 15u) == 0 && Clock::now() > deadline;
    });
    verifySeconds_.observe(std::chrono::duration<double>(Clock::now() - began).count());
    if (v.status == 2)
        return errorAnswer(400, "malformed", v.message, v.line);
    if (v.pastBound)
        return errorAnswer(422, "past real play", v.message, v.line);
    if (v.status == 3)
        return errorAnswer(422, "parted", v.message, v.line);
    if (v.status == 4)
        return errorAnswer(422, "too long", "the replay did not play out within the time a verification may take");
    if (v.status != 0)
        return errorAnswer(422, "not verified", v.message, v.line);
    if (v.games.empty())
        return errorAnswer(422, "no game", "no game ends in the replay: there is nothing to enter");
    // The games as the replay's events give them, for their identities:
    // those the verification played, one for one.
    const std::vector<ReplayGame> identified = gamesOfReplay(replay);
    if (identified.size() != v.games.size())
        return errorAnswer(500, "server", "the server could not do it; it has been noted");
    std::vector<GameEntry> games;
    std::vector<ReplayGame> scoring;
    for (std::size_t i = 0; i < v.games.size(); ++i) {
        const VerifiedGame& g = v.games[i];
        if (!(g.score > 0))
            continue; // a game that scores nothing takes no place
        games.push_back({g.game, g.name, g.score, g.level, identified[i].identity});
        scoring.push_back(identified[i]);
    }
    if (games.empty())
        return errorAnswer(422, "no score", "no game of the replay scores: there is nothing to enter");
    try {
        // A new entry is read back by the write itself; a game another
        // server entered meanwhile needs a reading that sees its entry.
        const bool isNew = database_.enter(hash, replay, games, unixNow());
        return entered(hash, scoring, isNew, !isNew);
    } catch (const DatabaseBusy& e) {
        return databaseTrouble(e, true, settings_.fullRetrySeconds);
    } catch (const DatabaseError& e) {
        return databaseTrouble(e, false, 0);
    }
}

Answer ScoreService::entered(const std::string& hash, const std::vector<ReplayGame>& games, bool isNew, bool fresh)
{
    // Each game's entry, wherever the first replay that brought it put it:
    // the owners first, then their entries, the replay's own and the count
    // in one look at the table.
    std::vector<std::optional<GameOwner>> owners;
    std::vector<std::string> hashes;
    for (const ReplayGame& game : games) {
        owners.push_back(database_.ownerOf(game.identity));
        if (owners.back() && std::find(hashes.begin(), hashes.end(), owners.back()->hash) == hashes.end())
            hashes.push_back(owners.back()->hash);
    }
    hashes.push_back(hash);
    const TableStanding standing = database_.standing(hashes, fresh);
    std::vector<TableRow> rows;
    std::string firstOwner;
    for (const std::optional<GameOwner>& owner : owners) {
        if (!owner)
            continue;
        if (firstOwner.empty())
            firstOwner = owner->hash;
        const std::size_t at = static_cast<std::size_t>(std::find(hashes.begin(), hashes.end(), owner->hash) - hashes.begin());
        for (const TableRow& row : standing.entries[at])
            if (row.entry.game == owner->game)
                rows.push_back(row);
    }
    // A replay entered before its games had identities answers with its own entries.
    if (rows.empty())
        rows = standing.entries.back();
    // None of its games has an entry, and none was made: the operator removed them.
    if (rows.empty() && !isNew)
        return errorAnswer(422, "removed", "the games of this replay were removed from the table and stay out of it");
    Answer a;
    a.status = isNew ? 201 : 200;
    a.body = "{\"hash\":" + jsonString(isNew || firstOwner.empty() ? hash : firstOwner) +
             ",\"new\":" + (isNew ? "true" : "false") + ",\"entries\":" + rowsJson(rows) +
             ",\"total\":" + std::to_string(standing.total) + "}";
    return a;
}

template <typename Read>
std::optional<Answer> ScoreService::scoresWith(const std::string& period, const std::string& limit,
                                               const std::string& around, const std::string& ifNoneMatch,
                                               long long now, Read read)
{
    long long since = 0;
    if (period == "month")
        since = now - 30LL * 86400;
    else if (period == "week")
        since = now - 7LL * 86400;
    else if (period == "day")
        since = now - 86400;
    else if (!period.empty() && period != "all")
        return errorAnswer(400, "period", "period is all, month, week or day");
    std::uint64_t count = 10;
    if (!limit.empty() && (!parseWhole(limit, 100, count) || count < 1))
        return errorAnswer(400, "limit", "limit is a whole number from 1 to 100");
    if (!around.empty() && !isSha256Hex(around))
        return errorAnswer(400, "around", "around is a replay's hash: the 64 hexadecimal digits of its SHA-256");
    Answer a;
    try {
        const std::optional<TableAround> rows = read(since, static_cast<int>(count));
        if (!rows)
            return std::nullopt;
        if (!around.empty() && !rows->found)
            return errorAnswer(404, "not found", "no entry of that replay is in the table of this period");
        a.body = "{\"period\":" + jsonString(period.empty() ? "all" : period);
        if (!around.empty())
            a.body += ",\"around\":" + jsonString(around) + ",\"total\":" + std::to_string(rows->total);
        a.body += ",\"scores\":" + rowsJson(rows->rows) + "}";
    } catch (const DatabaseBusy& e) {
        return databaseTrouble(e, true, settings_.fullRetrySeconds);
    } catch (const DatabaseError& e) {
        return databaseTrouble(e, false, 0);
    }
    const std::string tag = "\"" + sha256Hex(a.body).substr(0, 32) + "\"";
    a.headers.emplace_back("ETag", tag);
    a.headers.emplace_back("Cache-Control", "no-cache");
    if (ifNoneMatch == tag || ifNoneMatch == "W/" + tag || ifNoneMatch == "*") {
        a.status = 304;
        a.body.clear();
    }
    return a;
}

Answer ScoreService::scores(const std::string& period, const std::string& limit, const std::string& around,
                            const std::string& ifNoneMatch, long long now)
{
    return *scoresWith(period, limit, around, ifNoneMatch, now, [&](long long since, int count) {
        if (!around.empty())
            return std::optional<TableAround>(database_.around(since, around, count));
        TableAround rows;
        rows.found = true;
        rows.rows = database_.best(since, count);
        return std::optional<TableAround>(std::move(rows));
    });
}

std::optional<Answer> ScoreService::keptScores(const std::string& period, const std::string& limit,
                                               const std::string& around, const std::string& ifNoneMatch,
                                               long long now)
{
    return scoresWith(period, limit, around, ifNoneMatch, now, [&](long long since, int count) {
        if (!around.empty())
            return database_.keptAround(since, around, count);
        const std::optional<std::vector<TableRow>> best = database_.keptBest(since, count);
        if (!best)
            return std::optional<TableAround>();
        TableAround rows;
        rows.found = true;
        rows.rows = *best;
        return std::optional<TableAround>(std::move(rows));
    });
}

Answer ScoreService::replay(const std::string& hash)
{
    // Besides sparing the database a look-up, this leaves nothing but the digits 0-9 and a-f in
    // hash, so it can go into the quoted file name below without escaping.
    if (!isSha256Hex(hash))
        return errorAnswer(404, "not found", "a replay is named by the 64 hexadecimal digits of its SHA-256");
    try {
        const std::optional<std::string> text = database_.replay(hash);
        if (!text)
            return errorAnswer(404, "not found", "no replay is kept under that hash");
        Answer a;
        a.body = *text;
        a.contentType = "text/plain; charset=utf-8";
        a.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + hash + ".tallybot-replay\"");
        // A year of 365 days in seconds. The text under a hash cannot change without changing the
        // hash, so a cached copy does not go stale.
        a.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
        return a;
    } catch (const DatabaseBusy& e) {
        return databaseTrouble(e, true, settings_.fullRetrySeconds);
    } catch (const DatabaseError& e) {
        return databaseTrouble(e, false, 0);
    }
}

Answer ScoreService::ready()
{
    // Asked again and again by whatever watches the server: the reason goes
    // in the answer, not to standard error each time.
    try {
        database_.checkWritable();
    } catch (const std::exception& e) {
        Answer a = errorAnswer(503, "not ready", e.what());
        a.headers.emplace_back("Retry-After", std::to_string(settings_.fullRetrySeconds));
        a.headers.emplace_back("Cache-Control", "no-store");
        return a;
    }
    Answer a;
    a.body = "{\"ready\":true}";
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

std::string ScoreService::metrics()
{
    std::string out = "# HELP tallybot_queue_waiting Replays waiting for a worker.\n"
                      "# TYPE tallybot_queue_waiting gauge\n"
                      "tallybot_queue_waiting " + std::to_string(queue_.waiting()) + "\n"
                      "# HELP tallybot_queue_verifying Replays being verified.\n"
                      "# TYPE tallybot_queue_verifying gauge\n"
                      "tallybot_queue_verifying " + std::to_string(queue_.running()) + "\n";
    // A table that cannot be read now leaves its line out rather than give a wrong number.
    try {
        const long long entries = database_.entryCount();
        out += "# HELP tallybot_entries Entries in the table.\n"
               "# TYPE tallybot_entries gauge\n"
               "tallybot_entries " + std::to_string(entries) + "\n";
    } catch (const std::exception&) {
    }
    out += metricHead("tallybot_verification_seconds", "histogram", "Seconds of each replay's verification.") +
           verifySeconds_.samples("tallybot_verification_seconds");
    return out + database_.metrics();
}

} // namespace tallybot::server
