/*
 * Chooses and opens the database behind the table, and gives the base class's plain versions of
 * around and standing. openDatabase picks PostgreSQL or SQLite from the form of the name, falls
 * back to a default path when the name is empty, and puts the in-memory table in front of either.
 */
#include "server/Database.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/FileReplace.h"

namespace tallybot::server {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, long long maxBytes);
std::unique_ptr<Database> openPostgresDatabase(const std::string& address, int connections);

TableAround Database::around(long long since, const std::string& hash, int limit)
{
    // The rows come in place order, so the first one with this hash is the replay's best-placed
    // entry. The total is filled in even when none is found.
    const std::vector<TableRow> all = best(since, INT_MAX);
    TableAround out;
    out.total = static_cast<long long>(all.size());
    const auto it = std::find_if(all.begin(), all.end(), [&](const TableRow& r) { return r.hash == hash; });
    if (it == all.end() || limit < 1)
        return out;
    out.found = true;
    const long long place = it - all.begin();
    const long long count = std::min<long long>(limit, out.total);
    // Centres the window, then shifts it to stay inside the table. With limit 5, 10 rows and index
    // 8, the centred start of 6 is cut to 5, giving rows 5 to 9.
    const long long first = std::min(std::max(0LL, place - (count - 1) / 2), out.total - count);
    out.rows.assign(all.begin() + first, all.begin() + first + count);
    return out;
}

TableStanding Database::standing(const std::vector<std::string>& hashes, bool)
{
    TableStanding out;
    for (const std::string& hash : hashes)
        out.entries.push_back(entriesOf(hash));
    out.total = entryCount();
    return out;
}

std::string defaultDatabasePath()
{
    // Under the service manager, the state directory it made for the service
    // (the first, when it names several).
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && state[0] == '/')
        return std::string(state, std::strcspn(state, ":")) + "/scores.sqlite";
    // A relative path here is treated as if the variable were not set.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            throw DatabaseError("no HOME to keep the table in: name it with --db FILE");
        base = std::string(home) + "/.local/share";
    }
    return base + "/tallybot/scores.sqlite";
}

std::unique_ptr<Database> openDatabase(const std::string& where, long long maxBytes, int connections,
                                       ChangeKeeping keep)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0)
        return withCachedTables(openPostgresDatabase(where, connections), keep);
    const std::string path = where.empty() ? defaultDatabasePath() : where;
    // Folders are made only for the default path; for a name the user gave, none are made here.
    if (where.empty()) {
        // The folder in the data directory is made as the game makes its own
        // there: mode 700, the player's alone.
        if (const std::string error = tallybot::makeFolders(path.substr(0, path.rfind('/'))); !error.empty())
            throw DatabaseError(error);
    }
    // maxBytes matters only on this branch, and connections only on the PostgreSQL one.
    return withCachedTables(openSqliteDatabase(path, maxBytes), keep);
}

} // namespace tallybot::server
