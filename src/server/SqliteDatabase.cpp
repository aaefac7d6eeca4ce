// The shared table in a file of SQLite: WAL, and synchronous=FULL, so that a
// replay entered is on disk before the answer says so.  Two connections, each
// taken by one thread at a time: one writes, and the other reads beside it
// (WAL lets it), so that reading the table never waits for a write's sync.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sqlite3.h>

#include "server/Database.h"
#include "server/SqlSchema.h"

namespace tallybot::server {

namespace {

// Owns one prepared statement and finalizes it when it goes out of scope, on a throw too.
// Parameters are numbered from 1 and columns from 0, as SQLite has it. SQLite takes $1, $2 as
// names and numbers them by first appearance, so the index given to text, integer or real fits the
// SQL's number only while the SQL brings its parameters in that order.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw DatabaseError(std::string("the database refused a statement: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same sqlite3_stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Binds a blob, not text: SQLite never finds a blob equal to a text, so the keys have to be
    // bound the same way when stored and when looked up. SQLITE_TRANSIENT makes SQLite copy the
    // bytes, so v may go before the step. An empty string becomes a blob of no bytes, not NULL,
    // and passes NOT NULL.
    void text(int i, const std::string& v) { sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, long long v) { sqlite3_bind_int64(stmt_, i, v); }
    void real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    // SQLITE_ROW or SQLITE_DONE, else what went wrong.
    int step() { return sqlite3_step(stmt_); }
    std::string blob(int i) const
    {
        // SQLite gives a null pointer for a blob of no bytes as well as for NULL, so both read as
        // an empty string; isNull tells them apart. The bytes are copied because the pointer holds
        // only until the next step.
        const void* p = sqlite3_column_blob(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }
    long long integerAt(int i) const { return sqlite3_column_int64(stmt_, i); }
    bool isNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    double realAt(int i) const { return sqlite3_column_double(stmt_, i); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Whether a failure is one that check reports as DatabaseBusy: a full disk or page limit and an
// I/O error count here beside a lock held by another.
bool busyCode(int code)
{
    // An extended code keeps its primary code in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF
    // is 5, SQLITE_BUSY.
    const int primary = code & 0xFF;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Writes go through db_ under mutex_, reads through reader_ under *readMutex_. Writers take the
// write lock at once with BEGIN IMMEDIATE and roll back on a throw, so that the connection is
// never left inside a transaction for the next caller.
class SqliteDatabase : public Database {
public:
    SqliteDatabase(const std::string& path, long long maxBytes) : path_(path)
    {
        db_ = open(path);
        run("PRAGMA journal_mode=WAL");
        run("PRAGMA synchronous=FULL");
        // SQLite leaves foreign keys unenforced unless the connection asks. With them on, a replay
        // has to be inserted before its entries and can be deleted only after them, which commit
        // and remove keep to.
        run("PRAGMA foreign_keys=ON");
        if (maxBytes > 0) {
            // The limit in whole pages, rounded down and at least 1: 10000000 bytes give 2441
            // pages, 5000 bytes give 1.
            const long long pages = maxBytes / 4096 > 1 ? maxBytes / 4096 : 1;
            run("PRAGMA page_size=4096");
            run(("PRAGMA max_page_count=" + std::to_string(pages)).c_str());
        }
        for (const char* sql : schemaStatements(SqlDialect::Sqlite))
            run(sql);
        // A database in memory is one connection's own.
        if (path == ":memory:" || path.empty()) {
            // Another connection would open a different, empty database, so reads share db_ and
            // must then share its mutex too.
            reader_ = db_;
            readMutex_ = &mutex_;
        } else {
            // Opened after the tables exist and the file is in WAL mode. That mode is kept in the
            // file, so this connection need not set it.
            reader_ = open(path);
            readMutex_ = &readerMutex_;
        }
    }
    ~SqliteDatabase() override
    {
        // When both names stand for one connection it must be closed once.
        if (reader_ != db_)
            sqlite3_close(reader_);
        sqlite3_close(db_);
    }

    // Entries that arrive while a commit is being made wait for it and go
    // together in the next: one sync to disk for all of them (a group
    // commit), each answered only once its own commit is on disk.
    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override
    {
        // Lives on this thread's stack while another thread may be filling it through pending_, so
        // enter must not return before done is set.
        Pending me{&hash, &replay, &games, received, false, false, nullptr};
        std::unique_lock<std::mutex> lock(pendingMutex_);
        pending_.push_back(&me);
        // The first thread to find no commit under way commits for everyone queued. While A
        // commits alone, B and C queue and wait; when A is done, one of them, say B, takes both,
        // and C wakes to find its own done set. A thread that gets past the committing_ test still
        // has its own entry in pending_, since a batch taken by another is marked done under the
        // same lock that clears committing_.
        while (!me.done) {
            if (committing_) {
                committed_.wait(lock);
                continue;
            }
            committing_ = true;
            std::vector<Pending*> batch;
            batch.swap(pending_);
            // Released during the sync so that newcomers can queue for the next batch. commit
            // hands its database errors over in Pending::error instead of throwing them, so
            // committing_ is cleared after a failed transaction too.
            lock.unlock();
            commit(batch);
            lock.lock();
            committing_ = false;
            for (Pending* p : batch)
                p->done = true;
            committed_.notify_all();
        }
        // A failed transaction fails the whole batch, so each of its callers rethrows the same
        // error.
        if (me.error)
            std::rethrow_exception(me.error);
        return me.isNew;
    }

    std::vector<TableRow> entriesOf(const std::string& hash) override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, EntriesOfReplaySql);
        q.text(1, hash);
        return rows(q, false, false);
    }

    TableChanges changesSince(long long after) override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, ChangesSinceSql);
        q.integer(1, after);
        TableChanges out;
        int code = 0;
        while ((code = q.step()) == SQLITE_ROW) {
            // The same number stands in every row. With no change after the given one there is no
            // row, and forgotten keeps its initial value.
            out.forgotten = q.integerAt(7);
            TableChange c;
            c.number = q.integerAt(0);
            c.hash = q.blob(1);
            c.game = static_cast<int>(q.integerAt(2));
            // Column 6 is the entry's received, which is NOT NULL in entries, so a NULL can only
            // come from the LEFT JOIN finding no entry: it was taken out, and the change goes
            // without a row.
            if (!q.isNull(6)) {
                TableRow row;
                row.hash = c.hash;
                row.entry.game = c.game;
                row.entry.name = q.blob(3);
                row.entry.score = q.realAt(4);
                row.entry.level = static_cast<int>(q.integerAt(5));
                row.received = q.integerAt(6);
                c.row = std::move(row);
            }
            out.changes.push_back(std::move(c));
        }
        check(code);
        return out;
    }

    // Drops changes that are both older than keep.seconds and beyond the newest keep.rows, and
    // returns how many went. Age is known from the marks, as a change has no time of its own. With
    // now 1000 and 600 seconds kept, before is 400; if the newest mark up to then has number 55,
    // the last change is 100 and 20 rows are kept, upto is min(55, 80) = 55.
    long long forgetChanges(long long now, const ChangeKeeping& keep) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write("BEGIN IMMEDIATE");
        try {
            const long long before = now - keep.seconds;
            const auto number = [&](const char* sql, bool withTime) {
                Statement q(db_, sql);
                if (withTime)
                    q.integer(1, before);
                const int code = q.step();
                check(code);
                return code == SQLITE_ROW ? q.integerAt(0) : 0;
            };
            {
                Statement mark(db_, MarkChangesSql);
                mark.integer(1, now);
                check(mark.step());
            }
            // At least one row is held back even when keep.rows is 0. The newest change therefore
            // stays, so that LastChangeSql does not fall back to 0 and a reader behind it still
            // gets a row that carries the forgotten number.
            const long long upto =
                std::min(number(MarkedBeforeSql, true), number(LastChangeSql, false) - std::max(1LL, keep.rows));
            long long forgotten = 0;
            // Numbers up to the stored one are gone already. This also passes over an upto of 0 or
            // less, as when no mark is old enough or there are fewer changes than are kept.
            if (upto > number(ForgottenSql, false)) {
                for (const char* sql : {ForgetChangesSql, KeepForgottenSql, ForgetOlderForgottenSql}) {
                    Statement q(db_, sql);
                    q.integer(1, upto);
                    check(q.step());
                    // sqlite3_changes tells of the latest insert, update or delete, so it is read
                    // before the next statement in the list replaces it.
                    if (sql == ForgetChangesSql)
                        forgotten = sqlite3_changes(db_);
                }
            }
            // The newest mark at or before the time kept stays, since the next call may still need
            // it as its bound.
            Statement marks(db_, ForgetMarksSql);
            marks.integer(1, before);
            check(marks.step());
            write("COMMIT");
            return forgotten;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // One read transaction: the entries and the last change as one moment left them.
    TableSnapshot snapshot() override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        // A plain BEGIN takes no snapshot yet; the first SELECT does, and the second then sees the
        // same state. Were they apart, an entry committed in between could be in the rows yet come
        // again as a change after lastChange.
        check(sqlite3_exec(reader_, "BEGIN", nullptr, nullptr, nullptr));
        try {
            TableSnapshot out;
            {
                Statement last(reader_, LastChangeSql);
                const int code = last.step();
                check(code);
                out.lastChange = code == SQLITE_ROW ? last.integerAt(0) : 0;
            }
            Statement all(reader_, AllEntriesSql);
            out.rows = rows(all, false, false);
            check(sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr));
            return out;
        } catch (...) {
            sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    long long entryCount() override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, EntryCountSql);
        const int code = q.step();
        if (code == SQLITE_ROW)
            return q.integerAt(0);
        check(code);
        return 0;
    }

    // The entry that holds a game's identity. A removed game has none, since remove deletes its
    // claim.
    std::optional<GameOwner> ownerOf(const std::string& identity) override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, OwnerOfGameSql);
        q.text(1, identity);
        const int code = q.step();
        if (code == SQLITE_ROW)
            return GameOwner{q.blob(0), static_cast<int>(q.integerAt(1))};
        check(code);
        return std::nullopt;
    }

    // Entries received at since or later, best first. Places count within this selection, from 1,
    // and not within the whole table.
    std::vector<TableRow> best(long long since, int limit) override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, BestSql);
        q.integer(1, since);
        q.integer(2, limit);
        return rows(q, true);
    }

    // A replay stored with no bytes comes back as an empty string, and an unknown hash as nullopt.
    std::optional<std::string> replay(const std::string& hash) override
    {
        std::lock_guard<std::mutex> lock(*readMutex_);
        Statement q(reader_, ReplaySql);
        q.text(1, hash);
        const int code = q.step();
        if (code == SQLITE_ROW)
            return q.blob(0);
        check(code);
        return std::nullopt;
    }

    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override
    {
        return remove(EntriesOfReplaySql, hash, now);
    }
    std::vector<TableRow> removeName(const std::string& name, long long now) override
    {
        return remove(EntriesOfNameSql, name, now);
    }

    // SQLite's online backup in one step: the copy is read in one read
    // transaction, which WAL lets writers go on beside, so that it is the
    // table as it stood when the copy began and is never begun again however
    // many entries come meanwhile.  Written beside the file and renamed over
    // it, so that a copy cut short leaves no half of one.
    // A table made and filled in a transaction that is then rolled back:
    // the pages are allocated, as an entry's would be, and none is written.
    void checkWritable() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write("BEGIN IMMEDIATE");
        try {
            write("CREATE TABLE main.write_probe(b BLOB)");
            // At 4096 bytes a page this blob needs 16 pages or more, so a database with no room
            // left under its page limit fails here with SQLITE_FULL, which check throws as
            // DatabaseBusy.
            write("INSERT INTO main.write_probe VALUES (zeroblob(65536))");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        write("ROLLBACK");
    }

    void backup(const std::string& file) override
    {
        const std::string part = file + ".part";
        sqlite3* copy = nullptr;
        // The reason arrives as a string made before the call, so closing the copy cannot take the
        // message from under it. Closing a null handle does nothing.
        auto fail = [&](const std::string& why) {
            sqlite3_close(copy);
            std::remove(part.c_str());
            throw DatabaseError("cannot back the table up into '" + file + "': " + why);
        };
        // A part left by a copy cut short is removed so that this one starts from an empty file.
        std::remove(part.c_str());
        if (sqlite3_open_v2(part.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(copy ? sqlite3_errmsg(copy) : "out of memory");
        // Held to the end, so other reads wait for the copy; writes wait as well when the two
        // connections are one.
        std::lock_guard<std::mutex> lock(*readMutex_);
        sqlite3_backup* b = sqlite3_backup_init(copy, "main", reader_, "main");
        if (!b)
            fail(sqlite3_errmsg(copy));
        // -1 copies every page in this one call.
        const int stepped = sqlite3_backup_step(b, -1);
        // Called whatever the step gave, because it frees the backup. The step's code is looked at
        // first, since finish does not report a step that was merely busy or locked.
        const int finished = sqlite3_backup_finish(b);
        if (stepped != SQLITE_DONE)
            fail(sqlite3_errstr(stepped));
        if (finished != SQLITE_OK)
            fail(sqlite3_errmsg(copy));
        if (sqlite3_close(copy) != SQLITE_OK)
            fail("it could not be closed");
        // The handle is gone, and fail would close it again if the rename failed.
        copy = nullptr;
        if (std::rename(part.c_str(), file.c_str()) != 0)
            fail(std::strerror(errno));
    }

private:
    // Takes out the entries that which selects by key and returns them as they stood; no match
    // gives an empty list. It is one transaction, so a failure midway leaves every entry in place.
    std::vector<TableRow> remove(const char* which, const std::string& key, long long now)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write("BEGIN IMMEDIATE");
        try {
            std::vector<TableRow> out;
            {
                // The rows are read to the end and the query finalized before anything is deleted,
                // so the loop below works from a list that its own deletes cannot disturb.
                Statement q(db_, which);
                q.text(1, key);
                out = rows(q, false, false);
            }
            for (const TableRow& row : out) {
                // Has to come before the deletes: it finds the identity in games and the rest in
                // entries, and would keep nothing once either row was gone. ClaimGameSql later
                // refuses the identities kept here.
                Statement keep(db_, KeepRemovedSql);
                keep.integer(1, now);
                keep.text(2, row.hash);
                keep.integer(3, row.entry.game);
                check(keep.step());
                for (const char* sql : {ForgetClaimSql, ForgetEntrySql, NoteChangeSql}) {
                    Statement forget(db_, sql);
                    forget.text(1, row.hash);
                    forget.integer(2, row.entry.game);
                    check(forget.step());
                }
                // Does nothing while other entries of the replay remain. For a replay with two
                // entries to remove, the first pass leaves it and the second deletes it.
                Statement forget(db_, ForgetEmptyReplaySql);
                forget.text(1, row.hash);
                check(forget.step());
            }
            write("COMMIT");
            return out;
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // One caller's request in the queue. The pointers are to enter's own arguments, which outlive
    // it because enter waits for done. The committing thread writes isNew and error before it sets
    // done under pendingMutex_, and the caller reads them after seeing done.
    struct Pending {
        const std::string* hash;
        const std::string* replay;
        const std::vector<GameEntry>* games;
        long long received;
        bool isNew = false;
        bool done = false;
        std::exception_ptr error;
    };

    // One transaction for the batch: all of it is entered, or none.
    void commit(const std::vector<Pending*>& batch)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            // Outside the inner try: if this fails no transaction was begun, and there is nothing
            // to roll back.
            write("BEGIN IMMEDIATE");
            try {
                for (Pending* p : batch) {
                    Statement keep(db_, KeepReplaySql);
                    keep.text(1, *p->hash);
                    keep.integer(2, p->received);
                    keep.text(3, *p->replay);
                    check(keep.step());
                    // 0 when the hash was there already, from an earlier commit or from earlier in
                    // this batch. It must be read before the claims below change the count.
                    const bool keptNow = sqlite3_changes(db_) > 0;
                    p->isNew = false;
                    for (const GameEntry& g : *p->games) {
                        Statement claim(db_, ClaimGameSql);
                        claim.text(1, g.identity);
                        claim.text(2, *p->hash);
                        claim.integer(3, g.game);
                        check(claim.step());
                        // No row also when the operator removed the game. Of three games with two
                        // taken elsewhere, one entry is added, and isNew is true.
                        if (sqlite3_changes(db_) == 0)
                            continue; // an entry has this game already
                        p->isNew = true;
                        Statement add(db_, AddEntrySql);
                        add.text(1, *p->hash);
                        add.integer(2, g.game);
                        add.text(3, g.name);
                        add.real(4, g.score);
                        add.integer(5, g.level);
                        add.integer(6, p->received);
                        check(add.step());
                        Statement note(db_, NoteChangeSql);
                        note.text(1, *p->hash);
                        note.integer(2, g.game);
                        check(note.step());
                    }
                    // keptNow limits this to the row inserted a moment ago; a replay that was
                    // there before may have entries that refer to it.
                    if (keptNow && !p->isNew) {
                        // Nothing new in it: not kept.
                        Statement forget(db_, ForgetReplaySql);
                        forget.text(1, *p->hash);
                        check(forget.step());
                    }
                }
                write("COMMIT");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            // The rollback undid the whole batch, so an isNew already set for an earlier request
            // no longer holds.
            for (Pending* p : batch) {
                p->isNew = false;
                p->error = std::current_exception();
            }
        }
    }

    // Rows of (hash, game, name, score, level, received[, place]); place 0
    // when they have none.
    std::vector<TableRow> rows(Statement& q, bool placeByOrder, bool placed = true)
    {
        std::vector<TableRow> out;
        int code = 0;
        while ((code = q.step()) == SQLITE_ROW) {
            TableRow row;
            row.hash = q.blob(0);
            row.entry.game = static_cast<int>(q.integerAt(1));
            row.entry.name = q.blob(2);
            row.entry.score = q.realAt(3);
            row.entry.level = static_cast<int>(q.integerAt(4));
            row.received = q.integerAt(5);
            // Read before the push, so the first row gets place 1; equal scores still get
            // successive places. With both flags false column 6 is not touched, as the six-column
            // queries have none.
            row.place = placeByOrder ? static_cast<int>(out.size()) + 1 : placed ? static_cast<int>(q.integerAt(6)) : 0;
            out.push_back(std::move(row));
        }
        // The loop ends on SQLITE_DONE or on a failure; a failure throws here, so a list cut short
        // is not returned as whole.
        check(code);
        return out;
    }

    // Lets through the good results of both sqlite3_step and sqlite3_exec. It works from the code
    // alone, so it serves either connection.
    void check(int code)
    {
        if (code == SQLITE_ROW || code == SQLITE_DONE || code == SQLITE_OK)
            return;
        const std::string why = sqlite3_errstr(code);
        if (busyCode(code))
            throw DatabaseBusy("the database cannot take it now: " + why);
        throw DatabaseError("the database failed: " + why);
    }
    static sqlite3* open(const std::string& path)
    {
        sqlite3* db = nullptr;
        // NOMUTEX leaves the connection without a lock of its own, so the mutexes of this class
        // are what keep two threads off it.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
            // SQLite usually gives a handle even when opening fails, and it has to be closed; the
            // message is copied first because it belongs to the handle.
            sqlite3_close(db);
            throw DatabaseError("cannot open the database '" + path + "': " + why);
        }
        // Waits up to 5000 milliseconds for a lock held elsewhere, such as by another process,
        // before giving SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        return db;
    }
    void write(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
    // For set-up alone: a failure names the file and is a DatabaseError even where write would
    // throw DatabaseBusy. The message is SQLite's allocation and is freed once copied.
    void run(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : "unknown error";
            sqlite3_free(error);
            throw DatabaseError("cannot set up the database '" + path_ + "': " + why);
        }
    }

    std::string path_;
    sqlite3* db_ = nullptr; // writes
    std::mutex mutex_;
    sqlite3* reader_ = nullptr;
    std::mutex readerMutex_;
    // The lock for reader_: readerMutex_, or mutex_ when reader_ is db_.
    std::mutex* readMutex_ = nullptr;
    // Guards pending_, committing_ and each Pending's done. It is not held while mutex_ is, since
    // enter lets go of it before commit.
    std::mutex pendingMutex_;
    std::condition_variable committed_;
    std::vector<Pending*> pending_;
    bool committing_ = false;
};

} // namespace

// A maxBytes of 0 or less sets no limit. Throws DatabaseError when the file cannot be opened or
// set up.
std::unique_ptr<Database> openSqliteDatabase(const std::string& path, long long maxBytes)
{
    return std::make_unique<SqliteDatabase>(path, maxBytes);
}

} // namespace tallybot::server
