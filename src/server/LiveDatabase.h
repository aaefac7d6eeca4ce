#pragma once
// The table as a running server uses it: the database --db names, which
// SIGHUP opens again in its place, and the seconds of every call on it by
// the call's name, for /metrics.  A call begun before the database is
// replaced ends on the one it began on, which closes after its last call.
#include <memory>
#include <mutex>

#include "server/Database.h"
#include "server/Metrics.h"

namespace tallybot::server {

class LiveDatabase : public Database {
public:
    explicit LiveDatabase(std::unique_ptr<Database> first);

    // Puts next in the place of the database served.
    void replace(std::unique_ptr<Database> next);

    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override;
    std::vector<TableRow> entriesOf(const std::string& hash) override;
    std::optional<GameOwner> ownerOf(const std::string& identity) override;
    std::vector<TableRow> best(long long since, int limit) override;
    TableAround around(long long since, const std::string& hash, int limit) override;
    // What the table in memory answers costs no database call: not timed.
    std::optional<std::vector<TableRow>> keptBest(long long since, int limit) override;
    std::optional<TableAround> keptAround(long long since, const std::string& hash, int limit) override;
    // Timed as entries_of, a read its memory answers.
    std::optional<std::vector<TableRow>> keptEntriesOf(const std::string& hash) override;
    std::optional<std::string> replay(const std::string& hash) override;
    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override;
    std::vector<TableRow> removeName(const std::string& name, long long now) override;
    void backup(const std::string& file) override;
    void checkWritable() override;
    long long entryCount() override;
    TableStanding standing(const std::vector<std::string>& hashes, bool fresh) override;
    TableChanges changesSince(long long after) override;
    long long forgetChanges(long long now, const ChangeKeeping& keep) override;
    TableSnapshot snapshot() override;
    // tallybot_database_seconds, a histogram by call, and the lines of the database served.
    std::string metrics() override;

    enum Call { Enter, EntriesOf, OwnerOf, Best, Around, Replay, RemoveReplay, RemoveName, Backup, CheckWritable,
                EntryCount, ChangesSince, Snapshot, Standing, ForgetChanges, Calls };

private:
    std::shared_ptr<Database> current();
    // f on the database served now, its seconds counted under call,
    // whether it returns or throws.
    template <class F>
    auto timed(Call call, F f);

    std::mutex mutex_;
    std::shared_ptr<Database> database_;
    std::unique_ptr<Histogram> seconds_[Calls];
};

} // namespace tallybot::server
