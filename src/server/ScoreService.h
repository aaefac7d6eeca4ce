#pragma once
// What the API answers, apart from HTTP: a submission verified on the work
// queue and entered in the database, the table, a kept replay.  Every answer
// is JSON (a kept replay excepted) and says nothing of the server's files.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/Database.h"
#include "server/GameIdentity.h"
#include "server/Metrics.h"
#include "server/WorkQueue.h"

namespace tallybot::server {

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error; // of an error answer, its "error"
    double workSeconds = 0; // the CPU time a worker spent on it (its verification)
};

// An error answer: {"error": what, "message": message[, "line": line]}.
Answer errorAnswer(int status, const std::string& what, const std::string& message, int line = 0);

struct ServiceSettings {
    double verifySeconds = 10; // the longest a verification may take
    int busyRetrySeconds = 1;  // Retry-After of a full queue
    int fullRetrySeconds = 30; // Retry-After when the database cannot take a write
    int storeThreads = 4;      // the threads that wait on the database for the HTTP threads
    int storeQueue = 4096;     // requests waiting for one of them, beyond which the server is busy
    int tableThreads = 2;      // the same for the table's reads, which wait for the database a moment at most
};

// Which threads a request waits on: those of the database's writes and
// reads, or those of the table's reads, which never queue behind a stalled
// database.
enum class Lane { Store, Table };

class ScoreService {
public:
    ScoreService(Database& database, WorkQueue& queue, ServiceSettings settings);

    // Verifies a replay and enters its games; done gets the answer later,
    // on a thread of the store's or a worker's (at once when the queues are
    // full).  The caller's thread never waits for the database.  hash is
    // the replay's SHA-256 (sha256Hex), which the caller has for its log.
    void submit(std::string replay, std::string hash, std::function<void(Answer)> done);
    // work, which may wait for the database, run on a thread of the
    // store's; done gets its answer there (at once a 503 when too many wait).
    void later(std::function<Answer()> work, std::function<void(Answer)> done, Lane lane = Lane::Store);
    // Runs the store's requests waiting and takes no more (before the HTTP
    // server that their answers go to stops).
    void finishStore()
    {
        store_.finish();
        tables_.finish();
    }
    // GET /api/scores: period all, month, week or day (the last 30, 7 or 1
    // days), limit 1 to 100 (default 10); with around, a replay's hash, the
    // rows around its best-placed entry and the table's length.  The ETag is
    // the answer's; an If-None-Match that has it gets 304 with no body.
    Answer scores(const std::string& period, const std::string& limit, const std::string& around,
                  const std::string& ifNoneMatch, long long now);
    // The same from the table kept in memory, when it can be answered with
    // no query; else nothing (then scores, off the HTTP threads).
    std::optional<Answer> keptScores(const std::string& period, const std::string& limit, const std::string& around,
                                     const std::string& ifNoneMatch, long long now);
    // GET /api/replays/HASH.
    Answer replay(const std::string& hash);
    // GET /readyz: 200 when the database would take an entry now, else 503
    // with Retry-After and why.
    Answer ready();
    // The service's lines of GET /metrics: the work queue's length, the
    // table's entries, the seconds of the verifications and the database's
    // own lines, in the Prometheus text format.
    std::string metrics();

private:
    Answer verifyAndEnter(const std::string& hash, const std::string& replay);
    // The answer for a replay whose scoring games are games: each with the
    // entry that has it; hash is the replay's own when isNew, else that of
    // the replay that brought its first game.  fresh: the table is read
    // again for it; else as a read of this answer a moment before left it.
    Answer entered(const std::string& hash, const std::vector<ReplayGame>& games, bool isNew, bool fresh);
    // scores, reading the table with read; nothing when read gives nothing.
    template <typename Read>
    std::optional<Answer> scoresWith(const std::string& period, const std::string& limit, const std::string& around,
                                     const std::string& ifNoneMatch, long long now, Read read);

    Database& database_;
    WorkQueue& queue_;
    ServiceSettings settings_;
    WorkQueue store_;
    WorkQueue tables_;
    Histogram verifySeconds_{verificationBounds()};
};

// The seconds since 1970 now.
long long unixNow();

} // namespace tallybot::server
