// The shared table in PostgreSQL, through libpq: several servers may share
// it, each entering what it verified; the database's own commit makes an
// entry durable before the answer says so.  A pool of connections, each
// lent to one thread at a time, made when needed and again when lost, tried
// again after a growing wait while the database cannot be reached (the
// server serving meanwhile, its writes busy).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <libpq-fe.h>
#include <mutex>
#include <poll.h>
#include <type_traits>

#include "server/Database.h"
#include "server/SqlSchema.h"

namespace tallybot::server {

namespace {

// A result, cleared when it goes.
class Result {
public:
    // Takes over r. Copying is ruled out because two owners would clear it twice.
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return r_; }
    int rows() const { return PQntuples(r_); }
    std::string text(int row, int column) const
    {
        return std::string(PQgetvalue(r_, row, column), static_cast<std::size_t>(PQgetlength(r_, row, column)));
    }
    // Results arrive as text, so a bytea value is escaped. libpq allocates the decoded bytes,
    // which are freed once copied out.
    std::string bytes(int row, int column) const
    {
        std::size_t size = 0;
        unsigned char* raw =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, column)), &size);
        if (!raw)
            throw DatabaseError("the database sent a value that cannot be read");
        std::string out(reinterpret_cast<const char*>(raw), size);
        PQfreemem(raw);
        return out;
    }

private:
    PGresult* r_;
};

// A parameter: text, or bytes sent as they are.
struct Param {
    std::string value;
    bool binary = false;
};

// How long the database may take: to make a connection, to run one
// statement (the database's own limit, and a bound of the server's own for a
// database that does not answer at all), and for a connection of the pool to
// come free.  TCP keepalive finds a connection whose peer is gone.
constexpr int ConnectSeconds = 5;
constexpr int StatementSeconds = 10;
constexpr int AnswerSeconds = StatementSeconds + 5;
constexpr auto PoolWait = std::chrono::seconds(10);
// After a connection could not be made, none is tried again for this long,
// doubled after every failure up to the most: meanwhile the database is busy.
constexpr auto FirstBackoff = std::chrono::milliseconds(250);
constexpr auto MostBackoff = std::chrono::seconds(8);

using Clock = std::chrono::steady_clock;

// A connection of the pool, lent to one thread for one request.
struct Session {
    PGconn* connection = nullptr;
    bool reused = false; // taken from the pool, not made for this request
    int statements = 0;  // run to their end on it for this request
};

class PostgresDatabase : public Database {
public:
    PostgresDatabase(const std::string& address, int connections)
        : address_(address), size_(connections > 0 ? connections : 1)
    {
    }
    ~PostgresDatabase() override
    {
        for (PGconn* c : idle_)
            PQfinish(c);
    }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override
    {
        return transaction("BEGIN", [&](Session& s) {
            exec(s, KeepReplaySql, {{hash}, {std::to_string(received)}, {replay, true}});
            bool entered = false;
            for (const GameEntry& g : games) {
                // The game's identity is claimed first: of two servers that
                // enter one game at once, the second waits for the first's
                // commit and then finds it taken.
                const Result claimed(run(s, ClaimGameSql, {{g.identity}, {hash}, {std::to_string(g.game)}}));
                if (std::string(PQcmdTuples(claimed.get())) == "0")
                    continue;
                exec(s, AddEntrySql, {{hash}, {std::to_string(g.game)}, {g.name, true}, {exactText(g.score)},
                                      {std::to_string(g.level)}, {std::to_string(received)}});
                exec(s, NoteChangeSql, {{hash}, {std::to_string(g.game)}});
                entered = true;
            }
            exec(s, entered ? "COMMIT" : "ROLLBACK", {});
            return entered;
        });
    }

    std::vector<TableRow> entriesOf(const std::string& hash) override
    {
        return use([&](Session& s) { return rows(s, EntriesOfReplaySql, {{hash}}, false, false); });
    }

    TableChanges changesSince(long long after) override
    {
        return use([&](Session& s) {
            const Result r(run(s, ChangesSinceSql, {{std::to_string(after)}}));
            TableChanges out;
            for (int i = 0; i < r.rows(); ++i) {
                out.forgotten = std::atoll(r.text(i, 7).c_str());
                TableChange c;
                c.number = std::atoll(r.text(i, 0).c_str());
                c.hash = r.text(i, 1);
                c.game = std::atoi(r.text(i, 2).c_str());
                if (!PQgetisnull(r.get(), i, 6)) {
                    TableRow row;
                    row.hash = c.hash;
                    row.entry.game = c.game;
                    row.entry.name = r.bytes(i, 3);
                    row.entry.score = std::strtod(r.text(i, 4).c_str(), nullptr);
                    row.entry.level = std::atoi(r.text(i, 5).c_str());
                    row.received = std::atoll(r.text(i, 6).c_str());
                    c.row = std::move(row);
                }
                out.changes.push_back(std::move(c));
            }
            return out;
        });
    }

    long long forgetChanges(long long now, const ChangeKeeping& keep) override
    {
        return transaction("BEGIN", [&](Session& s) {
            const std::string before = std::to_string(now - keep.seconds);
            const auto number = [&](const char* sql, const std::vector<Param>& params) {
                const Result r(run(s, sql, params));
                return std::atoll(r.text(0, 0).c_str());
            };
            exec(s, MarkChangesSql, {{std::to_string(now)}});
            const long long upto =
                std::min(number(MarkedBeforeSql, {{before}}), number(LastChangeSql, {}) - std::max(1LL, keep.rows));
            long long forgotten = 0;
            if (upto > number(ForgottenSql, {})) {
                const Result gone(run(s, ForgetChangesSql, {{std::to_string(upto)}}));
                forgotten = std::atoll(PQcmdTuples(gone.get()));
                exec(s, KeepForgottenSql, {{std::to_string(upto)}});
                exec(s, ForgetOlderForgottenSql, {{std::to_string(upto)}});
            }
            exec(s, ForgetMarksSql, {{before}});
            exec(s, "COMMIT", {});
            return forgotten;
        });
    }

    // One transaction that sees one moment: the entries and the last change then.
    TableSnapshot snapshot() override
    {
        return transaction("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&](Session& s) {
            TableSnapshot out;
            {
                const Result last(run(s, LastChangeSql, {}));
                out.lastChange = std::atoll(last.text(0, 0).c_str());
            }
            out.rows = rows(s, AllEntriesSql, {}, false, false);
            exec(s, "COMMIT", {});
            return out;
        });
    }

    std::optional<GameOwner> ownerOf(const std::string& identity) override
    {
        return use([&](Session& s) -> std::optional<GameOwner> {
            const Result r(run(s, OwnerOfGameSql, {{identity}}));
            if (r.rows() == 0)
                return std::nullopt;
            return GameOwner{r.text(0, 0), std::stoi(r.text(0, 1))};
        });
    }

    long long entryCount() override
    {
        return use([&](Session& s) {
            const Result r(run(s, EntryCountSql, {}));
            return std::stoll(r.text(0, 0));
        });
    }

    std::vector<TableRow> best(long long since, int limit) override
    {
        return use([&](Session& s) {
            return rows(s, BestSql, {{std::to_string(since)}, {std::to_string(limit)}}, true);
        });
    }

    std::optional<std::string> replay(const std::string& hash) override
    {
        return use([&](Session& s) -> std::optional<std::string> {
            const Result r(run(s, ReplaySql, {{hash}}));
            if (r.rows() == 0)
                return std::nullopt;
            return r.bytes(0, 0);
        });
    }

    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override
    {
        return remove(EntriesOfReplaySql, {hash}, now);
    }
    std::vector<TableRow> removeName(const std::string& name, long long now) override
    {
        return remove(EntriesOfNameSql, {name, true}, now);
    }

    // A connection is there (made again when lost, also while the others
    // wait to try again: readiness is asked now) and takes a transaction
    // that may write: a standby or a read-only database does not.
    void checkWritable() override
    {
        transaction(
            "BEGIN READ WRITE",
            [&](Session& s) {
                exec(s, "CREATE TEMP TABLE write_probe(b bytea) ON COMMIT DROP", {});
                exec(s, "ROLLBACK", {});
                return true;
            },
            true);
    }

    void backup(const std::string&) override
    {
        throw DatabaseError("a PostgreSQL table is backed up with pg_dump (see tallybot-server(8)), not --backup");
    }

private:
    std::vector<TableRow> remove(const char* which, const Param& key, long long now)
    {
        return transaction("BEGIN", [&](Session& s) {
            std::vector<TableRow> out = rows(s, which, {key}, false, false);
            for (const TableRow& row : out) {
                const std::string game = std::to_string(row.entry.game);
                exec(s, KeepRemovedSql, {{std::to_string(now)}, {row.hash}, {game}});
                exec(s, ForgetClaimSql, {{row.hash}, {game}});
                exec(s, ForgetEntrySql, {{row.hash}, {game}});
                exec(s, NoteChangeSql, {{row.hash}, {game}});
                exec(s, ForgetEmptyReplaySql, {{row.hash}});
            }
            exec(s, "COMMIT", {});
            return out;
        });
    }

    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    // A double with all its digits, as PostgreSQL reads it back exactly.
    static std::string exactText(double v)
    {
        // Seventeen significant digits tell any double from its neighbours: 0.1 becomes
        // 0.10000000000000001.
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    // work on a connection of the pool.  A connection taken from the pool
    // that turns out lost before any statement of the request ran (the
    // database restarted meanwhile, say) is closed and the request tried
    // again on the next, or a new one: nothing of it was done.
    template <typename Work>
    std::invoke_result_t<Work&, Session&> use(Work work, bool now = false)
    {
        for (int attempt = 0;; ++attempt) {
            Session s = acquire(now);
            try {
                auto result = work(s);
                release(s);
                return result;
            } catch (const DatabaseBusy&) {
                const bool again = attempt < size_ && s.reused && s.statements == 0 && lost(s);
                release(s);
                if (!again)
                    throw;
            } catch (...) {
                release(s);
                throw;
            }
        }
    }
    // work in a transaction that begin opens, rolled back when it throws.
    template <typename Work>
    std::invoke_result_t<Work&, Session&> transaction(const char* begin, Work work, bool now = false)
    {
        return use(
            [&](Session& s) {
                exec(s, begin, {});
                try {
                    return work(s);
                } catch (...) {
                    if (!lost(s))
                        PQclear(PQexec(s.connection, "ROLLBACK"));
                    throw;
                }
            },
            now);
    }
    static bool lost(const Session& s) { return !s.connection || PQstatus(s.connection) != CONNECTION_OK; }

    // A connection of the pool, free or made now; DatabaseBusy when none
    // comes free in time or none can be made.  A new one is not tried while
    // the wait after a failure lasts, unless now.
    Session acquire(bool now)
    {
        std::unique_lock<std::mutex> lock(poolMutex_);
        if (!freed_.wait_for(lock, PoolWait, [this] { return !idle_.empty() || open_ < size_; }))
            throw DatabaseBusy("the " + std::to_string(size_) +
                               " connections to the PostgreSQL database are all busy");
        if (!idle_.empty()) {
            Session s{idle_.back(), true, 0};
            idle_.pop_back();
            return s;
        }
        if (!now && Clock::now() < retryAt_)
            throw DatabaseBusy("the PostgreSQL database cannot be reached: " + lastFailure_);
        ++open_;
        lock.unlock();
        std::string why;
        PGconn* c = connect(why);
        lock.lock();
        if (!c) {
            --open_;
            backoff_ = std::min<Clock::duration>(std::max<Clock::duration>(FirstBackoff, backoff_ * 2), MostBackoff);
            retryAt_ = Clock::now() + backoff_;
            if (lastFailure_ != why)
                std::fprintf(stderr, "tallybot-server: the PostgreSQL database cannot be reached: %s; trying again\n",
                             why.c_str());
            lastFailure_ = why;
            freed_.notify_one();
            throw DatabaseBusy("the PostgreSQL database cannot be reached: " + why);
        }
        if (!lastFailure_.empty())
            std::fprintf(stderr, "tallybot-server: the PostgreSQL database is reached again\n");
        lastFailure_.clear();
        backoff_ = Clock::duration::zero();
        return Session{c, false, 0};
    }
    // A connection that is still good goes back to the pool; a lost one is closed.
    void release(Session& s)
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (lost(s) || PQtransactionStatus(s.connection) != PQTRANS_IDLE) {
            PQfinish(s.connection);
            --open_;
        } else {
            idle_.push_back(s.connection);
        }
        s.connection = nullptr;
        freed_.notify_one();
    }

    // A new connection with the timeouts and keepalive, the tables made on
    // the first; null and why when it cannot be made.  The address's own
    // settings win over these.
    PGconn* connect(std::string& why)
    {
        const std::string options = "-c statement_timeout=" + std::to_string(StatementSeconds * 1000);
        const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "options", "dbname", nullptr};
        const std::string connectTimeout = std::to_string(ConnectSeconds);
        const char* values[] = {connectTimeout.c_str(), "1", "30", "10", "3", options.c_str(), address_.c_str(),
                                nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 1);
        if (PQstatus(c) != CONNECTION_OK) {
            why = firstLine(PQerrorMessage(c));
            PQfinish(c);
            return nullptr;
        }
        // The database's notices ("already exists, skipping") are not the user's.
        PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
        if (!schemaMade_) {
            Session s{c, false, 0};
            try {
                // Servers that start together make the tables once.
                exec(s, "SELECT pg_advisory_lock(7305112026)", {});
                for (const char* sql : schemaStatements(SqlDialect::Postgres))
                    exec(s, sql, {});
                exec(s, "SELECT pg_advisory_unlock(7305112026)", {});
                schemaMade_ = true;
            } catch (const std::exception& e) {
                why = e.what();
                PQfinish(c);
                return nullptr;
            }
        }
        return c;
    }

    // A statement's result, waited for at most AnswerSeconds: a database that
    // does not answer loses the connection, and the request is busy.
    PGresult* run(Session& s, const char* sql, const std::vector<Param>& params)
    {
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Param& p : params) {
            values.push_back(p.value.data());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        // Text parameters end at their NUL: the copies keep one.
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (std::size_t i = 0; i < params.size(); ++i)
            if (!params[i].binary) {
                texts.push_back(params[i].value);
                values[i] = texts.back().c_str();
            }
        PGconn* c = s.connection;
        if (!PQsendQueryParams(c, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), 0))
            throw DatabaseBusy("the PostgreSQL database cannot take it now: " + firstLine(PQerrorMessage(c)));
        PGresult* r = nullptr;
        for (PGresult* next = awaitResult(s); next; next = awaitResult(s)) {
            PQclear(r);
            r = next;
        }
        const ExecStatusType status = PQresultStatus(r);
        if (r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
            ++s.statements;
            return r;
        }
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        const std::string why = firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
        PQclear(r);
        // Lost connections, full disks, too many clients, conflicts, a
        // statement past its time: the request may come again.
        if (code.empty() || code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0 || code.rfind("57", 0) == 0 ||
            code == "40001" || code == "40P01" || lost(s))
            throw DatabaseBusy("the PostgreSQL database cannot take it now: " + why);
        throw DatabaseError("the PostgreSQL database failed: " + why);
    }
    // The next result of the statement sent, or null when there is no more.
    PGresult* awaitResult(Session& s)
    {
        PGconn* c = s.connection;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(AnswerSeconds);
        while (PQisBusy(c)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{PQsocket(c), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
                // The connection is given up: its transaction ends with it.
                PQfinish(c);
                s.connection = nullptr;
                throw DatabaseBusy("the PostgreSQL database did not answer within " + std::to_string(AnswerSeconds) +
                                   " s");
            }
            if (!PQconsumeInput(c))
                break;
        }
        return PQgetResult(c);
    }

    void exec(Session& s, const char* sql, const std::vector<Param>& params) { PQclear(run(s, sql, params)); }

    std::vector<TableRow> rows(Session& s, const char* sql, const std::vector<Param>& params, bool placeByOrder,
                               bool placed = true)
    {
        const Result r(run(s, sql, params));
        std::vector<TableRow> out;
        for (int i = 0; i < r.rows(); ++i) {
            TableRow row;
            row.hash = r.text(i, 0);
            row.entry.game = std::atoi(r.text(i, 1).c_str());
            row.entry.name = r.bytes(i, 2);
            row.entry.score = std::strtod(r.text(i, 3).c_str(), nullptr);
            row.entry.level = std::atoi(r.text(i, 4).c_str());
            row.received = std::atoll(r.text(i, 5).c_str());
            row.place = placeByOrder ? i + 1 : placed ? std::atoi(r.text(i, 6).c_str()) : 0;
            out.push_back(std::move(row));
        }
        return out;
    }

    const std::string address_;
    const int size_;
    std::mutex poolMutex_;
    std::condition_variable freed_;
    std::vector<PGconn*> idle_;
    int open_ = 0; // connections made, idle or lent
    Clock::time_point retryAt_;
    Clock::duration backoff_ = Clock::duration::zero();
    std::string lastFailure_;
    std::atomic<bool> schemaMade_{false};
};

} // namespace

std::unique_ptr<Database> openPostgresDatabase(const std::string& address, int connections)
{
    return std::make_unique<PostgresDatabase>(address, connections);
}

} // namespace tallybot::server
