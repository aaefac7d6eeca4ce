/*
 * Picks the database engine from the form of the given address and works out the default file. A
 * PostgreSQL address is handed on as it is; an empty one becomes the default path, whose folders
 * are made before SQLite opens it.
 */
#include "server/Database.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tallybot::server {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, long long maxBytes);
std::unique_ptr<Database> openPostgresDatabase(const std::string& address);

namespace {

// Makes the folders of path that are missing (mode 0700: the player's own).
void makeFolders(const std::string& path)
{
    // Starts past the leading slash and leaves out the file name: "/a/b/f" makes "/a" and then
    // "/a/b".
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw DatabaseError("cannot make the folder '" + folder + "': " + std::strerror(errno));
    }
}

} // namespace

std::string defaultDatabasePath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // A relative XDG_DATA_HOME is passed over as if it were unset.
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

std::unique_ptr<Database> openDatabase(const std::string& where, long long maxBytes)
{
    // rfind from position 0 tests only the start.
    if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0)
        return openPostgresDatabase(where);
    const std::string path = where.empty() ? defaultDatabasePath() : where;
    if (where.empty())
        makeFolders(path);
    return openSqliteDatabase(path, maxBytes);
}

} // namespace tallybot::server
