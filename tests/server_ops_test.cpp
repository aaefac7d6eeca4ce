// The server as an operator runs it: its configuration file, the table's
// moderation and backup, the service unit's start.  Each on the real
// tallybot-server on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>

#include "server/ServerOptions.h"
#include "support/ServerRun.h"

namespace {

// Whether check comes true within three seconds, asked every 50 ms.
template <class Check>
bool eventually(Check check)
{
    // Sixty rounds of 50 ms make the three seconds; the time check itself takes comes on top.
    for (int i = 0; i < 60; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last question after the last sleep, so that a change in those 50 ms still counts.
    return check();
}

using namespace tallybot::testing;
using tallybot::server::ServerOptionsParse;
using tallybot::server::parseServerOptions;

// The server run to its end with these words after its name (each quoted),
// what it wrote on standard output and error, and its status.
struct Ran {
    // -1 when the command did not exit by itself. Otherwise it is the exit status the shell hands
    // on.
    int status = -1;
    std::string out;
    std::string err;
};
// environment goes unquoted in front of the program, so it may be an assignment (NAME='value') or
// a whole command such as env -i. The call waits for the server's end: use it for runs that stop
// by themselves, and ServerProcess or Started for a server that serves.
Ran runServer(const std::vector<std::string>& args, const std::string& environment = "")
{
    ScratchDir dir("server-run");
    std::string cmd = environment + " '" + builtServer() + "'";
    // The quotes keep an empty word as a word of its own, which the case of --remove "" needs. A
    // word must hold no single quote itself.
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    // The slash binds tighter than the plus, so each path is made before it is joined to the text.
    // With /dev/null as its input the server cannot wait for the terminal.
    cmd += " >'" + dir / "out" + "' 2>'" + dir / "err" + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    // Both files are read while dir is still in scope; the answer holds their text, not their
    // paths.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out"), readWhole(dir / "err")};
}

void writeFile(const std::string& path, const std::string& text)
{
    // Binary, so that a "\r\n" of a case reaches the file as it is. The stream is a temporary: the
    // file is emptied, written and closed by the end of this statement, and can be read at once by
    // the next.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ServerConfig, AFileIsReadLineByLineAndABadLineIsNamedWithItsPlace)
{
    ScratchDir dir("server-config");
    const std::string file = dir / "s.conf";
    struct Case {
        std::string text;
        std::string error; // all of it after "FILE:"; empty when good
    };
    const Case cases[] = {
        {"", ""},
        {"# only a comment\n\n   \n", ""},
        {"workers = 3\n", ""},
        {"  workers=3  \r\n", ""},
        {"workers = 2\nworkers = 3\n", ""}, // the last line of a name wins, as on the command line
        {"\nworkers = 0\n", "2: workers needs a whole number from 1 to 1024, not '0'"},
        {"workers 3\n", "1: needs 'name = value', not 'workers 3'"},
        {"# fine\nfrobnicate = 1\n", "2: unknown setting 'frobnicate'"},
        {"--workers = 3\n", "1: unknown setting '--workers'"},
        {"db =\n", "1: db needs a file or a postgresql:// address, not ''"},
        {"help = yes\n", "1: 'help' is given on the command line only"},
        {"config = other.conf\n", "1: 'config' is given on the command line only"},
        {"list = yes\n", "1: 'list' is given on the command line only"},
        {"remove = Ann\n", "1: 'remove' is given on the command line only"},
        {"backup = copy.sqlite\n", "1: 'backup' is given on the command line only"},
    };
    for (const Case& c : cases) {
        writeFile(file, c.text);
        const ServerOptionsParse p = parseServerOptions({"--config", file});
        if (c.error.empty()) {
            EXPECT_EQ(p.error, "") << c.text;
            // A good text that names workers must end at 3, and one that does not leaves the 0 of
            // an unset option. "workers = 2\nworkers = 3\n" gives 3, so a new good case with
            // workers has to end in 3 too.
            EXPECT_EQ(p.options.workers, c.text.find("workers") != std::string::npos ? 3 : 0) << c.text;
        } else {
            // The whole message is compared: the path, a colon, then the case's "2: workers needs
            // ...".
            EXPECT_EQ(p.error, file + ":" + c.error) << c.text;
        }
    }
    const ServerOptionsParse missing = parseServerOptions({"--config", dir / "none.conf"});
    // A file that cannot be read has no line to name, so the message carries the system's reason
    // instead.
    EXPECT_EQ(missing.error, "cannot read the configuration file '" + dir / "none.conf" + "': No such file or directory");
}

TEST(ServerConfig, TheCommandLineWinsWhereverItsOptionsStand)
{
    ScratchDir dir("server-config");
    writeFile(dir / "s.conf", "listen = 10.0.0.1:81\nworkers = 7\nrate = 5\ndb = from-file.sqlite\n");
    // The same options with --config first and last. A reader that simply took each option as it
    // came would let the file's workers = 7 win in the second order.
    const std::vector<std::string> orders[] = {
        {"--config", dir / "s.conf", "--workers", "2", "--db=cli.sqlite"},
        {"--workers", "2", "--db=cli.sqlite", "--config", dir / "s.conf"},
    };
    for (const auto& args : orders) {
        const ServerOptionsParse p = parseServerOptions(args);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.workers, 2);
        EXPECT_EQ(p.options.database, "cli.sqlite");
        // rate and listen are not on these command lines, so the file's values must come through
        // beside the overridden ones.
        EXPECT_EQ(p.options.ratePerMinute, 5);
        EXPECT_EQ(p.options.listen, (std::vector<std::pair<std::string, int>>{{"10.0.0.1", 81}}));
    }
    // The command line's addresses take the place of the file's.
    const ServerOptionsParse both = parseServerOptions(
        {"--listen", "127.0.0.1:90", "--config", dir / "s.conf", "--listen", "[::1]:91"});
    ASSERT_EQ(both.error, "");
    EXPECT_EQ(both.options.listen, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 90}, {"::1", 91}}));
    // A bad command line is said before the file is read; --help needs no file.
    EXPECT_NE(parseServerOptions({"--config", dir / "none.conf", "--workers", "0"}).error.find("from 1 to 1024"),
              std::string::npos);
    EXPECT_EQ(parseServerOptions({"--config", dir / "none.conf", "--help"}).error, "");
}

TEST(ServerConfig, TheServerServesWithItsFileAndABadFileStopsItBeforeItListens)
{
    ScratchDir dir("server-config");
    // The file's own listen is overridden by the tests' --listen 127.0.0.1:0.
    writeFile(dir / "s.conf", "# the table\ndb = " + dir / "table.sqlite" + "\nlisten = 127.0.0.1:1\n");
    {
        ServerProcess server({"--config", dir / "s.conf"});
        EXPECT_EQ(get(server.port(), "/api/scores").status, 200);
        // Only the file names this path, so the table standing here shows that the file's db was
        // used.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "table.sqlite"));
    }

    // The file is read whole before the table is opened, and so before the
    // server listens: no table is made.
    writeFile(dir / "bad.conf", "listen = 127.0.0.1:0\nworkers = many\n");
    // Without the tests' --listen, since the server is expected to end before it would listen. The
    // exit status in these tests is 2 for options that cannot be taken and 1 for a command that
    // was understood but failed.
    const Ran ran = runServer({"--config", dir / "bad.conf", "--db", dir / "other.sqlite"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("tallybot-server: " + dir / "bad.conf" + ":2: workers needs a whole number"),
              std::string::npos)
        << ran.err;
    // The address is announced on standard output, as Started below reads it, so nothing may stand
    // there.
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "other.sqlite"));

    // Under the service manager the file of its configuration folder is read.
    std::filesystem::create_directories(dir / "etc");
    writeFile(dir / "etc/tallybot-server.conf", "workers = none\n");
    // No --config here: the folder comes from the environment alone, and the file's name in it is
    // fixed.
    const Ran managed = runServer({"--db", dir / "other.sqlite"}, "CONFIGURATION_DIRECTORY='" + dir / "etc" + "'");
    EXPECT_EQ(managed.status, 2);
    EXPECT_NE(managed.err.find(dir / "etc/tallybot-server.conf:1: workers needs"), std::string::npos) << managed.err;
}

TEST(ServerConfig, TheInstalledExampleIsReadAsItIsAndEachOfItsSettingsTooWhenUncommented)
{
    const std::string example = std::string(TALLYBOT_SOURCE_DIR) + "/src/server/tallybot-server.conf";
    EXPECT_EQ(parseServerOptions({"--config", example}).error, "");
    ScratchDir dir("server-config");
    // The newline in front lets the search for "\n" + name + " = " below find a setting on the
    // first line too.
    std::string uncommented = "\n";
    std::istringstream lines(readWhole(example));
    int settings = 0;
    // A setting is commented out as "#name = value" with no space after the sign, and prose starts
    // with "# ". In "#workers = 3" the first space is at 8 and the equals sign at 9, and 8 > 7
    // takes the line. In "# as in a = b" the first space is at 1, well before the equals sign, and
    // the line is passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("#", 0) == 0 && line.find(" = ") != std::string::npos && line.find(' ') > line.find('=') - 2) {
            uncommented += line.substr(1) + "\n";
            ++settings;
        }
    writeFile(dir / "all.conf", uncommented);
    const ServerOptionsParse p = parseServerOptions({"--config", dir / "all.conf"});
    EXPECT_EQ(p.error, "") << uncommented;
    // Every setting of the table that a file may give is shown, each once.
    int shown = 0, settable = 0;
    for (const auto& option : tallybot::server::serverOptionTable().options) {
        const std::string name(option.name);
        // Options without an argument cannot be written as name = value, and the names listed here
        // belong to the command line alone. The SIGHUP test below uses the same rule, so a new
        // option of that kind has to be added in both places.
        if (option.argument == tallybot::OptionArgument::None || name == "config" || name == "remove" ||
            name == "backup")
            continue;
        ++settable;
        EXPECT_NE(uncommented.find("\n" + name + " = "), std::string::npos) << name;
        shown += countOf(uncommented, "\n" + name + " = ");
    }
    // Each settable name was found at least once, so shown is at least settable. With both equal
    // to settings, no name stands twice and no uncommented line is outside the table.
    EXPECT_EQ(shown, settings);
    EXPECT_EQ(settable, settings);
}

TEST(ServerConfig, SighupComparesEverySettingAndTakesOnlyThoseItCan)
{
    // Every setting a file may give is compared.
    for (const auto& option : tallybot::server::serverOptionTable().options) {
        const std::string name(option.name);
        const bool settable = option.argument != tallybot::OptionArgument::None && name != "config" &&
                              name != "remove" && name != "backup";
        // Checked in both directions: an option added to the table fails here until the comparison
        // knows it, and one that a file cannot give must not be compared.
        EXPECT_EQ(tallybot::server::comparesSetting(name), settable) << name;
    }
    struct Case {
        std::vector<std::string> before, after;
        std::vector<std::string> changed;
        std::vector<std::string> reloadable; // of changed
    };
    // The lists are compared in order, and that order is not the command line's: the case that
    // gives metrics-from, log-format and drain-seconds expects drain-seconds first.
    const Case cases[] = {
        {{}, {}, {}, {}},
        {{"--workers", "2"}, {"--workers", "2"}, {}, {}},
        {{"--workers", "2"}, {"--workers", "3"}, {"workers"}, {}},
        {{}, {"--site", "/srv/page", "--rate", "5"}, {"site", "rate"}, {"site"}},
        {{"--listen", "127.0.0.1:80"}, {"--listen", "127.0.0.1:81"}, {"listen"}, {}},
        {{}, {"--metrics-from", "10.0.0.0/8", "--log-format=json", "--drain-seconds", "3"},
         {"drain-seconds", "metrics-from", "log-format"}, {"drain-seconds", "metrics-from", "log-format"}},
        {{"--db", "a.sqlite"}, {"--db", "b.sqlite", "--db-max-size", "100000", "--verify-seconds", "2"},
         {"db", "db-max-size", "verify-seconds"}, {"db", "db-max-size"}},
    };
    for (const Case& c : cases) {
        const ServerOptionsParse before = parseServerOptions(c.before);
        const ServerOptionsParse after = parseServerOptions(c.after);
        // Joined, the two errors are empty only if both are.
        ASSERT_EQ(before.error + after.error, "");
        const std::vector<std::string> changed = tallybot::server::changedSettings(before.options, after.options);
        EXPECT_EQ(changed, c.changed) << ::testing::PrintToString(c.after);
        std::vector<std::string> reloadable;
        // The filter keeps the order of changed, so the expected list has to be written in that
        // order too.
        for (const std::string& name : changed)
            if (tallybot::server::reloadable(name))
                reloadable.push_back(name);
        EXPECT_EQ(reloadable, c.reloadable) << ::testing::PrintToString(c.after);
        // What is taken leaves only the settings a start needs changed.
        tallybot::server::ServerOptions current = before.options;
        // Changes current in place. In the last case db, db-max-size and verify-seconds differ
        // before it, and verify-seconds alone after it. Should reloadable() and takeReloadable()
        // disagree about a name, the comparison below shows it as one too many or one too few.
        tallybot::server::takeReloadable(current, after.options);
        std::vector<std::string> left;
        for (const std::string& name : changed)
            if (!tallybot::server::reloadable(name))
                left.push_back(name);
        EXPECT_EQ(tallybot::server::changedSettings(current, after.options), left);
    }
}

const std::string RegressionDir = std::string(TALLYBOT_SOURCE_DIR) + "/tests/regression/";

// The replay of two games in one run, named First and Second.
const std::string& twoGames()
{
    // Recorded at the first call and kept for the whole run of the program, so the tests that use
    // it send the same bytes and get the same hash.
    static const std::string replay = recordReplay(readWhole(RegressionDir + "play-again.script"), "--seed 13");
    return replay;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first place is replaced, and a text without from comes back unchanged.
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The "hash" of an answer to a submission.
std::string hashOf(const Reply& reply)
{
    const std::size_t at = reply.body.find("\"hash\":\"");
    // The key with its quotes and colon is 8 characters long, and the hash after it 64. An answer
    // without one gives an empty string; one with several gives the first.
    return at == std::string::npos ? "" : reply.body.substr(at + 8, 64);
}

struct Table {
    ScratchDir dir{"server-table"};
    std::string db() const { return dir / "table.sqlite"; }
    Ran run(std::vector<std::string> args) const
    {
        // The table's own --db goes in front, so a --db among args comes later and wins. The cases
        // with an unreachable database rely on that.
        args.insert(args.begin(), {"--db", db()});
        return runServer(args);
    }
};

TEST(ServerModeration, ARemovedGameLeavesTheTableAndStaysOutHoweverItIsSentAgain)
{
    Table table;
    // With --rate 0 the posts that follow one another here are not turned away with 429.
    ServerProcess server({"--db", table.db(), "--rate", "0"});
    const std::string& two = twoGames();
    const std::string ann = gameOfSeed(3);
    const Reply first = post(server.port(), two);
    ASSERT_EQ(first.status, 201) << first.body;
    ASSERT_EQ(post(server.port(), ann).status, 201);
    const std::string hash = hashOf(first);

    // --list, beside the server that serves the same file.
    const Ran listed = table.run({"--list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }();
    // The heading, the two games of the one replay, and Ann's.
    ASSERT_EQ(lines.size(), 4u) << listed.out;
    EXPECT_EQ(lines[0], "place\tname\tscore\tlevel\tdate\thash");
    const std::regex row(R"(([0-9]+)\t([^\t]*)\t([0-9]+)\t([0-9]+)\t(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)\t([0-9a-f]{64}))");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
        // The places run 1, 2, 3 from the line after the heading, without a gap.
        EXPECT_EQ(m[1].str(), std::to_string(i));
    }
    // The hash is the replay's, not the game's, so First and Second share it. The tab and the
    // newline around it pin it to the last column.
    EXPECT_EQ(countOf(listed.out, "\t" + hash + "\n"), 2);
    EXPECT_NE(listed.out.find("\tFirst\t"), std::string::npos);
    EXPECT_NE(listed.out.find("\tSecond\t"), std::string::npos);

    // By hash: both games of the replay go, while the server runs.
    const Ran removed = table.run({"--remove", hash});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // --remove prints what it took out in the rows of --list.
    EXPECT_EQ(countOf(removed.out, "\t" + hash + "\n"), 2) << removed.out;
    const Reply scores = get(server.port(), "/api/scores");
    EXPECT_EQ(scores.body.find(hash), std::string::npos) << scores.body;
    // Ann's entry is the one left.
    EXPECT_EQ(countOf(scores.body, "\"place\""), 1) << scores.body;
    // With its last entry gone the replay itself can no longer be fetched. In the next test one of
    // two entries remains, and the replay stays.
    EXPECT_EQ(get(server.port(), "/api/replays/" + hash).status, 404);

    // The same games, sent as they were or written otherwise, stay out.
    const std::pair<const char*, std::string> again[] = {
        {"the same replay", two},
        {"another program line", replaced(two, "program tallybot 1.0.0", "program tallybot 1.0.0 mine")},
        {"CR LF line ends", std::regex_replace(two, std::regex("\n"), "\r\n")},
    };
    // The bytes differ in the last two cases and the refusal must still hold, so a removed game
    // cannot be recognised by a comparison of the text as sent.
    for (const auto& [what, replay] : again) {
        const Reply r = post(server.port(), replay);
        EXPECT_EQ(r.status, 422) << what << ": " << r.body;
        EXPECT_NE(r.body.find("\"error\":\"removed\""), std::string::npos) << what << ": " << r.body;
    }
    EXPECT_TRUE(eventually([&] { return countOf(get(server.port(), "/api/scores").body, "\"place\"") == 1; }));
    const Ran after = table.run({"--list"});
    EXPECT_EQ(after.out.find(hash), std::string::npos) << after.out;
    // Ann has moved up to place 1: places are counted over the entries that remain.
    EXPECT_NE(after.out.find("1\tAnn\t"), std::string::npos) << after.out;

    // By name, and a second time: there is nothing left under it.
    const Ran byName = table.run({"--remove", "Ann"});
    EXPECT_EQ(byName.status, 0) << byName.err;
    EXPECT_NE(byName.out.find("\tAnn\t"), std::string::npos) << byName.out;
    // The serving server reads its kept table again within a second.
    EXPECT_TRUE(eventually([&] { return countOf(get(server.port(), "/api/scores").body, "\"place\"") == 0; }));
    // Removal by name bars the game as removal by hash does.
    EXPECT_EQ(post(server.port(), ann).status, 422);
    const Ran none = table.run({"--remove", "Ann"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tallybot-server: no entry is under the name 'Ann'\n");
    EXPECT_EQ(table.run({"--remove", hash}).err, "tallybot-server: no entry is of the replay '" + hash + "'\n");
    // The heading alone: games that were removed are kept out, but not listed.
    EXPECT_EQ(table.run({"--list"}).out, "place\tname\tscore\tlevel\tdate\thash\n");

    // Another game is entered as ever.
    EXPECT_EQ(post(server.port(), gameOfSeed(4)).status, 201);
}

TEST(ServerModeration, OneOfTwoGamesOfAReplayGoesByItsNameAndTheOtherStays)
{
    Table table;
    ServerProcess server({"--db", table.db(), "--rate", "0"});
    const Reply first = post(server.port(), twoGames());
    ASSERT_EQ(first.status, 201);
    const Ran removed = table.run({"--remove", "First"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // Two lines out, where the removal by hash above printed both entries of this replay.
    EXPECT_EQ(countOf(removed.out, "\n"), 2) << removed.out; // the heading and one entry
    const Reply scores = get(server.port(), "/api/scores");
    EXPECT_EQ(countOf(scores.body, "\"place\""), 1);
    EXPECT_NE(scores.body.find("Second"), std::string::npos);
    EXPECT_EQ(get(server.port(), "/api/replays/" + hashOf(first)).status, 200); // it still holds an entry
    const Reply again = post(server.port(), twoGames());
    // 200 rather than 201 or 422: the replay is still known through Second. The single place shows
    // that sending it again does not bring First back.
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(countOf(again.body, "\"place\""), 1) << again.body;
}

TEST(ServerModeration, TheTableCommandsAreOneAtATimeAndSayWhatIsWrong)
{
    Table table;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--list", "--remove", "Ann"}, 2, "one at a time"},
        {{"--backup", "x", "--remove", "Ann"}, 2, "one at a time"},
        {{"--backup", "x", "--list"}, 2, "one at a time"},
        {{"--remove", ""}, 2, "needs a replay's hash or a name"},
        {{"--list", "--db", "/nonexistent/folder/t.sqlite"}, 1, "cannot open the database"},
    };
    for (const auto& c : cases) {
        const Ran ran = table.run(c.args);
        // The message uses the first two words, so each case needs at least two.
        EXPECT_EQ(ran.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_NE(ran.err.find(c.err), std::string::npos) << c.args[0] << ": " << ran.err;
    }
}

TEST(ServerBackup, ABackupTakenUnderLoadHoldsEveryEntryAcknowledgedBeforeItAndServesAsTheTable)
{
    Table table;
    ServerProcess server({"--db", table.db(), "--rate", "0", "--workers", "2"});
    std::vector<std::string> replays;
    for (int seed = 20; seed < 60; ++seed)
        replays.push_back(gameOfSeed(seed));
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    // Called from this thread and from both clients, hence the lock. A hash is noted only after
    // the 201 has arrived, which is the promise the copy is held to.
    const auto send = [&](const std::string& replay) {
        const Reply r = post(server.port(), replay);
        if (r.status == 201) {
            std::lock_guard<std::mutex> lock(mutex);
            acknowledged.push_back(hashOf(r));
        }
        return r.status;
    };
    for (std::size_t i = 0; i < 10; ++i)
        ASSERT_EQ(send(replays[i]), 201);

    // Submissions go on from two clients while the copy is made.
    std::atomic<bool> go{true};
    // The first ten replays are already in. Both clients draw from this one counter, so no replay
    // is sent by two of them.
    std::atomic<std::size_t> next{10};
    std::atomic<int> sentDuring{0};
    const auto load = [&] {
        while (go)
            if (const std::size_t i = next++; i < replays.size()) {
                send(replays[i]);
                ++sentDuring;
            } else {
                // From i = 40 on the seeds are 1040, 1041 and so forth, apart from the 20 to 59
                // above, so the load goes on with new games however long the copy takes.
                send(gameOfSeed(1000 + static_cast<int>(i))); // more, recorded meanwhile
            }
    };
    std::thread a(load), b(load);
    // Waits until the clients are really at work. A post is counted after its hash is noted, so
    // the list holds at least 10 + 4 = 14, which is checked below.
    while (sentDuring < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken under the lock, since the clients still add to the list, and before the backup starts:
    // what is acknowledged later may or may not be in the copy.
    const std::vector<std::string> before = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return acknowledged;
    }();
    const Ran backedUp = table.run({"--backup", table.dir / "copy.sqlite"});
    // The clients are stopped and joined before the first ASSERT after them. A failed one returns
    // from the test, and a std::thread destroyed while joinable ends the whole program.
    go = false;
    a.join();
    b.join();
    ASSERT_EQ(backedUp.status, 0) << backedUp.err;
    EXPECT_EQ(backedUp.out, "tallybot-server: the table is copied into " + table.dir / "copy.sqlite" + "\n");
    EXPECT_FALSE(std::filesystem::exists(table.dir / "copy.sqlite.part"));
    EXPECT_GE(before.size(), 14u);

    // Restored: a new server on the copy.
    {
        ServerProcess restored({"--db", table.dir / "copy.sqlite"});
        for (const std::string& hash : before)
            EXPECT_EQ(get(restored.port(), "/api/replays/" + hash).status, 200) << hash;
        const int entries = countOf(get(restored.port(), "/api/scores?limit=100").body, "\"place\"");
        EXPECT_GE(entries, static_cast<int>(before.size()));
        // Each of these games makes one entry. The joined clients had the answers to all their
        // posts, so acknowledged is complete and can be read without the lock; the copy may hold
        // no more than that.
        EXPECT_LE(entries, static_cast<int>(acknowledged.size()));
    }

    // A copy of the quiet table is the same table, answer for answer, and
    // takes new entries as the first one does.
    ASSERT_EQ(table.run({"--backup", table.dir / "copy.sqlite"}).status, 0);
    ServerProcess restored({"--db", table.dir / "copy.sqlite", "--rate", "0"});
    for (const char* query : {"/api/scores?limit=100", "/api/scores?period=day&limit=5"}) {
        const Reply original = get(server.port(), query), copied = get(restored.port(), query);
        EXPECT_EQ(copied.status, 200);
        EXPECT_EQ(copied.body, original.body) << query;
        // Equal tags from two servers on two files: the tag must follow from the table's content,
        // not from the process that serves it.
        EXPECT_EQ(copied.headers.at("etag"), original.headers.at("etag")) << query;
    }
    // The copy knows the replays it holds, so the first is answered as known. Seed 7 was not sent
    // before and is entered as new.
    EXPECT_EQ(post(restored.port(), replays[0]).status, 200);
    EXPECT_EQ(post(restored.port(), gameOfSeed(7)).status, 201);
}

TEST(ServerBackup, ACopyThatCannotBeMadeIsSaidAndLeavesNothing)
{
    // The server below runs just long enough to make the table, so that the first case fails for
    // its target and not for want of a source.
    Table table;
    { ServerProcess server({"--db", table.db()}); }
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--backup", table.dir / "none/copy.sqlite"}, "cannot back the table up into '" + table.dir / "none/copy.sqlite" + "'"},
        {{"--db", "postgresql://127.0.0.1:1/none", "--backup", table.dir / "c"}, "PostgreSQL"},
    };
    for (const auto& c : cases) {
        const Ran ran = table.run(c.args);
        EXPECT_EQ(ran.status, 1) << c.args[1];
        EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
    }
    // The missing folder must not be made on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(table.dir / "none"));
    EXPECT_FALSE(std::filesystem::exists(table.dir / "c"));
}

// The installed unit's lines, and its command's words with the program the
// one built here.
struct Unit {
    std::string text = readWhole(TALLYBOT_SERVER_UNIT);
    std::vector<std::string> command() const
    {
        // The unit must have this line. The newline and "ExecStart=" are 11 characters: with at =
        // 100 and the line's end at 150, the command is the 39 characters from 111 on. It is split
        // at white space alone, so quoted words would come apart.
        const std::size_t at = text.find("\nExecStart=");
        std::istringstream words(text.substr(at + 11, text.find('\n', at + 1) - at - 11));
        std::vector<std::string> out;
        for (std::string word; words >> word;)
            out.push_back(out.empty() ? builtServer() : word);
        return out;
    }
    // A whole line, not a part of one. The newline in front means that the text's very first line
    // is not found.
    bool has(const std::string& line) const { return text.find("\n" + line + "\n") != std::string::npos; }
};

// A program started with exactly these words and this environment, its
// standard output read until the line that names a loopback port.
struct Started {
    pid_t pid = -1;
    // 0 until an address is read. It stays 0 when the pipe, the fork or the program fails, so a
    // test checks it before it goes on.
    int port = 0;
    Started(std::vector<std::string> words, std::vector<std::string> environment)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid = ::fork();
        // The child: its standard output becomes the pipe, and then the program takes its place.
        // If that fails it leaves with 127 through _exit, without running the test program's own
        // exit work a second time.
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // words and environment were taken by value, so data() gives the writable strings
            // execve asks for, and they live until the program is replaced.
            std::vector<char*> argv, envp;
            for (std::string& w : words)
                argv.push_back(w.data());
            for (std::string& e : environment)
                envp.push_back(e.data());
            // execve finds the end of each list by its null pointer. The environment is exactly
            // the list given, with nothing inherited from the test.
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        // One character at a time, so nothing past the first line is consumed. The 20 seconds hold
        // for each character, not for the whole line. The parent has closed its write end, so a
        // program that dies early ends the loop with a read of 0.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1)
            line += c;
        ::close(out[0]);
        if (const std::size_t at = line.find("127.0.0.1:"); at != std::string::npos)
            port = std::atoi(line.c_str() + at + 10);
    }
    // How it ended after SIGTERM.
    int stop()
    {
        // For a program that was started, and once: pid is set to -1 as it is waited for, so that
        // the destructor does not signal a number the system may have given to another process.
        int raw = 0;
        ::kill(pid, SIGTERM);
        ::waitpid(std::exchange(pid, -1), &raw, 0);
        // 0 means that the server caught the signal and ended in order. Killed by it, it would
        // give 128 + 15 = 143.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    ~Started()
    {
        // Reached with a live program when a failed ASSERT leaves the test before stop(). SIGKILL
        // cannot be ignored, so the wait ends.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ServerService, TheUnitsCommandServesWithTheEnvironmentTheUnitGivesIt)
{
    const Unit unit;
    // For the two folders systemd sets STATE_DIRECTORY and CONFIGURATION_DIRECTORY, which the
    // environment below imitates.
    for (const char* line : {"DynamicUser=yes", "StateDirectory=tallybot-server", "ConfigurationDirectory=tallybot-server"})
        EXPECT_TRUE(unit.has(line)) << line;
    const std::vector<std::string> command = unit.command();
    ASSERT_FALSE(command.empty());
    // Looked up in the text, since command() has already put the built program in place of the
    // unit's path.
    EXPECT_NE(unit.text.find("\nExecStart=/"), std::string::npos) << "the program by its whole path";

    // The folders systemd makes and names: /var/lib/tallybot-server and
    // /etc/tallybot-server, with the example installed there and the port
    // made any free one.
    ScratchDir dir("server-unit");
    std::filesystem::create_directories(dir / "state");
    std::filesystem::create_directories(dir / "etc");
    // The example's settings are commented out, so the lines added at its end are the ones in
    // force.
    writeFile(dir / "etc/tallybot-server.conf",
              readWhole(std::string(TALLYBOT_SOURCE_DIR) + "/src/server/tallybot-server.conf") +
                  "listen = 127.0.0.1:0\nsite = " + dir.path() + "\n");
    const std::vector<std::string> environment{
        "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "STATE_DIRECTORY=" + dir / "state",
        "CONFIGURATION_DIRECTORY=" + dir / "etc"}; // no HOME: the store is the state directory's
    Started server(command, environment);
    ASSERT_GT(server.port, 0);
    EXPECT_EQ(get(server.port, "/api/scores").status, 200);
    const Reply entered = post(server.port, gameOfSeed(3));
    EXPECT_EQ(entered.status, 201) << entered.body;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "state/scores.sqlite"));
    EXPECT_EQ(server.stop(), 0);

    // The operator's commands find the same table in the same environment.
    const Ran listed = runServer({"--list"}, "env -i STATE_DIRECTORY='" + dir / "state" + "'");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\t" + hashOf(entered) + "\n"), std::string::npos) << listed.out;
}

// systemd-analyze reads the unit as systemd would, without systemd running.
TEST(ServerService, TheUnitIsValidAndExposesLittle)
{
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    ScratchDir dir("server-unit");
    // The unit with the program built here, which verify wants to find.
    const std::string text = readWhole(TALLYBOT_SERVER_UNIT);
    const std::size_t at = text.find("ExecStart=") + 10;
    // The whole command is replaced up to the end of its line, its options included; the rest of
    // the unit stays as installed.
    writeFile(dir / "tallybot-server.service",
              text.substr(0, at) + builtServer() + text.substr(text.find('\n', at)));
    const std::string unit = dir / "tallybot-server.service";
    const std::string out = dir / "out";
    EXPECT_EQ(std::system(("cd '" + dir.path() + "' && systemd-analyze verify --man=no ./tallybot-server.service >'" +
                           out + "' 2>&1").c_str()),
              0)
        << readWhole(out);
    // --offline=yes judges the file itself, without asking a running service manager.
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && systemd-analyze security --offline=yes ./tallybot-server.service >'" +
                           out + "' 2>&1").c_str()),
              0)
        << readWhole(out);
    const std::string report = readWhole(out);
    const std::size_t level = report.find("Overall exposure level for tallybot-server.service: ");
    ASSERT_NE(level, std::string::npos) << report;
    EXPECT_LE(std::atof(report.c_str() + level + 53), 2.0) << report.substr(level);
}

} // namespace
