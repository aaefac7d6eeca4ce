/*
 * Works out where the player's score table lives. The overload without arguments gathers the facts
 * from the system, and the other decides from them alone.
 */
#include "app/ScoreFilePlace.h"

#include <cstdlib>
#include <sys/stat.h>

namespace tallybot {

namespace {

constexpr const char* TableName = "TALLYBOT.SCO";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

} // namespace

ScoreFilePlace playerScoreFile(bool tableHere, const std::string& dataHome, const std::string& home)
{
    std::string data;
    // A relative XDG_DATA_HOME counts as not set, and HOME is tried instead.
    if (absolute(dataHome))
        data = dataHome;
    else if (absolute(home))
        data = home + (home.back() == '/' ? "" : "/") + ".local/share";
    if (tableHere || data.empty())
        return {TableName, {}};
    // "/data//" becomes "/data/tallybot", and "/" becomes "/tallybot".
    while (data.size() > 1 && data.back() == '/')
        data.pop_back();
    const std::string folder = (data == "/" ? "" : data) + "/tallybot";
    return {folder + "/" + TableName, folder};
}

ScoreFilePlace playerScoreFile()
{
    struct stat st {};
    // lstat does not follow links, so even a dangling link of that name counts as a table.
    const bool tableHere = ::lstat(TableName, &st) == 0;
    return playerScoreFile(tableHere, environment("XDG_DATA_HOME"), environment("HOME"));
}

} // namespace tallybot
