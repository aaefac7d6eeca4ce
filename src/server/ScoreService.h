#pragma once
// What the API answers, apart from HTTP: a submission verified on the work
// queue and entered in the database, the table, a kept replay.  Every answer
// is JSON (a kept replay excepted) and says nothing of the server's files.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/Database.h"
#include "server/GameIdentity.h"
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
};

class ScoreService {
public:
    ScoreService(Database& database, WorkQueue& queue, ServiceSettings settings);

    // Verifies a replay and enters its games; done gets the answer, at once
    // when there is nothing to verify (a replay entered already, a full
    // queue), else later on a worker's thread.
    void submit(std::string replay, std::function<void(Answer)> done);
    // GET /api/scores: period all, month, week or day (the last 30, 7 or 1
    // days), limit 1 to 100 (default 10).  The ETag is the answer's; an
    // If-None-Match that has it gets 304 with no body.
    Answer scores(const std::string& period, const std::string& limit, const std::string& ifNoneMatch,
                  long long now);
    // GET /api/replays/HASH.
    Answer replay(const std::string& hash);
    // GET /readyz: 200 when the database would take an entry now, else 503
    // with Retry-After and why.
    Answer ready();
    // The service's lines of GET /metrics: the work queue's length and the
    // table's entries, in the Prometheus text format.
    std::string metrics();

private:
    Answer verifyAndEnter(const std::string& hash, const std::string& replay);
    // The answer for a replay whose scoring games are games: each with the
    // entry that has it; hash is the replay's own when isNew, else that of
    // the replay that brought its first game.
    Answer entered(const std::string& hash, const std::vector<ReplayGame>& games, bool isNew);

    Database& database_;
    WorkQueue& queue_;
    ServiceSettings settings_;
};

// The seconds since 1970 now.
long long unixNow();

} // namespace tallybot::server
