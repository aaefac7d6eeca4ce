#pragma once
// The shared table: the replays the server has verified, kept whole under
// their SHA-256, and one entry for each game that ended in them.  A file of
// SQLite for one server, or a PostgreSQL database that several share.
//
// An entry is (hash, game), and each has a game of its own: a game is
// entered once, by the first replay that brings it, however the replays
// that bring it again are written (see GameIdentity.h), also when two
// servers verify it at the same moment.  Places go by score, the
// higher first; of equal scores the one received first, then by hash and game.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybot::server {

struct GameEntry {
    int game = 0;          // its number in the replay, from 1
    std::string name;      // as the game typed it (code page 437)
    double score = 0;
    int level = 0;
    std::string identity;  // what makes it the same game (GameIdentity.h)
};

// Where a game is entered: the replay that brought it first, and its number there.
struct GameOwner {
    std::string hash;
    int game = 0;
};

struct TableRow {
    int place = 0;         // among the rows of the period asked for
    std::string hash;      // the replay's
    GameEntry entry;
    long long received = 0; // when the server received the replay: seconds since 1970, UTC
};

// The rows of a period's table around one replay's best-placed entry, and
// how many rows the table has; found is false when no entry of the replay is
// in it.
struct TableAround {
    bool found = false;
    std::vector<TableRow> rows;
    long long total = 0;
};

// A change to the table that the database noted: an entry of (hash, game)
// was entered or taken out.  row is the entry as it stands now, none when it
// is gone.  Numbered in the order the changes were made; the numbers of
// changes made together may become visible out of order.
struct TableChange {
    long long number = 0;
    std::string hash;
    int game = 0;
    std::optional<TableRow> row;
};

// The changes read after a number, and the number up to which the changes
// were forgotten (0: none): a reader that had not read them all has missed
// some, and reads the whole table again.  While any change was forgotten
// the newest is kept, so a reader behind the forgotten ones gets at least it.
struct TableChanges {
    std::vector<TableChange> changes;
    long long forgotten = 0;
};

// How long the changes are kept for the servers that read them: at least
// rows of them behind the newest, and each for seconds after it was made;
// what is past both is forgotten by a periodic delete.
struct ChangeKeeping {
    long long rows = 10000;
    long long seconds = 600;
};

// The entries of several replays, each list in the order of its games and
// with the places, and how many entries the table holds: one view of it.
struct TableStanding {
    std::vector<std::vector<TableRow>> entries; // one list for each hash asked, in their order
    long long total = 0;
};

// The whole table and the number of the last change made to it, as one
// consistent view.
struct TableSnapshot {
    std::vector<TableRow> rows;
    long long lastChange = 0;
};

// The database cannot take a write now (a full disk, a size limit reached,
// the database server gone): nothing was written, the request may come again.
struct DatabaseBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Anything else that went wrong: the server's own fault.
struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Database {
public:
    virtual ~Database() = default;
    // Keeps the replay and enters those of its games whose identity no
    // entry has yet, all or nothing, on disk when it returns.  False when
    // none was new (then nothing changes and the replay is not kept).
    virtual bool enter(const std::string& hash, const std::string& replay, const std::vector<GameEntry>& games,
                       long long received) = 0;
    // The entries of one replay, in the order of its games, each with its
    // place in the whole table; empty when the replay is not kept.  (The
    // database alone gives place 0: the table kept in memory in front of it,
    // which openDatabase gives, has the places.)
    virtual std::vector<TableRow> entriesOf(const std::string& hash) = 0;
    // The entry that has a game's identity, if any.
    virtual std::optional<GameOwner> ownerOf(const std::string& identity) = 0;
    // The best limit entries received at since or later, in place order.
    virtual std::vector<TableRow> best(long long since, int limit) = 0;
    // limit rows of that table around the best-placed entry of the replay
    // with this hash (as many above it as below, one more below, as far as
    // the table allows), and the number of rows in the table.  This one
    // reads the whole table; the table in memory answers in O(log n + limit).
    virtual TableAround around(long long since, const std::string& hash, int limit);
    // best and around from what is kept in memory, when it is the table as
    // it stood less than a second ago: then they cost no query.  Nothing
    // when the database must be asked.
    virtual std::optional<std::vector<TableRow>> keptBest(long long, int) { return std::nullopt; }
    virtual std::optional<TableAround> keptAround(long long, const std::string&, int) { return std::nullopt; }
    // entriesOf from what is kept in memory as the last reading left it, with
    // no wait for another: it may miss a change of the last moment.  Nothing
    // when nothing is kept yet (or by default).
    virtual std::optional<std::vector<TableRow>> keptEntriesOf(const std::string&) { return std::nullopt; }
    // A replay kept under its hash.
    virtual std::optional<std::string> replay(const std::string& hash) = 0;
    // Takes entries out of the table for good, all or nothing: those of the
    // replay with this hash, or those entered under this name.  Their games'
    // identities are kept as removed, so that the same game, however a
    // replay brings it, is not entered again; a replay with no entry left is
    // not kept.  The rows taken out (place 0), in place order by name.
    virtual std::vector<TableRow> removeReplay(const std::string& hash, long long now) = 0;
    virtual std::vector<TableRow> removeName(const std::string& name, long long now) = 0;
    // A consistent copy of the whole database in the file, made while
    // entries go on; throws DatabaseError when it cannot be made.
    virtual void backup(const std::string& file) = 0;
    // Whether a write would be taken now: returns when a replay of 64 KiB
    // would fit, throws DatabaseBusy when the database cannot take it (full,
    // at its size limit, locked past the wait, its server gone) and
    // DatabaseError for anything else.  Nothing is written.
    virtual void checkWritable() = 0;
    // How many entries the table holds.
    virtual long long entryCount() = 0;
    // entriesOf each of the hashes and entryCount together.  fresh: it sees
    // every change made before it was asked, as they do; else it may take
    // the table as the last read of the places left it, for an answer that
    // made such a read a moment before (the table in memory then reads no
    // changes again; the database alone asks it anyway).
    virtual TableStanding standing(const std::vector<std::string>& hashes, bool fresh = true);
    // The changes numbered above after, in their numbers' order.
    virtual TableChanges changesSince(long long after) = 0;
    // Forgets the changes past keep, as of now (seconds since 1970): those
    // made over keep.seconds before it, as the marks of the last change that
    // this call leaves tell, and more than keep.rows behind the newest (at
    // least one kept).  How many were forgotten.
    virtual long long forgetChanges(long long now, const ChangeKeeping& keep) = 0;
    virtual TableSnapshot snapshot() = 0;
    // Lines of its own for /metrics, in the Prometheus text format (none by default).
    virtual std::string metrics() { return {}; }
};

// Opens the database --db names: "postgresql://..." or "postgres://..." is
// PostgreSQL, anything else a SQLite file (made when missing).  maxBytes: a
// limit to the SQLite file's size (0 for none); connections: those to
// PostgreSQL at most.  Throws DatabaseError with a message for the user when
// a SQLite file cannot be opened; a PostgreSQL database that cannot be
// reached is tried again while its requests are busy.
// keep: how long the changes are kept for other servers.
std::unique_ptr<Database> openDatabase(const std::string& where, long long maxBytes = 0, int connections = 4,
                                       ChangeKeeping keep = {});

// The table kept in memory in front of a database, as openDatabase gives it;
// it forgets the changes past keep now and then.
std::unique_ptr<Database> withCachedTables(std::unique_ptr<Database> inner, ChangeKeeping keep = {});

// Where the database is when --db does not say: scores.sqlite in
// $STATE_DIRECTORY when the service manager gives one, else
// tallybot/scores.sqlite in the player's data directory ($XDG_DATA_HOME,
// else ~/.local/share).
std::string defaultDatabasePath();

} // namespace tallybot::server
