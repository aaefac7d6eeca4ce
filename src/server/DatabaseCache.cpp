// The whole table kept in memory in front of the database, in place order
// (PlaceIndex), so that an entry's place, the best rows of a period and the
// rows around an entry cost no query and O(log n) however long the table
// grows.  It is read whole when the database is opened, and kept in step
// with the database by the changes the database notes: those this server
// makes and those of other servers and of the table commands that share it.
//
// The changes are read on a thread of the table's own.  A read of the
// places (a submission's answer, the count of entries) waits for a reading
// that began after it was asked, so that it sees every change made before
// it.  The table of a period is answered as it is kept for a second after
// such a reading; after that the next read asks for another and waits for
// it a little while, then answers with the table as it is kept when the
// database is slow or cannot be reached.
//
// After a reading, at most once every tenth of the time kept (1 to 60 s),
// the thread forgets the changes that every server could have read by now
// (ChangeKeeping), so that the table of changes stays bounded.  A reading
// that finds changes forgotten that this server had not read (it was away,
// or the database out of its reach, longer than they are kept) reads the
// whole table again in their place.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "server/Database.h"
#include "server/Metrics.h"
#include "server/PlaceIndex.h"

namespace tallybot::server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto MaxAge = std::chrono::seconds(1);            // a period's table answered with no reading
// The longest a period's table waits for a reading: ample for a database that
// answers, also on a loaded machine, and short for one that does not.
constexpr auto TableWait = std::chrono::seconds(1);
// A change whose number was skipped may still be committed by another
// server: its number is read again for this long.
constexpr auto HoleLife = std::chrono::seconds(10);
constexpr std::size_t MaxHoles = 4096;
// Numbers below the last one at the start that are read again, for the
// changes that other servers were committing meanwhile.
constexpr long long StartHoles = 64;

class CachedDatabase : public Database {
public:
    // The table is read on the reading thread, at once and again every
    // second while it cannot be: the server serves meanwhile, and its
    // requests for the table are busy.
    CachedDatabase(std::unique_ptr<Database> inner, ChangeKeeping keep)
        : inner_(std::move(inner)), keep_(keep),
          forgetEvery_(std::chrono::seconds(std::clamp(keep.seconds / 10, 1LL, 60LL)))
    {
        wanted_ = 1;
        reader_ = std::thread([this] { readChanges(); });
    }
    ~CachedDatabase() override
    {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            stopping_ = true;
        }
        asked_.notify_all();
        reader_.join();
    }
    CachedDatabase(const CachedDatabase&) = delete;
    CachedDatabase& operator=(const CachedDatabase&) = delete;

    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override
    {
        const bool isNew = inner_->enter(hash, replay, games, received);
        if (isNew)
            catchUpQuietly();
        return isNew;
    }
    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override
    {
        std::vector<TableRow> removed = inner_->removeReplay(hash, now);
        catchUpQuietly();
        return removed;
    }
    std::vector<TableRow> removeName(const std::string& name, long long now) override
    {
        std::vector<TableRow> removed = inner_->removeName(name, now);
        catchUpQuietly();
        return removed;
    }

    std::vector<TableRow> entriesOf(const std::string& hash) override
    {
        catchUp();
        std::lock_guard<std::mutex> lock(indexMutex_);
        return index_->entriesOf(hash);
    }
    long long entryCount() override
    {
        catchUp();
        std::lock_guard<std::mutex> lock(indexMutex_);
        return static_cast<long long>(index_->size());
    }
    // One reading for all of it, or none after a read of the places of the
    // same answer: the table is then at least as it was when that read was
    // asked (readings go forward only), and what the last reading threw is
    // thrown again.
    TableStanding standing(const std::vector<std::string>& hashes, bool fresh) override
    {
        if (fresh || !loaded_) {
            catchUp();
        } else {
            std::lock_guard<std::mutex> lock(readMutex_);
            if (failure_)
                std::rethrow_exception(failure_);
        }
        TableStanding out;
        std::lock_guard<std::mutex> lock(indexMutex_);
        for (const std::string& hash : hashes)
            out.entries.push_back(index_->entriesOf(hash));
        out.total = static_cast<long long>(index_->size());
        return out;
    }
    // How often the changes were read, for /metrics: a read of the places
    // costs one unless it shares another's.
    std::string metrics() override
    {
        return metricHead("tallybot_table_readings_total", "counter",
                          "Readings of the table's changes from the database (the whole table at the start included).") +
               "tallybot_table_readings_total " + std::to_string(readings_.load()) + "\n" +
               metricHead("tallybot_table_reloads_total", "counter",
                          "Readings of the whole table again, after changes this server had not read were forgotten.") +
               "tallybot_table_reloads_total " + std::to_string(reloads_.load()) + "\n" +
               metricHead("tallybot_changes_forgotten_total", "counter",
                          "Changes of the table this server forgot, once every server could have read them.") +
               "tallybot_changes_forgotten_total " + std::to_string(forgotten_.load()) + "\n" + inner_->metrics();
    }

    std::vector<TableRow> best(long long since, int limit) override
    {
        freshen(since);
        std::lock_guard<std::mutex> lock(indexMutex_);
        return index_->best(since, limit);
    }
    TableAround around(long long since, const std::string& hash, int limit) override
    {
        freshen(since);
        std::lock_guard<std::mutex> lock(indexMutex_);
        return index_->around(since, hash, limit);
    }
    std::optional<std::vector<TableRow>> keptBest(long long since, int limit) override
    {
        std::lock_guard<std::mutex> lock(indexMutex_);
        if (!fresh(since))
            return std::nullopt;
        return index_->best(since, limit);
    }
    std::optional<TableAround> keptAround(long long since, const std::string& hash, int limit) override
    {
        std::lock_guard<std::mutex> lock(indexMutex_);
        if (!fresh(since))
            return std::nullopt;
        return index_->around(since, hash, limit);
    }

    std::optional<std::vector<TableRow>> keptEntriesOf(const std::string& hash) override
    {
        if (!loaded_)
            return std::nullopt;
        std::lock_guard<std::mutex> lock(indexMutex_);
        return index_->entriesOf(hash);
    }

    std::optional<GameOwner> ownerOf(const std::string& identity) override { return inner_->ownerOf(identity); }
    std::optional<std::string> replay(const std::string& hash) override { return inner_->replay(hash); }
    void backup(const std::string& file) override { inner_->backup(file); }
    void checkWritable() override { inner_->checkWritable(); }
    TableChanges changesSince(long long after) override { return inner_->changesSince(after); }
    long long forgetChanges(long long now, const ChangeKeeping& keep) override
    {
        return inner_->forgetChanges(now, keep);
    }
    TableSnapshot snapshot() override { return inner_->snapshot(); }

private:
    // A reading of the changes begun after now, and done; throws what the
    // database threw then.
    void catchUp()
    {
        std::unique_lock<std::mutex> lock(readMutex_);
        const unsigned long long ticket = ++wanted_;
        asked_.notify_all();
        read_.wait(lock, [&] { return done_ >= ticket || stopping_; });
        if (failure_)
            std::rethrow_exception(failure_);
    }
    // After a write of its own: what the write changed is read now, or by
    // the next read that waits for a reading.
    void catchUpQuietly()
    {
        try {
            catchUp();
        } catch (const std::exception&) {
        }
    }
    // A period's table read a second ago or more waits a little for a
    // reading; the first read of it, also when the database does not answer.
    void freshen(long long since)
    {
        {
            std::lock_guard<std::mutex> lock(indexMutex_);
            if (fresh(since))
                return;
        }
        if (!loaded_)
            return catchUp();
        const Clock::time_point asked = Clock::now();
        std::unique_lock<std::mutex> lock(readMutex_);
        // A reading that has waited past the while already: the database is
        // stalled, and the table is answered as it is kept at once.
        if (reading_ && asked - readingSince_ > TableWait)
            return;
        const unsigned long long ticket = ++wanted_;
        asked_.notify_all();
        if (!read_.wait_for(lock, TableWait, [&] { return done_ >= ticket || stopping_; }))
            return;
        if (failure_)
            return;
        lock.unlock();
        std::lock_guard<std::mutex> index(indexMutex_);
        checked_[bucket(since)] = asked;
    }
    // Whether the period's table was read again less than a second ago (indexMutex_ held).
    bool fresh(long long since)
    {
        const auto it = checked_.find(bucket(since));
        return it != checked_.end() && Clock::now() - it->second < MaxAge;
    }
    // The periods a start of the same length falls in: starts a minute apart are one.
    static long long bucket(long long since) { return since <= 0 ? 0 : since / 60; }

    void readChanges()
    {
        std::unique_lock<std::mutex> lock(readMutex_);
        for (;;) {
            const auto due = [this] { return stopping_ || wanted_ > done_; };
            if (loaded_)
                asked_.wait(lock, due);
            else if (!asked_.wait_for(lock, std::chrono::seconds(1), due))
                ++wanted_;
            if (stopping_)
                return;
            const unsigned long long covers = wanted_;
            reading_ = true;
            readingSince_ = Clock::now();
            lock.unlock();
            std::exception_ptr failure;
            ++readings_;
            try {
                readOnce();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            reading_ = false;
            failure_ = failure;
            done_ = covers;
            read_.notify_all();
            if (!failure && Clock::now() >= nextForget_) {
                lock.unlock();
                forgetNowAndThen();
                lock.lock();
            }
        }
    }

    // The changes that every server could have read by now, forgotten after
    // a reading at most every forgetEvery_, so that the table of changes
    // stays bounded.  A failure waits for the next time: nothing is lost
    // by keeping them longer.
    void forgetNowAndThen()
    {
        nextForget_ = Clock::now() + forgetEvery_;
        try {
            forgotten_ += inner_->forgetChanges(static_cast<long long>(std::time(nullptr)), keep_);
        } catch (const std::exception&) {
        }
    }

    // The whole table, the first time; then the changes after the last
    // read, and those skipped that may have come since.
    void readOnce()
    {
        if (loaded_) {
            const long long from = holes_.empty() ? last_ : std::min(last_, holes_.begin()->first - 1);
            const TableChanges read = inner_->changesSince(from);
            // Numbers skipped that are forgotten by now are given up: had one
            // been committed, it would have been older than the changes kept.
            holes_.erase(holes_.begin(), holes_.upper_bound(read.forgotten));
            if (read.forgotten <= last_)
                return apply(read.changes);
            // Some this server had not read are forgotten: the whole table again.
            ++reloads_;
        }
        TableSnapshot start = inner_->snapshot();
        auto index = std::make_unique<PlaceIndex>();
        for (const TableRow& row : start.rows)
            index->put(row);
        {
            std::lock_guard<std::mutex> lock(indexMutex_);
            index_ = std::move(index);
        }
        last_ = start.lastChange;
        holes_.clear();
        const Clock::time_point now = Clock::now();
        for (long long n = std::max(1LL, last_ - StartHoles + 1); n <= last_; ++n)
            holes_[n] = now;
        if (!loaded_)
            nextForget_ = now + forgetEvery_;
        loaded_ = true;
    }

    void apply(const std::vector<TableChange>& changes)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(indexMutex_);
        for (const TableChange& c : changes) {
            // Each change reads with its entry as it stands now: applying it again changes nothing.
            if (c.row)
                index_->put(*c.row);
            else
                index_->drop(c.hash, c.game);
            holes_.erase(c.number);
            if (c.number > last_) {
                for (long long n = last_ + 1; n < c.number && holes_.size() < MaxHoles; ++n)
                    holes_[n] = now;
                last_ = c.number;
            }
        }
        std::erase_if(holes_, [&](const auto& h) { return now - h.second > HoleLife; });
    }

    std::unique_ptr<Database> inner_;
    const ChangeKeeping keep_;
    const Clock::duration forgetEvery_;
    Clock::time_point nextForget_; // the reading thread's own

    std::mutex indexMutex_; // the index and when each period was read
    std::unique_ptr<PlaceIndex> index_ = std::make_unique<PlaceIndex>();
    std::map<long long, Clock::time_point> checked_;

    // The thread that reads the changes, and the readings asked of it.
    std::mutex readMutex_;
    std::condition_variable asked_, read_;
    unsigned long long wanted_ = 0, done_ = 0;
    std::exception_ptr failure_;
    bool stopping_ = false;
    bool reading_ = false;
    std::atomic<bool> loaded_{false}; // the whole table was read
    std::atomic<long long> readings_{0}, reloads_{0}, forgotten_{0};
    Clock::time_point readingSince_;
    long long last_ = 0; // the reading thread's own, with the holes
    std::map<long long, Clock::time_point> holes_;
    std::thread reader_;
};

} // namespace

std::unique_ptr<Database> withCachedTables(std::unique_ptr<Database> inner, ChangeKeeping keep)
{
    return std::make_unique<CachedDatabase>(std::move(inner), keep);
}

} // namespace tallybot::server
