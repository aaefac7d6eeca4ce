#pragma once
// The tables and queries both databases share: a replay kept whole under its
// hash, one entry per game that ended in it, and for each game's identity
// the entry that has it, which the first replay to bring the game made; and
// the games the operator removed, kept so that they are not entered again.  Parameters are written
// $1, $2, ... in the order they first appear, which both read.
#include <vector>

namespace tallybot::server {

enum class SqlDialect { Sqlite, Postgres };

inline std::vector<const char*> schemaStatements(SqlDialect dialect)
{
    if (dialect == SqlDialect::Sqlite)
        return {
            "CREATE TABLE IF NOT EXISTS replays (hash BLOB PRIMARY KEY, received INTEGER NOT NULL, "
            "text BLOB NOT NULL)",
            "CREATE TABLE IF NOT EXISTS entries (hash BLOB NOT NULL REFERENCES replays (hash), "
            "game INTEGER NOT NULL, name BLOB NOT NULL, score REAL NOT NULL, level INTEGER NOT NULL, "
            "received INTEGER NOT NULL, PRIMARY KEY (hash, game))",
            "CREATE INDEX IF NOT EXISTS entries_by_place ON entries (score DESC, received, hash, game)",
            "CREATE INDEX IF NOT EXISTS entries_by_date ON entries (received)",
            "CREATE TABLE IF NOT EXISTS games (identity BLOB PRIMARY KEY, hash BLOB NOT NULL, "
            "game INTEGER NOT NULL)",
            "CREATE TABLE IF NOT EXISTS removed (identity BLOB PRIMARY KEY, hash BLOB NOT NULL, "
            "game INTEGER NOT NULL, name BLOB NOT NULL, score REAL NOT NULL, level INTEGER NOT NULL, "
            "received INTEGER NOT NULL, removed INTEGER NOT NULL)",
            "CREATE TABLE IF NOT EXISTS changes (number INTEGER PRIMARY KEY AUTOINCREMENT, hash BLOB NOT NULL, "
            "game INTEGER NOT NULL)",
            "CREATE TABLE IF NOT EXISTS change_marks (noted INTEGER NOT NULL, number INTEGER NOT NULL)",
            "CREATE TABLE IF NOT EXISTS forgotten_changes (upto INTEGER PRIMARY KEY)",
        };
    return {
        "CREATE TABLE IF NOT EXISTS replays (hash TEXT COLLATE \"C\" PRIMARY KEY, received BIGINT NOT NULL, "
        "text BYTEA NOT NULL)",
        "CREATE TABLE IF NOT EXISTS entries (hash TEXT COLLATE \"C\" NOT NULL REFERENCES replays (hash), "
        "game INTEGER NOT NULL, name BYTEA NOT NULL, score DOUBLE PRECISION NOT NULL, level INTEGER NOT NULL, "
        "received BIGINT NOT NULL, PRIMARY KEY (hash, game))",
        "CREATE INDEX IF NOT EXISTS entries_by_place ON entries (score DESC, received, hash, game)",
        "CREATE INDEX IF NOT EXISTS entries_by_date ON entries (received)",
        "CREATE TABLE IF NOT EXISTS games (identity TEXT COLLATE \"C\" PRIMARY KEY, hash TEXT COLLATE \"C\" NOT NULL, "
        "game INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS removed (identity TEXT COLLATE \"C\" PRIMARY KEY, hash TEXT COLLATE \"C\" NOT NULL, "
        "game INTEGER NOT NULL, name BYTEA NOT NULL, score DOUBLE PRECISION NOT NULL, level INTEGER NOT NULL, "
        "received BIGINT NOT NULL, removed BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS changes (number BIGSERIAL PRIMARY KEY, hash TEXT COLLATE \"C\" NOT NULL, "
        "game INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS change_marks (noted BIGINT NOT NULL, number BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS forgotten_changes (upto BIGINT PRIMARY KEY)",
    };
}

inline const char* const KeepReplaySql =
    "INSERT INTO replays (hash, received, text) VALUES ($1, $2, $3) ON CONFLICT (hash) DO NOTHING";
inline const char* const AddEntrySql =
    "INSERT INTO entries (hash, game, name, score, level, received) VALUES ($1, $2, $3, $4, $5, $6)";
inline const char* const ForgetReplaySql = "DELETE FROM replays WHERE hash = $1";
// A game's identity taken by an entry; nothing when another has it or the
// operator removed the game.
inline const char* const ClaimGameSql =
    "INSERT INTO games (identity, hash, game) SELECT $1, $2, $3 "
    "WHERE NOT EXISTS (SELECT 1 FROM removed WHERE identity = $1) ON CONFLICT (identity) DO NOTHING";
inline const char* const OwnerOfGameSql = "SELECT hash, game FROM games WHERE identity = $1";
inline const char* const EntryCountSql = "SELECT COUNT(*) FROM entries";
inline const char* const ReplaySql = "SELECT text FROM replays WHERE hash = $1";

// The columns of a row: hash, game, name, score, level, received.
inline const char* const BestSql =
    "SELECT hash, game, name, score, level, received FROM entries WHERE received >= $1 "
    "ORDER BY score DESC, received, hash, game LIMIT $2";

// Removal, one entry at a time in one transaction: the entries to take out
// (rows as above), then for each its game's identity kept as removed (when
// it was removed, then the entry's hash and game), its claim and the entry
// gone, and at last its replay when no entry is left in it.
inline const char* const EntriesOfReplaySql =
    "SELECT hash, game, name, score, level, received FROM entries WHERE hash = $1 ORDER BY game";
inline const char* const EntriesOfNameSql =
    "SELECT hash, game, name, score, level, received FROM entries WHERE name = $1 "
    "ORDER BY score DESC, received, hash, game";
inline const char* const KeepRemovedSql =
    "INSERT INTO removed (identity, hash, game, name, score, level, received, removed) "
    "SELECT g.identity, e.hash, e.game, e.name, e.score, e.level, e.received, $1 FROM games g "
    "JOIN entries e ON e.hash = g.hash AND e.game = g.game WHERE g.hash = $2 AND g.game = $3 "
    "ON CONFLICT (identity) DO NOTHING";
inline const char* const ForgetClaimSql = "DELETE FROM games WHERE hash = $1 AND game = $2";
inline const char* const ForgetEntrySql = "DELETE FROM entries WHERE hash = $1 AND game = $2";
// Each entry entered or taken out is noted in the same transaction, so
// that a server keeping the table in memory sees what others did.  A change
// reads with the entry as it stands now (hash, game, then the row's columns
// from name on, none when it is gone).
inline const char* const NoteChangeSql = "INSERT INTO changes (hash, game) VALUES ($1, $2)";
// The last column: the number up to which the changes were forgotten.
inline const char* const ChangesSinceSql =
    "SELECT c.number, c.hash, c.game, e.name, e.score, e.level, e.received, "
    "(SELECT COALESCE(MAX(upto), 0) FROM forgotten_changes) FROM changes c "
    "LEFT JOIN entries e ON e.hash = c.hash AND e.game = c.game WHERE c.number > $1 ORDER BY c.number";
inline const char* const LastChangeSql = "SELECT COALESCE(MAX(number), 0) FROM changes";
// Forgetting the changes, in one transaction: the last change's number
// marked with the time ($1), the newest of the marks made before the time
// kept ($1) and the last change, which bound what is forgotten; then the
// changes up to a number ($1) gone, and that number kept; and the marks
// before the newest one made before the time kept ($1) gone with them.
inline const char* const MarkChangesSql =
    "INSERT INTO change_marks (noted, number) SELECT $1, COALESCE(MAX(number), 0) FROM changes";
inline const char* const MarkedBeforeSql = "SELECT COALESCE(MAX(number), 0) FROM change_marks WHERE noted <= $1";
inline const char* const ForgottenSql = "SELECT COALESCE(MAX(upto), 0) FROM forgotten_changes";
inline const char* const ForgetChangesSql = "DELETE FROM changes WHERE number <= $1";
inline const char* const KeepForgottenSql = "INSERT INTO forgotten_changes (upto) VALUES ($1) ON CONFLICT (upto) DO NOTHING";
inline const char* const ForgetOlderForgottenSql = "DELETE FROM forgotten_changes WHERE upto < $1";
inline const char* const ForgetMarksSql =
    "DELETE FROM change_marks WHERE noted < (SELECT COALESCE(MAX(noted), 0) FROM change_marks WHERE noted <= $1)";
inline const char* const AllEntriesSql = "SELECT hash, game, name, score, level, received FROM entries";
inline const char* const ForgetEmptyReplaySql =
    "DELETE FROM replays WHERE hash = $1 AND NOT EXISTS (SELECT 1 FROM entries WHERE hash = $1)";

} // namespace tallybot::server
