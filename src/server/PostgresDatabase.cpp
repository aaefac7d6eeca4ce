// The shared table in PostgreSQL, through libpq: several servers may share
// it, each entering what it verified; the database's own commit makes an
// entry durable before the answer says so.  One connection per server, taken
// by one thread at a time, made again when it has been lost.
#include <cstdlib>
#include <libpq-fe.h>
#include <mutex>

#include "server/Database.h"
#include "server/SqlSchema.h"

namespace tallybot::server {

namespace {

// A result, cleared when it goes.
class Result {
public:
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

class PostgresDatabase : public Database {
public:
    explicit PostgresDatabase(const std::string& address)
    {
        connection_ = PQconnectdb(address.c_str());
        if (PQstatus(connection_) != CONNECTION_OK) {
            const std::string why = PQerrorMessage(connection_);
            PQfinish(connection_);
            throw DatabaseError("cannot connect to the PostgreSQL database: " + firstLine(why));
        }
        // The database's notices ("already exists, skipping") are not the user's.
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
        // Servers that start together make the tables once.
        exec("SELECT pg_advisory_lock(7305112026)", {});
        try {
            for (const char* sql : schemaStatements(SqlDialect::Postgres))
                exec(sql, {});
        } catch (...) {
            PQclear(PQexec(connection_, "SELECT pg_advisory_unlock(7305112026)"));
            throw;
        }
        exec("SELECT pg_advisory_unlock(7305112026)", {});
    }
    ~PostgresDatabase() override { PQfinish(connection_); }

    bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
               long long received) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        exec("BEGIN", {});
        try {
            exec(KeepReplaySql, {{hash}, {std::to_string(received)}, {replay, true}});
            bool entered = false;
            for (const GameEntry& g : games) {
                // The game's identity is claimed first: of two servers that
                // enter one game at once, the second waits for the first's
                // commit and then finds it taken.
                const Result claimed(run(ClaimGameSql, {{g.identity}, {hash}, {std::to_string(g.game)}}));
                if (std::string(PQcmdTuples(claimed.get())) == "0")
                    continue;
                exec(AddEntrySql, {{hash}, {std::to_string(g.game)}, {g.name, true}, {exactText(g.score)},
                                   {std::to_string(g.level)}, {std::to_string(received)}});
                exec(NoteChangeSql, {{hash}, {std::to_string(g.game)}});
                entered = true;
            }
            if (!entered) {
                exec("ROLLBACK", {});
                return false;
            }
            exec("COMMIT", {});
        } catch (...) {
            PQclear(PQexec(connection_, "ROLLBACK"));
            throw;
        }
        return true;
    }

    std::vector<TableRow> entriesOf(const std::string& hash) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        return rows(EntriesOfReplaySql, {{hash}}, false, false);
    }

    std::vector<TableChange> changesSince(long long after) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        const Result r(run(ChangesSinceSql, {{std::to_string(after)}}));
        std::vector<TableChange> out;
        for (int i = 0; i < r.rows(); ++i) {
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
            out.push_back(std::move(c));
        }
        return out;
    }

    // One transaction that sees one moment: the entries and the last change then.
    TableSnapshot snapshot() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {});
        try {
            TableSnapshot out;
            {
                const Result last(run(LastChangeSql, {}));
                out.lastChange = std::atoll(last.text(0, 0).c_str());
            }
            out.rows = rows(AllEntriesSql, {}, false, false);
            exec("COMMIT", {});
            return out;
        } catch (...) {
            PQclear(PQexec(connection_, "ROLLBACK"));
            throw;
        }
    }

    std::optional<GameOwner> ownerOf(const std::string& identity) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        const Result r(run(OwnerOfGameSql, {{identity}}));
        if (r.rows() == 0)
            return std::nullopt;
        return GameOwner{r.text(0, 0), std::stoi(r.text(0, 1))};
    }

    long long entryCount() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        const Result r(run(EntryCountSql, {}));
        return std::stoll(r.text(0, 0));
    }

    std::vector<TableRow> best(long long since, int limit) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        return rows(BestSql, {{std::to_string(since)}, {std::to_string(limit)}}, true);
    }

    std::optional<std::string> replay(const std::string& hash) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        const Result r(run(ReplaySql, {{hash}}));
        if (r.rows() == 0)
            return std::nullopt;
        return r.bytes(0, 0);
    }

    std::vector<TableRow> removeReplay(const std::string& hash, long long now) override
    {
        return remove(EntriesOfReplaySql, {hash}, now);
    }
    std::vector<TableRow> removeName(const std::string& name, long long now) override
    {
        return remove(EntriesOfNameSql, {name, true}, now);
    }

    // The connection is there (made again when lost) and takes a
    // transaction that may write: a standby or a read-only database does not.
    void checkWritable() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        exec("BEGIN READ WRITE", {});
        try {
            exec("CREATE TEMP TABLE write_probe(b bytea) ON COMMIT DROP", {});
        } catch (...) {
            PQclear(PQexec(connection_, "ROLLBACK"));
            throw;
        }
        exec("ROLLBACK", {});
    }

    void backup(const std::string&) override
    {
        throw DatabaseError("a PostgreSQL table is backed up with pg_dump (see tallybot-server(8)), not --backup");
    }

private:
    std::vector<TableRow> remove(const char* which, const Param& key, long long now)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect();
        exec("BEGIN", {});
        try {
            std::vector<TableRow> out = rows(which, {key}, false, false);
            for (const TableRow& row : out) {
                const std::string game = std::to_string(row.entry.game);
                exec(KeepRemovedSql, {{std::to_string(now)}, {row.hash}, {game}});
                exec(ForgetClaimSql, {{row.hash}, {game}});
                exec(ForgetEntrySql, {{row.hash}, {game}});
                exec(NoteChangeSql, {{row.hash}, {game}});
                exec(ForgetEmptyReplaySql, {{row.hash}});
            }
            exec("COMMIT", {});
            return out;
        } catch (...) {
            PQclear(PQexec(connection_, "ROLLBACK"));
            throw;
        }
    }

    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    // A double with all its digits, as PostgreSQL reads it back exactly.
    static std::string exactText(double v)
    {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    void reconnect()
    {
        if (PQstatus(connection_) == CONNECTION_OK)
            return;
        PQreset(connection_);
        if (PQstatus(connection_) != CONNECTION_OK)
            throw DatabaseBusy("the PostgreSQL database cannot be reached: " + firstLine(PQerrorMessage(connection_)));
    }

    PGresult* run(const char* sql, const std::vector<Param>& params)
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
        PGresult* r = PQexecParams(connection_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                                   lengths.data(), formats.data(), 0);
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return r;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string code = state ? state : "";
        const std::string why = firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(connection_));
        PQclear(r);
        // Lost connections, full disks, too many clients, conflicts: the
        // request may come again.
        if (code.empty() || code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0 || code.rfind("57P", 0) == 0 ||
            code == "40001" || code == "40P01" || PQstatus(connection_) != CONNECTION_OK)
            throw DatabaseBusy("the PostgreSQL database cannot take it now: " + why);
        throw DatabaseError("the PostgreSQL database failed: " + why);
    }

    void exec(const char* sql, const std::vector<Param>& params) { PQclear(run(sql, params)); }

    std::vector<TableRow> rows(const char* sql, const std::vector<Param>& params, bool placeByOrder,
                               bool placed = true)
    {
        const Result r(run(sql, params));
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

    PGconn* connection_ = nullptr;
    std::mutex mutex_;
};

} // namespace

std::unique_ptr<Database> openPostgresDatabase(const std::string& address)
{
    return std::make_unique<PostgresDatabase>(address);
}

} // namespace tallybot::server
