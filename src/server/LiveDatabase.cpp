/*
 * Passes each call on the table to whichever database is current, so that the database can be
 * replaced while calls go on. A call takes its own shared hold on the database under the mutex,
 * then runs without the mutex, so calls do not queue here behind one another. Most go through
 * timed(), which also records their seconds in a histogram per kind of call; metrics() writes
 * these out, followed by the current database's own. Two calls in a row may reach different
 * databases when replace() comes between them.
 */
#include "server/LiveDatabase.h"

#include <chrono>
#include <utility>

namespace tallybot::server {

namespace {

// The names of the calls, as /metrics labels them.
const char* const CallNames[LiveDatabase::Calls] = {
    "enter",       "entries_of", "owner_of",       "best",        "around",        "replay",  "remove_replay",
    "remove_name", "backup",     "check_writable", "entry_count", "changes_since", "snapshot",      "standing",
    "forget_changes"};

} // namespace

LiveDatabase::LiveDatabase(std::unique_ptr<Database> first) : database_(std::move(first))
{
    for (auto& h : seconds_)
        h = std::make_unique<Histogram>(databaseBounds());
}

// Calls already running finish on the old database, and those that begin after the exchange get
// the new one. next must not be null, as timed() dereferences it unchecked.
void LiveDatabase::replace(std::unique_ptr<Database> next)
{
    // Declared outside the locked block so that the old database, if this was its last holder, is
    // destroyed after the mutex is released and its closing holds up no call.
    std::shared_ptr<Database> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(database_, std::move(next));
    }
    // The old one closes here unless a call still holds it.
}

std::shared_ptr<Database> LiveDatabase::current()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return database_;
}

// The plain auto return type makes the result a value, never a reference into a database that may
// close once the call ends.
template <class F>
auto LiveDatabase::timed(Call call, F f)
{
    struct Timing {
        Histogram& into;
        std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        // Being a destructor, it records the time of a call that throws too.
        ~Timing() { into.observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()); }
    };
    const std::shared_ptr<Database> database = current();
    // Made after the database is taken and destroyed before it is let go, so neither the wait for
    // the mutex nor the closing of a replaced database counts in the call's time.
    const Timing timing{*seconds_[call]};
    return f(*database);
}

bool LiveDatabase::enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
                         long long received)
{
    return timed(Enter, [&](Database& d) { return d.enter(hash, replay, games, received); });
}

std::vector<TableRow> LiveDatabase::entriesOf(const std::string& hash)
{
    return timed(EntriesOf, [&](Database& d) { return d.entriesOf(hash); });
}

std::optional<GameOwner> LiveDatabase::ownerOf(const std::string& identity)
{
    return timed(OwnerOf, [&](Database& d) { return d.ownerOf(identity); });
}

std::vector<TableRow> LiveDatabase::best(long long since, int limit)
{
    return timed(Best, [&](Database& d) { return d.best(since, limit); });
}

TableAround LiveDatabase::around(long long since, const std::string& hash, int limit)
{
    return timed(Around, [&](Database& d) { return d.around(since, hash, limit); });
}

std::optional<std::vector<TableRow>> LiveDatabase::keptBest(long long since, int limit)
{
    // Not timed, as keptAround() is not: these lookups leave no sample in the histograms of best
    // and around.
    return current()->keptBest(since, limit);
}

std::optional<TableAround> LiveDatabase::keptAround(long long since, const std::string& hash, int limit)
{
    return current()->keptAround(since, hash, limit);
}

std::optional<std::vector<TableRow>> LiveDatabase::keptEntriesOf(const std::string& hash)
{
    // Shares its histogram with entriesOf(), so the entries_of samples mix both.
    return timed(EntriesOf, [&](Database& d) { return d.keptEntriesOf(hash); });
}

TableChanges LiveDatabase::changesSince(long long after)
{
    return timed(ChangesSince, [&](Database& d) { return d.changesSince(after); });
}

long long LiveDatabase::forgetChanges(long long now, const ChangeKeeping& keep)
{
    return timed(ForgetChanges, [&](Database& d) { return d.forgetChanges(now, keep); });
}

TableSnapshot LiveDatabase::snapshot()
{
    return timed(Snapshot, [&](Database& d) { return d.snapshot(); });
}

std::optional<std::string> LiveDatabase::replay(const std::string& hash)
{
    return timed(Replay, [&](Database& d) { return d.replay(hash); });
}

std::vector<TableRow> LiveDatabase::removeReplay(const std::string& hash, long long now)
{
    return timed(RemoveReplay, [&](Database& d) { return d.removeReplay(hash, now); });
}

std::vector<TableRow> LiveDatabase::removeName(const std::string& name, long long now)
{
    return timed(RemoveName, [&](Database& d) { return d.removeName(name, now); });
}

void LiveDatabase::backup(const std::string& file)
{
    timed(Backup, [&](Database& d) { d.backup(file); });
}

void LiveDatabase::checkWritable()
{
    timed(CheckWritable, [](Database& d) { d.checkWritable(); });
}

long long LiveDatabase::entryCount()
{
    return timed(EntryCount, [](Database& d) { return d.entryCount(); });
}

TableStanding LiveDatabase::standing(const std::vector<std::string>& hashes, bool fresh)
{
    return timed(Standing, [&](Database& d) { return d.standing(hashes, fresh); });
}

std::string LiveDatabase::metrics()
{
    std::string out = metricHead("tallybot_database_seconds", "histogram",
                                 "Seconds of the calls on the table, by call (a read its memory answers included).");
    // The histograms belong to this object, not to a database, so their counts carry on across
    // replace(); a call's samples bear a label such as call="enter".
    for (int call = 0; call < Calls; ++call)
        out += seconds_[call]->samples("tallybot_database_seconds", "call=\"" + std::string(CallNames[call]) + "\"");
    return out + current()->metrics();
}

} // namespace tallybot::server
