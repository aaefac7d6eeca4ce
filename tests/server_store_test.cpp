// The table as the server keeps it in memory in front of its database:
// places, best rows and rows around an entry against a plain sort of the
// whole table, with ties on every key, as entries come, go, and come from
// another process sharing the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/Database.h"
#include "support/HeadlessRun.h"

namespace {

using namespace tallybot::server;
using tallybot::testing::ScratchDir;

struct Entry {
    std::string hash;
    int game;
    double score;
    long long received;
};

// The table's order, written out: the higher score first, then received,
// then hash, then game.
std::vector<Entry> sorted(std::vector<Entry> all, long long since)
{
    std::erase_if(all, [&](const Entry& e) { return e.received < since; });
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.received != b.received)
            return a.received < b.received;
        return a.hash != b.hash ? a.hash < b.hash : a.game < b.game;
    });
    return all;
}

std::string line(int place, const std::string& hash, int game)
{
    return std::to_string(place) + " " + hash + "/" + std::to_string(game) + "\n";
}

std::string text(const std::vector<TableRow>& rows)
{
    std::string out;
    for (const TableRow& r : rows)
        out += line(r.place, r.hash, r.entry.game);
    return out;
}

// The rows of the sorted table from first, count of them.
std::string rowsOf(const std::vector<Entry>& table, std::size_t first, std::size_t count)
{
    std::string out;
    for (std::size_t i = first; i < std::min(table.size(), first + count); ++i)
        out += line(static_cast<int>(i) + 1, table[i].hash, table[i].game);
    return out;
}

// Every replay's places, every period's best rows, and the rows around
// every replay for several lengths, as the sorted table has them.
void expectAsSorted(Database& db, const std::vector<Entry>& all, const char* after)
{
    const std::vector<Entry> whole = sorted(all, 0);
    std::vector<std::string> hashes;
    for (const Entry& e : all)
        hashes.push_back(e.hash);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    for (const std::string& hash : hashes) {
        std::string expected;
        for (int game = 1; game <= 3; ++game)
            for (std::size_t i = 0; i < whole.size(); ++i)
                if (whole[i].hash == hash && whole[i].game == game)
                    expected += line(static_cast<int>(i) + 1, hash, game);
        EXPECT_EQ(text(db.entriesOf(hash)), expected) << after << ": " << hash;
    }
    EXPECT_EQ(db.entryCount(), static_cast<long long>(all.size())) << after;
    for (const long long since : {0LL, 150LL, 250LL, 301LL}) {
        const std::vector<Entry> table = sorted(all, since);
        for (const int limit : {1, 7, 100})
            EXPECT_EQ(text(db.best(since, limit)), rowsOf(table, 0, static_cast<std::size_t>(limit)))
                << after << ", since " << since << ", limit " << limit;
        for (const std::string& hash : hashes) {
            const auto at = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.hash == hash; });
            for (const int limit : {1, 2, 10, 100}) {
                const TableAround around = db.around(since, hash, limit);
                EXPECT_EQ(around.total, static_cast<long long>(table.size()));
                ASSERT_EQ(around.found, at != table.end()) << after << ", since " << since << ": " << hash;
                if (at == table.end())
                    continue;
                const std::size_t place = static_cast<std::size_t>(at - table.begin());
                const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(limit), table.size());
                const std::size_t above = (count - 1) / 2;
                const std::size_t first = std::min(place > above ? place - above : 0, table.size() - count);
                EXPECT_EQ(text(around.rows), rowsOf(table, first, count))
                    << after << ", since " << since << ", limit " << limit << ": " << hash;
            }
        }
    }
}

TEST(ServerStore, PlacesAndRowsAroundAnEntryAreThoseOfTheWholeTableSortedWithEveryTie)
{
    ScratchDir dir("server-store");
    const std::string file = dir / "t.sqlite";
    std::vector<Entry> all;
    {
        const std::unique_ptr<Database> db = openDatabase(file);
        // Three scores, three dates, hashes entered out of their order, and
        // replays of one to three games: every key of the order ties.
        for (int i = 0; i < 40; ++i) {
            const int n = (i * 17) % 40;
            const std::string hash = std::string(1, static_cast<char>('a' + n % 7)) + std::to_string(n);
            const long long received = 100 + 100 * (n % 3);
            std::vector<GameEntry> games;
            for (int game = 1; game <= 1 + n % 3; ++game) {
                const double score = 10.0 * (1 + (n + game) % 3);
                games.push_back({game, "N", score, 1, hash + "/" + std::to_string(game)});
                all.push_back({hash, game, score, received});
            }
            ASSERT_TRUE(db->enter(hash, "r", games, received)) << hash;
        }
        expectAsSorted(*db, all, "entered");

        // In the middle of the table, limit 10 is the four rows above and the five below.
        const std::vector<Entry> table = sorted(all, 0);
        const TableAround middle = db->around(0, table[30].hash, 10);
        ASSERT_TRUE(middle.found);
        const auto best = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.hash == table[30].hash; });
        EXPECT_EQ(middle.rows.front().place, static_cast<int>(best - table.begin()) + 1 - 4);
        EXPECT_EQ(middle.rows.size(), 10u);

        const std::string gone = all[5].hash;
        ASSERT_FALSE(db->removeReplay(gone, 1000).empty());
        std::erase_if(all, [&](const Entry& e) { return e.hash == gone; });
        expectAsSorted(*db, all, "removed");
    }
    // Read whole when opened again.
    expectAsSorted(*openDatabase(file), all, "opened again");

    // Another process's entries and removals show at once in what has not
    // been read within the last second.
    const std::unique_ptr<Database> db = openDatabase(file);
    EXPECT_EQ(db->entryCount(), static_cast<long long>(all.size()));
    {
        const std::unique_ptr<Database> other = openDatabase(file);
        ASSERT_TRUE(other->enter("zz", "r", {{1, "N", 20, 1, "zz/1"}}, 200));
        all.push_back({"zz", 1, 20, 200});
        const std::string gone = all[0].hash;
        ASSERT_FALSE(other->removeReplay(gone, 1000).empty());
        std::erase_if(all, [&](const Entry& e) { return e.hash == gone; });
    }
    expectAsSorted(*db, all, "changed by another");
}

// A period's start moves on second by second, and may step back: the
// table is the entries received at the start asked or later, every time.
TEST(ServerStore, APeriodsTableFollowsItsStartForwardAndBack)
{
    ScratchDir dir("server-store");
    const std::unique_ptr<Database> db = openDatabase(dir / "t.sqlite");
    std::vector<Entry> all;
    for (int i = 0; i < 50; ++i) {
        const std::string hash = "r" + std::to_string(i);
        const long long received = 1000 + 3 * i;
        const double score = 5.0 + (i * 7) % 11;
        ASSERT_TRUE(db->enter(hash, "r", {{1, "N", score, 1, hash}}, received));
        all.push_back({hash, 1, score, received});
    }
    for (const long long since : {1000LL, 1010LL, 1011LL, 1060LL, 1030LL, 1200LL, 1000LL, 5000LL}) {
        const std::vector<Entry> table = sorted(all, since);
        EXPECT_EQ(text(db->best(since, 100)), rowsOf(table, 0, 100)) << "since " << since;
        EXPECT_EQ(db->around(since, "r49", 3).total, static_cast<long long>(table.size())) << "since " << since;
    }
    // The last 30, 7 and 1 days beside each other, asked in turn as their
    // starts move on and step back.
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int i = 0; i < 60; ++i) {
        const std::string hash = "n" + std::to_string(i);
        const long long received = now - 5 * 3600LL * i;
        ASSERT_TRUE(db->enter(hash, "r", {{1, "N", 5.0 + (i * 3) % 7, 1, hash}}, received));
        all.push_back({hash, 1, 5.0 + (i * 3) % 7, received});
    }
    const long long day = 86400;
    for (const long long since : {now - 30 * day, now - 7 * day, now - day, now - 7 * day + 20000, now - 30 * day + 5,
                                  now - day - 30000, now - 7 * day - 1000, now - day + 40000, now - 30 * day}) {
        const std::vector<Entry> table = sorted(all, since);
        EXPECT_EQ(text(db->best(since, 100)), rowsOf(table, 0, 100)) << "since now - " << now - since;
        EXPECT_EQ(db->around(since, "n0", 3).total, static_cast<long long>(table.size())) << "since now - " << now - since;
    }
}

// A database that gives the changes its test commits, in whatever order of
// their numbers, as servers sharing PostgreSQL may commit them.
class CommittedChanges : public Database {
public:
    void commit(long long number, const std::string& hash, bool gone = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TableChange c;
        c.number = number;
        c.hash = hash;
        c.game = 1;
        if (!gone) {
            TableRow row;
            row.hash = hash;
            row.entry = {1, "N", static_cast<double>(number), 1, hash};
            row.received = 100;
            c.row = row;
        }
        // A change reads with its entry as it stands now.
        for (TableChange& earlier : changes_)
            if (earlier.hash == hash)
                earlier.row = c.row;
        changes_.push_back(c);
    }
    TableChanges changesSince(long long after) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TableChanges out;
        for (const TableChange& c : changes_)
            if (c.number > after)
                out.changes.push_back(c);
        std::sort(out.changes.begin(), out.changes.end(),
                  [](const TableChange& a, const TableChange& b) { return a.number < b.number; });
        return out;
    }
    long long forgetChanges(long long, const ChangeKeeping&) override { return 0; }
    // The table as it stood with change 5 the last, before any of those committed here.
    TableSnapshot snapshot() override { return {{}, 5}; }

    bool enter(const std::string&, const std::string&, const std::vector<GameEntry>&, long long) override
    {
        throw DatabaseError("entries come through commit");
    }
    std::vector<TableRow> entriesOf(const std::string&) override { return {}; }
    std::optional<GameOwner> ownerOf(const std::string&) override { return std::nullopt; }
    std::vector<TableRow> best(long long, int) override { return {}; }
    std::optional<std::string> replay(const std::string&) override { return std::nullopt; }
    std::vector<TableRow> removeReplay(const std::string&, long long) override { return {}; }
    std::vector<TableRow> removeName(const std::string&, long long) override { return {}; }
    void backup(const std::string&) override {}
    void checkWritable() override {}
    long long entryCount() override { return 0; }

private:
    std::mutex mutex_;
    std::vector<TableChange> changes_;
};

// Change 4 was being committed by another server while the table was read
// (change 5 in it), and change 6 commits after change 7: each shows once it
// is committed, and a removal takes its entry out.
TEST(ServerStore, ChangesCommittedOutOfTheirNumbersOrderAllShow)
{
    auto inner = std::make_unique<CommittedChanges>();
    CommittedChanges& committed = *inner;
    const std::unique_ptr<Database> db = withCachedTables(std::move(inner));
    EXPECT_EQ(db->entryCount(), 0);
    committed.commit(4, "four");
    committed.commit(7, "seven");
    EXPECT_EQ(text(db->entriesOf("seven")), line(1, "seven", 1));
    EXPECT_EQ(text(db->entriesOf("four")), line(2, "four", 1));
    committed.commit(6, "six");
    EXPECT_EQ(text(db->entriesOf("six")), line(2, "six", 1));
    EXPECT_EQ(text(db->entriesOf("four")), line(3, "four", 1));
    committed.commit(8, "seven", true);
    EXPECT_EQ(text(db->entriesOf("seven")), "");
    EXPECT_EQ(text(db->entriesOf("four")), line(2, "four", 1));
    EXPECT_EQ(db->entryCount(), 2);
}

// The changes are forgotten past both their bounds: more than rows behind
// the newest, and noted over seconds ago as the marks of the earlier calls
// tell.  A table that had read the changes forgotten keeps its table; one
// that had not reads it whole again, and misses nothing.
TEST(ServerStore, ChangesAreForgottenOnlyPastBothTheirRowsAndTheirTime)
{
    ScratchDir dir("server-store");
    const std::string file = dir / "t.sqlite";
    // Their own forgetting is never due while the test runs.
    const ChangeKeeping never{1000000, 1000000};
    const std::unique_ptr<Database> db = openDatabase(file, 0, 4, never);
    const std::unique_ptr<Database> behind = openDatabase(file, 0, 4, never);
    EXPECT_EQ(behind->entryCount(), 0);
    const auto enter = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string hash = "h" + std::to_string(i);
            ASSERT_TRUE(db->enter(hash, "r", {{1, "N", 10.0 + i, 1, hash}}, 100));
        }
    };
    const ChangeKeeping keep{2, 3600};
    const long long t0 = 2000000000;
    enter(0, 10);
    EXPECT_EQ(db->forgetChanges(t0, keep), 0);
    enter(10, 20);
    EXPECT_EQ(db->forgetChanges(t0 + 1800, keep), 0) << "none is an hour old";
    EXPECT_EQ(db->forgetChanges(t0 + 3600, keep), 10) << "those marked an hour ago";
    EXPECT_EQ(db->forgetChanges(t0 + 5400, keep), 8) << "all but the 2 newest";
    EXPECT_EQ(db->forgetChanges(t0 + 99999, keep), 0);
    ASSERT_TRUE(db->removeReplay("h19", t0).size() == 1);
    EXPECT_EQ(db->forgetChanges(t0 + 99999, keep), 1);

    EXPECT_EQ(db->entryCount(), 19);
    EXPECT_NE(db->metrics().find("tallybot_table_reloads_total 0\n"), std::string::npos) << db->metrics();
    EXPECT_EQ(behind->entryCount(), 19);
    EXPECT_EQ(text(behind->entriesOf("h18")), line(1, "h18", 1));
    EXPECT_EQ(text(behind->entriesOf("h19")), "");
    EXPECT_EQ(text(behind->best(0, 100)), text(db->best(0, 100)));
    EXPECT_NE(behind->metrics().find("tallybot_table_reloads_total 1\n"), std::string::npos) << behind->metrics();
    // From there it follows the changes again, with no other reload.
    enter(20, 21);
    EXPECT_EQ(text(behind->entriesOf("h20")), line(1, "h20", 1));
    EXPECT_NE(behind->metrics().find("tallybot_table_reloads_total 1\n"), std::string::npos) << behind->metrics();
}

} // namespace
