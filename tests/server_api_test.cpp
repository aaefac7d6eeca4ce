// The score server as a client meets it: the real tallybot-server on a
// loopback port, replays recorded by the real game, answers read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "server/Database.h"
#include "support/PtyRun.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;

// The source folder comes from the build, so the scripts are found from whatever directory the
// tests are run in. The closing slash lets file names be appended directly.
const std::string RegressionDir = std::string(TALLYBOT_SOURCE_DIR) + "/tests/regression/";

// The replay of two games in one run, with the names First and Second.
const std::string& twoGames()
{
    // Recording runs the real game, so it is done once, at the first call, and later callers share
    // the result. It is const: a test that wants a changed replay makes a copy.
    static const std::string replay = recordReplay(readWhole(RegressionDir + "play-again.script"), "--seed 13");
    return replay;
}

// "game N: score S, level L" lines, as tallybot --verify prints them.
std::string verifiedByTheGame(const std::string& replay)
{
    ScratchDir dir("server-verify");
    { std::ofstream(dir / "r.rep", std::ios::binary) << replay; }
    // The stream above is a temporary, closed at the end of its statement, so the replay is whole
    // on disk before the game opens it. The game's error output is dropped and its standard output
    // goes to a file.
    const std::string cmd = "'" TALLYBOT_BINARY "' --verify '" + dir / "r.rep" + "' >'" + dir / "out" + "' 2>/dev/null";
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return readWhole(dir / "out");
}

// The games of a JSON answer as the verification prints them.
std::string gamesOf(const std::string& json)
{
    // The raw string needs its own delimiter, as the pattern itself contains a closing parenthesis
    // followed by a quote. The lazy middle part skips the date and hash up to the nearest game
    // number. A name is read up to its first quote, so this suits names without quotes in them.
    static const std::regex entry(
        R"re("name":"([^"]*)","score":([-0-9.e+]+),"level":([0-9]+),.*?"game":([0-9]+)\})re");
    std::string out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
        out += "game " + (*it)[4].str() + ": score " + (*it)[2].str() + ", level " + (*it)[3].str();
        // A game without a name gets no name clause, as in the verification's lines; otherwise the
        // two texts could not be compared whole.
        out += (*it)[1].length() ? ", name \"" + (*it)[1].str() + "\"\n" : "\n";
    }
    return out;
}


// A page of its own, in the scratch folder beside the database.
std::string makeSite(const ScratchDir& dir)
{
    // Makes the site folder and its font folder in one call. The files must be complete before the
    // server starts, because it loads them then; each stream below is a temporary that closes with
    // its statement. Their different endings let a test check the content types.
    std::filesystem::create_directories(dir / "site/font");
    std::ofstream(dir / "site/index.html") << "<html><head><title>t</title></head><body>page</body></html>\n";
    std::ofstream(dir / "site/page.js") << "// page\n";
    std::ofstream(dir / "site/manifest.webmanifest") << "{}\n";
    std::ofstream(dir / "site/font/glyphs.hex") << "00:00\n";
    return dir / "site";
}

// A server with a database and a site of its own. The order of the members matters: process is
// built from dir, so dir comes first, and on destruction process goes before the folder it works
// in.
struct Server {
    ScratchDir dir{"server"};
    ServerProcess process;
    explicit Server(std::vector<std::string> args = {}) : process(withDb(args, dir)) {}
    // Static because it runs in the initialiser list, before process exists. It takes the
    // arguments by value and puts the database and site in front of the test's own.
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", makeSite(dir)});
        return args;
    }
    int port() const { return process.port(); }
};

TEST(ServerApi, EntersEveryVerifiedGameOfAReplayAndListsThemByPlace)
{
    Server server;
    const std::string& replay = twoGames();
    // The expected lines come from the game's own verification of the same replay, so the test
    // holds no scores that would have to follow a change in the game.
    const std::string expected = verifiedByTheGame(replay);
    ASSERT_EQ(countOf(expected, "game "), 2) << expected;

    const Reply entered = post(server.port(), replay);
    EXPECT_EQ(entered.status, 201) << entered.body;
    EXPECT_EQ(entered.headers.at("content-type"), "application/json");
    EXPECT_EQ(gamesOf(entered.body), expected);
    EXPECT_NE(entered.body.find("\"new\":true"), std::string::npos);

    const Reply table = get(server.port(), "/api/scores?period=all&limit=10");
    ASSERT_EQ(table.status, 200);
    // Both games, the better first, places 1 and 2, dated by the server
    // (today), not by the replay (2000-01-01).
    std::smatch m;
    // A row must fit this pattern whole: a UTC time ending in Z, a hash of 64 lower-case hex
    // digits, and game 1 or 2. A row that does not fit is passed over by the iterator, which the
    // count of scores below then reveals.
    const std::regex row(R"re(\{"place":([0-9]+),"name":"[^"]*","score":([-0-9.e+]+),"level":[0-9]+,"date":"([0-9-]+)T[0-9:]+Z","hash":"([0-9a-f]{64})","game":[12]\})re");
    std::vector<double> scores;
    int place = 0;
    for (auto it = std::sregex_iterator(table.body.begin(), table.body.end(), row); it != std::sregex_iterator(); ++it) {
        // The expected place goes up with every row found, so places must run 1, 2 without a gap
        // or a tie.
        EXPECT_EQ(std::stoi((*it)[1].str()), ++place);
        scores.push_back(std::stod((*it)[2].str()));
        EXPECT_NE((*it)[3].str(), "2000-01-01");
        EXPECT_EQ((*it)[4].str().size(), 64u);
    }
    ASSERT_EQ(scores.size(), 2u) << table.body;
    EXPECT_GE(scores[0], scores[1]);

    // The replay is kept, byte for byte, under its hash.
    const std::string hash = std::regex_search(entered.body, m, std::regex("\"hash\":\"([0-9a-f]{64})\"")) ? m[1].str() : "";
    // The hash is taken from the submission's answer. If none was found it is empty, and the
    // request then fails the status check below.
    const Reply kept = get(server.port(), "/api/replays/" + hash);
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, replay);
}

TEST(ServerApi, AHostileNameIsEnteredAsTheGameTypedItAndAnsweredAsJsonText)
{
    Server server;
    // The first game of the two-game run, which scores, with another name.
    std::string script = readWhole(RegressionDir + "play-again.script");
    // The 10 characters replaced are the words type First. The new name holds a tag, a quote, an
    // ampersand and a backslash: characters that matter to HTML or to JSON.
    script.replace(script.find("type First"), 10, "type <i>\"&\\");
    const Reply r = post(server.port(), recordReplay(script, "--seed 13"));
    ASSERT_EQ(r.status, 201) << r.body;
    // In the answer the quote and the backslash each gain a backslash, as JSON asks, while the
    // angle brackets and the ampersand stay as typed. The same text is expected from the table.
    EXPECT_NE(r.body.find("\"name\":\"<i>\\\"&\\\\\","), std::string::npos) << r.body;
    EXPECT_NE(get(server.port(), "/api/scores").body.find("\"name\":\"<i>\\\"&\\\\\","), std::string::npos);
}

TEST(ServerApi, TheSameReplayTwiceIsOneEntryAlsoWhenSentAtOnce)
{
    // Several workers, so that the equal submissions can be handled side by side and not simply
    // one after another.
    Server server({"--workers", "4"});
    const std::string replay = recordReplay(oneDotGame(), "--seed 7");
    std::vector<std::thread> clients;
    std::atomic<int> created{0}, known{0}, other{0};
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            // The threads only count statuses, in atomics, and the expectations wait until all
            // have been joined. Of eight equal submissions one must create the entry (201) and
            // seven must find it there (200); any other status lands in the third counter.
            const int status = post(server.port(), replay).status;
            (status == 201 ? created : status == 200 ? known : other)++;
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(known.load(), 7);
    EXPECT_EQ(other.load(), 0);
    // Sent once more after the rush, when the entry surely exists, to check the answer's text as
    // well as its status.
    const Reply again = post(server.port(), replay);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("\"new\":false"), std::string::npos);
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);
}

// Each "=" line written out as the line it repeats.
std::string withRepeatsWrittenOut(const std::string& replay)
{
    std::istringstream in(replay);
    std::string out, line, before;
    while (std::getline(in, line)) {
        // The line kept in before is the one written out, never the sign itself, so a run of signs
        // works: a, =, = becomes a, a, a.
        if (line == "=")
            line = before;
        out += line + "\n";
        before = line;
    }
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    // Changes the first occurrence alone, and throws when there is none. Returning the text
    // unchanged would let a test go on with a replay it never altered.
    if (at == std::string::npos)
        throw std::runtime_error("no " + from);
    return text.replace(at, from.size(), to);
}

// The replay with another start date, and the hash of its saves (whose
// time stamps change with it) put right as the server's answer names it.
std::string withAnotherStart(int port, const std::string& replay)
{
    const std::string moved = replaced(replay, "start 2000-01-01 00:00:00", "start 2003-05-06 07:08:09");
    // This first submission is meant to fail: the date has moved but the hash of the saves has
    // not. The server's message names both the hash it worked out and the one in the replay.
    const Reply refused = post(port, moved);
    std::smatch m;
    if (!std::regex_search(refused.body, m, std::regex("tables of hash ([0-9a-f]{16}); the replay says ([0-9a-f]{16})")))
        throw std::runtime_error("no saves hash in " + refused.body);
    // Group 1 is the hash the server found and group 2 the one the replay states, so the second is
    // exchanged for the first. Swapping the groups would look for a hash the replay does not
    // contain.
    return replaced(moved, "saved " + m[2].str(), "saved " + m[1].str());
}

// One game is one entry, owned by the first replay that brings it: the
// same games written otherwise, or with other names typed after them, are
// answered 200 with the first replay's entries and enter nothing.
TEST(ServerApi, AGameIsEnteredOnceHoweverItsReplayIsWrittenAndWhoeverSendsIt)
{
    // No limit on the number of submissions, since this test sends about ten from one address and
    // a refusal for rate would hide the answer it looks for.
    Server server({"--rate", "0"});
    const std::string& replay = twoGames();
    const Reply first = post(server.port(), replay);
    ASSERT_EQ(first.status, 201) << first.body;
    // Everything from the entries to the end of the body is kept, so later answers are compared in
    // names, scores, places and total at once.
    const std::string entries = first.body.substr(first.body.find("\"entries\""));
    std::string script = readWhole(RegressionDir + "play-again.script");
    // The script is recorded again with the same seed and the same keys of play. The typed names
    // alone are different, so the games are the same ones under other names.
    script = replaced(replaced(script, "type First", "type Thief"), "type Second", "type Mallory");

    const struct {
        const char* change;
        std::string replay;
    } sameGames[] = {
        {"another display", replaced(replay, "display palette", "display color")},
        {"another program line", replaced(replay, "program tallybot " TALLYBOT_VERSION, "program tallybot " TALLYBOT_VERSION " mine")},
        {"CR LF line ends", std::regex_replace(replay, std::regex("\n"), "\r\n")},
        {"the = lines written out", withRepeatsWrittenOut(replay)},
        {"a keys header", replaced(replay, "start 2000-01-01 00:00:00\n", "start 2000-01-01 00:00:00\nkeys vi\n")},
        {"another start date", withAnotherStart(server.port(), replay)},
        {"a saved table's bytes written otherwise", replaced(replay, "%0D%0AFirst%0D%0A", "%0D%0A%46irst%0D%0A")},
        {"other names typed", recordReplay(script, "--seed 13")},
    };
    for (const auto& same : sameGames) {
        // Guards the table itself: a change that had no effect would send the first replay again
        // and prove nothing.
        ASSERT_NE(same.replay, replay) << same.change;
        const Reply again = post(server.port(), same.replay);
        EXPECT_EQ(again.status, 200) << same.change << ": " << again.body;
        EXPECT_NE(again.body.find("\"new\":false"), std::string::npos) << same.change;
        // The answer opens with a 9-character prefix before the hash, so the 64 digits start at
        // offset 9. The hash given back is that of the first replay, not of the one just sent.
        EXPECT_EQ(again.body.substr(9, 64), first.body.substr(9, 64)) << same.change;
        // substr throws when its start is npos, so an answer without entries is turned into empty
        // text and fails as a plain comparison.
        EXPECT_EQ(again.body.find("\"entries\"") == std::string::npos ? "" : again.body.substr(again.body.find("\"entries\"")),
                  entries) << same.change;
    }
    const std::string table = get(server.port(), "/api/scores?limit=100").body;
    EXPECT_EQ(countOf(table, "\"place\""), 2) << table;
    // The two counts are added so that one check covers both names; counts cannot be negative, so
    // a sum of 0 means neither is on the table.
    EXPECT_EQ(countOf(table, "Thief") + countOf(table, "Mallory"), 0) << table;
}

// What real play cannot give is refused before it is played, and a game
// that scores nothing takes no place beside those that do.
TEST(ServerApi, GamesThatScoreNothingTakeNoPlaceAndPlayPastRealPlayIsRefusedAtOnce)
{
    Server server({"--rate", "0"});
    // No direction key is pressed, so the game runs out during the long wait with no dot eaten. A
    // name is typed all the same, to show that a name alone earns no entry.
    const std::string idle = recordReplay("key enter\nwait 150\ntype Ann\nkey enter\nwait 1\nkey q\nwait 3\n");
    const Reply nothing = post(server.port(), idle);
    EXPECT_EQ(nothing.status, 422) << nothing.body;
    EXPECT_NE(nothing.body.find("\"error\":\"no score\""), std::string::npos) << nothing.body;

    // One scoring game and one that scores nothing: one entry.
    const std::string mixed = recordReplay("key enter\nkey right\nwait 150\ntype Ann\nkey enter\nwait 1\nkey p\n"
                                           "wait 150\ntype Zed\nkey enter\nwait 1\nkey q\nwait 3\n");
    // The game's own verification must list two games. Otherwise the single entry below could come
    // from a replay that held one game to begin with.
    ASSERT_EQ(countOf(verifiedByTheGame(mixed), "game "), 2);
    const Reply one = post(server.port(), mixed);
    EXPECT_EQ(one.status, 201) << one.body;
    EXPECT_EQ(countOf(one.body, "\"place\""), 1) << one.body;

    // One game here and 40 more from the loop make 41, well past the 30 that the server's message
    // names as the limit.
    std::string manyGames = "key enter\nwait 150\ntype Zed\nkey enter\nwait 1\n";
    for (int i = 0; i < 40; ++i)
        manyGames += "key p\nwait 150\ntype Zed\nkey enter\nwait 1\n";
    const struct {
        const char* what;
        std::string replay;
        const char* says;
    } pastRealPlay[] = {
        {"a key a billion host calls late", replaced(gameOfSeed(3), "\nk 0 enter\n", "\nk 999999999 enter\n"),
         "host calls"},
        {"41 games asked for", recordReplay(manyGames + "key q\nwait 3\n"), "more than 30 games"},
    };
    for (const auto& past : pastRealPlay) {
        // The time is the evidence that the replay is refused before it is played: the whole
        // exchange, sending included, must take less than 2 seconds. A steady clock is used
        // because the wall clock may be set while the test runs.
        const auto start = std::chrono::steady_clock::now();
        const Reply refused = post(server.port(), past.replay);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << past.what;
        EXPECT_EQ(refused.status, 422) << past.what << ": " << refused.body;
        EXPECT_NE(refused.body.find("\"error\":\"past real play\""), std::string::npos) << refused.body;
        EXPECT_NE(refused.body.find(past.says), std::string::npos) << refused.body;
        // The answer must also name a line of the replay; which one is left open here.
        EXPECT_NE(refused.body.find("\"line\":"), std::string::npos) << refused.body;
    }
    // Of everything sent in this test, the mixed replay's scoring game is the one entry.
    EXPECT_EQ(countOf(get(server.port(), "/api/scores?limit=100").body, "\"place\""), 1);
}

TEST(ServerApi, ATamperedOrMalformedReplayIsRefusedWithItsLineAndEntersNothing)
{
    Server server;
    const std::string& replay = twoGames();
    std::istringstream in(replay);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Gives the replay with line n, counted from 0, exchanged for another and the rest as they
    // were.
    const auto with = [&](std::size_t n, const std::string& line) {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += (i == n ? line : lines[i]) + "\n";
        return out;
    };
    std::size_t gameOver = 0;
    // rfind with position 0 looks at the start of the line only, so this finds the first line that
    // begins with g and a blank. The bound is tested first, which keeps the index within the
    // lines.
    while (gameOver < lines.size() && lines[gameOver].rfind("g ", 0) != 0)
        ++gameOver;
    ASSERT_LT(gameOver, lines.size());
    // The first game's score raised by 10.
    std::istringstream g(lines[gameOver]);
    std::string kind, gap, score, rest;
    g >> kind >> gap >> score;
    // The remainder keeps its leading blank, so the parts join up again with nothing else altered.
    // A line "g 5 40 1" would become "g 5 50 1".
    std::getline(g, rest);
    const std::string raised = "g " + gap + " " + std::to_string(std::stoll(score) + 10) + rest;

    struct Case {
        std::string replay;
        int status;
        std::string error;
        int line;
    };
    const Case cases[] = {
        {with(gameOver, raised), 422, "parted", static_cast<int>(gameOver) + 1},
        {with(0, "tallybot-replay 99"), 400, "malformed", 1},
        {"no replay at all\n", 400, "malformed", 1},
        {with(2, "seed many"), 400, "malformed", 3},
    };
    for (const Case& c : cases) {
        const Reply r = post(server.port(), c.replay);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find("\"error\":\"" + c.error + "\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("\"line\":" + std::to_string(c.line) + "}"), std::string::npos) << r.body;
        const std::string said = c.status == 422 ? "replay: " + std::to_string(c.line) + ": the run parted from the replay here"
                                                 : std::to_string(c.line) + ": ";
        EXPECT_NE(r.body.find("\"message\":\"" + said), std::string::npos) << r.body;
    }
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 0);
}

TEST(ServerApi, RequestsOutsideTheApiAreRefusedAsJsonWithoutTheServersPaths)
{
    Server server;
    // One byte over the limit of 1 MiB, the smallest body that is too large.
    const std::string big(1024 * 1024 + 1, 'x');
    struct Case {
        Reply reply;
        int status;
    };
    // The requests are sent while this table is being built, in the order written. Two of the
    // hashes have the right length: 64 times g is not hex, while 64 times a is well formed but
    // unknown, and both get 404. The last limit is larger than a 64-bit integer holds, so reading
    // the number must fail cleanly with 400 too.
    const Case cases[] = {
        {post(server.port(), big), 413},
        {talk(server.port(), "PUT /api/replays HTTP/1.0\r\nContent-Length: 0\r\n\r\n"), 405},
        {talk(server.port(), "DELETE /api/scores HTTP/1.0\r\n\r\n"), 405},
        {get(server.port(), "/api/replays"), 405},
        {get(server.port(), "/api/nothing"), 404},
        {get(server.port(), "/api/replays/../../table.sqlite"), 404},
        {get(server.port(), "/api/replays/" + std::string(64, 'g')), 404},
        {get(server.port(), "/api/replays/" + std::string(64, 'a')), 404},
        {get(server.port(), "/../table.sqlite"), 404},
        {get(server.port(), "/api/scores?period=year"), 400},
        {get(server.port(), "/api/scores?limit=0"), 400},
        {get(server.port(), "/api/scores?limit=101"), 400},
        {get(server.port(), "/api/scores?limit=99999999999999999999"), 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
        EXPECT_EQ(c.reply.headers.at("content-type"), "application/json");
        // The scratch folder's path holds the database and the site, so its absence shows that the
        // messages name no file of the server.
        EXPECT_EQ(c.reply.body.find(server.dir.path()), std::string::npos) << c.reply.body;
        EXPECT_EQ(c.reply.body.rfind("{\"error\":", 0), 0u) << c.reply.body;
    }
}

// A replay is at most 1 MiB: a body of exactly that is read (and answered
// as a replay, here one that is not), one byte more is not.  With its
// Content-Length that is a 413 before the body; sent in chunks the body is
// cut off where it passes the limit, and the connection closed unanswered.
TEST(ServerApi, ABodyOfOneMebibyteIsReadAndOneByteMoreIsRefused)
{
    Server server({"--rate", "0"});
    const std::size_t limit = 1024 * 1024;
    const auto body = [](std::size_t size) {
        std::string b = "no replay at all\n";
        // The first line stays and the rest is filled with x up to the exact size, so a body that
        // is read fails as malformed and not for its length.
        b.resize(size, 'x');
        return b;
    };
    const auto chunked = [&](const std::string& b) {
        char size[32];
        // A chunk's size is written in hex: 1 MiB is 100000 and one byte more is 100001. The body
        // goes as a single chunk, followed by the empty chunk that ends it.
        std::snprintf(size, sizeof size, "%zx", b.size());
        return talk(server.port(), "POST /api/replays HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n" +
                                       std::string(size) + "\r\n" + b + "\r\n0\r\n\r\n");
    };
    struct Case {
        const char* what;
        Reply reply;
        int status; // 0: closed without an answer
        const char* error;
    };
    const Case cases[] = {
        {"1 MiB with its length", post(server.port(), body(limit)), 400, "malformed"},
        {"1 MiB + 1 with its length", post(server.port(), body(limit + 1)), 413, "too large"},
        {"1 MiB in chunks", chunked(body(limit)), 400, "malformed"},
        {"1 MiB + 1 in chunks", chunked(body(limit + 1)), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        // A connection closed without an answer has no body to search, so its status of 0 is all
        // that is checked.
        if (c.status != 0) {
            EXPECT_NE(c.reply.body.find(std::string("\"error\":\"") + c.error + "\""), std::string::npos)
                << c.what << ": " << c.reply.body;
        }
    }
    // The cut connection must not have taken the server down with it.
    EXPECT_EQ(get(server.port(), "/api/scores").status, 200) << "it answers on";
}

TEST(ServerApi, ServesThePageFromMemoryWithTheScorePanelInItsIndex)
{
    Server server;
    const Reply index = get(server.port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.headers.at("content-type"), "text/html; charset=utf-8");
    // The page on disk has no such tag: the server adds it directly before the end of the head,
    // and the rest of the scratch page stays as the test wrote it.
    EXPECT_NE(index.body.find("<script src=\"scores.js\" defer></script>\n</head>"), std::string::npos) << index.body;
    EXPECT_EQ(get(server.port(), "/index.html").body, index.body);
    EXPECT_EQ(get(server.port(), "/font/glyphs.hex").body, "00:00\n");
    EXPECT_EQ(get(server.port(), "/page.js").headers.at("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get(server.port(), "/manifest.webmanifest").headers.at("content-type"), "application/manifest+json");
    // A file made after the start is not served: nothing is read from disk
    // for a request.
    std::ofstream(server.dir / "site/later.js") << "// later\n";
    // The third path would lead to page.js, which is served under its plain name, yet it gets 404:
    // a path with two dots is not resolved. A folder's name is refused as well, though the file in
    // it is served.
    for (const char* path : {"/later.js", "/../table.sqlite", "/font/../page.js", "/.hidden", "/font"})
        EXPECT_EQ(get(server.port(), path).status, 404) << path;
}

TEST(ServerApi, TheTableHasAnETagThatChangesWithItsEntries)
{
    Server server;
    const Reply first = get(server.port(), "/api/scores?period=week");
    ASSERT_EQ(first.status, 200);
    const std::string tag = first.headers.at("etag");
    // The extra header is put into the request as it stands, so it must bring its own line end.
    // The tag is sent back exactly as received, quotes included.
    const Reply same = get(server.port(), "/api/scores?period=week", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(same.status, 304);
    // A 304 carries no body: the client is to go on using the table it has.
    EXPECT_EQ(same.body, "");
    ASSERT_EQ(post(server.port(), recordReplay(oneDotGame(), "--seed 3")).status, 201);
    // The old tag is sent on purpose. Now that an entry has come in, it no longer matches, and the
    // whole table is sent with a new tag.
    const Reply changed = get(server.port(), "/api/scores?period=week", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.headers.at("etag"), tag);
    EXPECT_EQ(countOf(changed.body, "\"place\""), 1);
    // Every period holds an entry received now; a limit of 1 keeps one row.
    for (const char* period : {"all", "month", "week", "day"})
        EXPECT_EQ(countOf(get(server.port(), std::string("/api/scores?period=") + period).body, "\"place\""), 1);
}

// The places of an answer's rows, in order.
std::vector<int> placesOf(const std::string& json)
{
    // Static, so that the pattern is compiled once and not at each call.
    static const std::regex place(R"("place":([0-9]+))");
    std::vector<int> out;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), place); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1].str()));
    return out;
}

// Count places in a row from first: placesFrom(6, 10) gives 6 to 15.
std::vector<int> placesFrom(int first, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

// A table of 20 entries made beforehand, long ago, scoring 100 to 2000
// (place p scores 2100 - 100 p), then a game of today that scores 10.
TEST(ServerApi, AnAnswerSaysTheTablesLengthAndAroundGivesTheRowsAroundAReplaysBestEntry)
{
    ScratchDir dir("server-around");
    // 62 letters a and two digits make 64 characters that are all hex, as a real hash has. The
    // zero in front of places below 10 keeps the length: place 3 ends in 03.
    const auto hashOfPlace = [](int place) { return std::string(62, 'a') + (place < 10 ? "0" : "") + std::to_string(place); };
    {
        // The entries are put straight into the database, which real play could not date so far
        // back. The block closes it again before the server opens the same file.
        const std::unique_ptr<tallybot::server::Database> db = tallybot::server::openDatabase(dir / "table.sqlite");
        for (int place = 1; place <= 20; ++place)
            ASSERT_TRUE(db->enter(hashOfPlace(place), "r", {{1, "Old", 2100.0 - 100 * place, 1, hashOfPlace(place)}},
                                  1000 + place));
    }
    // Starts on the table just filled. Place 1 has 2000 points and place 20 has 100, so the new
    // game's 10 points must put it at place 21.
    ServerProcess server({"--db", dir / "table.sqlite", "--site", makeSite(dir), "--rate", "0"});
    const std::string replay = recordReplay(oneDotGame(), "--seed 3");
    const Reply entered = post(server.port(), replay);
    ASSERT_EQ(entered.status, 201) << entered.body;
    EXPECT_TRUE(entered.body.ends_with(",\"total\":21}")) << entered.body;
    const std::string hash = entered.body.substr(9, 64);
    const Reply again = post(server.port(), replay);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_TRUE(again.body.ends_with(",\"total\":21}")) << again.body;
    // A replay sent again is answered with its place on the table as it now stands.
    EXPECT_EQ(placesOf(again.body), std::vector<int>{21});

    struct Case {
        std::string query;
        std::string around;
        std::vector<int> places;
    };
    // The rows above number half of limit - 1, rounded down: 4 for the default of 10, 1 for both 3
    // and 4. Where the table ends on one side, the other side fills up, so place 1 with a limit of
    // 5 gives 1 to 5, and place 21 gives 17 to 21. A limit beyond the table's length gives all 21
    // rows.
    const Case cases[] = {
        {"around=" + hashOfPlace(10), hashOfPlace(10), placesFrom(6, 10)},         // four above, five below
        {"around=" + hashOfPlace(10) + "&limit=3", hashOfPlace(10), placesFrom(9, 3)},
        {"around=" + hashOfPlace(10) + "&limit=4", hashOfPlace(10), placesFrom(9, 4)},
        {"around=" + hashOfPlace(1) + "&limit=5", hashOfPlace(1), placesFrom(1, 5)}, // the top: all below
        {"around=" + hash + "&limit=5", hash, placesFrom(17, 5)},                   // the last: all above
        {"around=" + hashOfPlace(3) + "&limit=100&period=all", hashOfPlace(3), placesFrom(1, 21)},
    };
    for (const Case& c : cases) {
        const Reply r = get(server.port(), "/api/scores?" + c.query);
        ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
        EXPECT_TRUE(r.body.starts_with("{\"period\":\"all\",\"around\":\"" + c.around + "\",\"total\":21,\"scores\":[{"))
            << c.query << ": " << r.body;
        EXPECT_EQ(placesOf(r.body), c.places) << c.query << ": " << r.body;
        // The hash also stands in the answer's heading, but under another key, so this counts rows
        // alone.
        EXPECT_EQ(countOf(r.body, "\"hash\":\"" + c.around + "\""), 1) << c.query;
    }
    // The day's table has the game of today alone, at its first place.
    const Reply day = get(server.port(), "/api/scores?period=day&around=" + hash);
    EXPECT_EQ(day.status, 200) << day.body;
    EXPECT_TRUE(day.body.starts_with("{\"period\":\"day\",\"around\":\"" + hash + "\",\"total\":1,")) << day.body;
    EXPECT_EQ(placesOf(day.body), std::vector<int>{1});

    // A hash of the right form that the chosen period does not hold gets 404. One that is a digit
    // short or has a capital letter is a bad request, 400, as are a limit of 0 and an unknown
    // period.
    const std::pair<std::string, int> refused[] = {
        {"period=day&around=" + hashOfPlace(10), 404}, // an entry of long ago
        {"around=" + std::string(64, 'b'), 404},
        {"around=" + hash.substr(1), 400},
        {"around=" + std::string(63, 'a') + "A", 400},
        {"around=" + hash + "&limit=0", 400},
        {"around=" + hash + "&period=year", 400},
    };
    for (const auto& [query, status] : refused) {
        const Reply r = get(server.port(), "/api/scores?" + query);
        EXPECT_EQ(r.status, status) << query << ": " << r.body;
        EXPECT_TRUE(r.body.starts_with("{\"error\":\"")) << query << ": " << r.body;
        EXPECT_EQ(r.headers.at("content-type"), "application/json") << query;
    }
}

TEST(ServerApi, SubmissionsFromOneAddressAreLimitedWithRetryAfter)
{
    // Two submissions are let through and the third is refused. Each uses another seed, so none of
    // them is a repeat of an earlier replay.
    Server server({"--rate", "2"});
    EXPECT_EQ(post(server.port(), gameOfSeed(1)).status, 201);
    EXPECT_EQ(post(server.port(), gameOfSeed(2)).status, 201);
    const Reply limited = post(server.port(), gameOfSeed(3));
    EXPECT_EQ(limited.status, 429) << limited.body;
    // The header must give a whole number of seconds of at least 1; a 0 would send the client
    // straight back.
    EXPECT_GE(std::stoi(limited.headers.at("retry-after")), 1);
    // Reading the table is not limited.
    EXPECT_EQ(get(server.port(), "/api/scores").status, 200);
}

TEST(ServerApi, MalformedAndSlowRequestsLeaveItAnsweringOthers)
{
    Server server({"--rate", "0"});
    const std::string replay = recordReplay(oneDotGame(), "--seed 5");
    // Slow clients that send a little of their headers and then nothing.
    std::vector<std::unique_ptr<Connection>> slow;
    // These connections stay in the vector until the test ends, so everything below happens while
    // 30 clients are holding the server's attention with unfinished headers.
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<Connection>(server.port()));
        slow.back()->send("POST /api/replays HTTP/1.1\r\nHost: x\r\nContent-Le");
    }
    // 100 short headers: each is harmless in size, so it is their number that must be refused.
    const std::string manyHeaders = [] {
        std::string h = "GET /api/scores HTTP/1.0\r\n";
        for (int i = 0; i < 100; ++i)
            h += "X-" + std::to_string(i) + ": y\r\n";
        return h + "\r\n";
    }();
    struct Request {
        std::string bytes;
        bool vanish; // the client goes before the request is whole
    };
    // The two marked true break off before their end; the others are sent whole and wait for a
    // reply. The binary one gives its length of 14, because it begins with a zero byte, at which a
    // plain C string would end.
    const Request requests[] = {
        {"POST /api/replays HTTP/1.1\r\nContent-Length: 500\r\n\r\n" + replay.substr(0, 100), true}, // cut
        {"POST /api/replays HTTP/1.1\r\nHost: x\r\nContent-Le", true},
        {"POST /api/replays HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", false}, // too large
        {"POST /api/replays HTTP/1.1\r\nContent-Length: -5\r\n\r\n", false},
        {"POST /api/replays HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        {"GARBAGE\r\n\r\n", false},
        {std::string("\0\xff\xfe binary\r\n\r\n", 14), false},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", false},
        {"GET /api/scores HTTP/1.0\r\nX: " + std::string(100000, 'b') + "\r\n\r\n", false},
        {manyHeaders, false},
        {"POST /api/replays HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
         "a=b&c=d", false},
    };
    int refused = 0;
    for (int round = 0; round < 100; ++round)
        for (const Request& r : requests) {
            if (r.vanish) {
                // The connection is a temporary, so it closes as soon as the bytes are sent and
                // the server finds its client gone in mid-request.
                Connection(server.port()).send(r.bytes);
                continue;
            }
            const Reply reply = talkAndClose(server.port(), r.bytes);
            EXPECT_NE(reply.status, 200) << r.bytes.substr(0, 40);
            EXPECT_NE(reply.status, 201) << r.bytes.substr(0, 40);
            // A status of 0 stands for a connection closed without an answer, which counts as
            // refused like any error status.
            refused += reply.status >= 400 || reply.status == 0;
        }
    // Of the 11 requests 2 vanish, which leaves 9 with a reply to look at, in each of 100 rounds:
    // 900.
    EXPECT_EQ(refused, 900); // and 200 that went before their end
    // The loop accepts any refusal; here the one for too many headers is pinned to its proper
    // status, 431.
    const Reply many = talk(server.port(), manyHeaders);
    EXPECT_EQ(many.status, 431);
    // Still answering, with the slow ones still open.
    const Reply entered = post(server.port(), replay);
    // A good replay is still taken after 1100 bad requests, and it is the single entry, so none of
    // those left anything behind.
    EXPECT_EQ(entered.status, 201) << entered.body;
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);
}

TEST(ServerApi, EveryAcknowledgedEntryOutlivesAKillAndAFullDatabaseLosesNothingEntered)
{
    ScratchDir dir("server-faults");
    const std::string db = dir / "table.sqlite";
    // Only hashes answered with 201 go in, as these are the entries the server has promised to
    // keep.
    std::set<std::string> acknowledged;
    {
        // The database may grow to 204800 bytes, or 200 KiB, so that real submissions fill it
        // soon.
        ServerProcess server({"--db", db, "--site", makeSite(dir), "--db-max-size", "204800", "--rate", "0"});
        int busy = 0;
        // Sends a new game each time until the first answer that the server is busy. The bound of
        // 2000 ends the loop if the limit on size never takes effect.
        for (int i = 0; i < 2000 && busy == 0; ++i) {
            const Reply r = post(server.port(), gameOfSeed(i));
            if (r.status == 201)
                acknowledged.insert(r.body.substr(9, 64));
            else if (r.status == 503) {
                ++busy;
                EXPECT_TRUE(r.headers.count("retry-after")) << r.body;
                EXPECT_NE(r.body.find("\"error\":\"busy\""), std::string::npos) << r.body;
            } else
                ADD_FAILURE() << r.status << " " << r.body;
        }
        EXPECT_EQ(busy, 1) << "the database never filled";
        // Makes sure that a fair number of entries went in before the database was full; with
        // none, the check after the restart would prove nothing.
        EXPECT_GT(acknowledged.size(), 10u);
        // Full, it still reads.
        EXPECT_EQ(get(server.port(), "/api/scores?limit=1").status, 200);
        // SIGKILL cannot be caught, so the server has no chance to write anything on its way out.
        // What is found later must have been on disk when it was acknowledged. The result follows
        // the shell's custom of 128 plus the signal, here 137.
        EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    }
    // Started on the same file once the first server is gone, and without the limit on size.
    ServerProcess again({"--db", db, "--site", makeSite(dir)});
    for (const std::string& hash : acknowledged)
        EXPECT_EQ(get(again.port(), "/api/replays/" + hash).status, 200) << hash;
    const Reply all = get(again.port(), "/api/scores?limit=100");
    // An answer lists at most 100 rows, so with more entries than that the count stops at 100.
    EXPECT_EQ(countOf(all.body, "\"place\""), static_cast<int>(std::min<std::size_t>(100, acknowledged.size())));
}

// A run recorded in the terminal reaches the server before the menu program
// takes the process over.
TEST(ServerApi, ATerminalRunIsSubmittedBeforeTheMenuProgramTakesOver)
{
    Server server;
    PtyRun run(25, 80);
    const std::string bin = run.file("bin");
    std::filesystem::create_directory(bin);
    {
        std::ofstream menu(bin + "/BACKMENU");
        menu << "#!/bin/sh\ntouch '" << run.file("menu-ran") << "'\n";
    }
    // A new file is not executable, and without the permission the game could not start it.
    std::filesystem::permissions(bin + "/BACKMENU", std::filesystem::perms::owner_all);
    Environment env = clockRate(StandStillRate);
    // The scratch folder comes first in the path, so this BACKMENU is the one found. The system's
    // folders follow because the script calls touch.
    env.emplace_back("PATH", bin + ":/usr/bin:/bin");
    run.startCommand({TALLYBOT_BINARY, "--no-sound", "--seed", "1", "--score-file", run.file("t.sco"), "--record",
                      run.file("game.rep"), "--submit", server.process.url()},
                     "xterm-256color", env);
    ASSERT_TRUE(run.readUntil("Press any key to begin.")) << run.output;
    run.send("\r");
    // No key is pressed during play, so the game has to end by itself; the wait allows up to 60
    // seconds for that.
    ASSERT_TRUE(run.readUntil("Game over.", 0, 60)) << run.output;
    run.send("q");
    const int status = run.waitExit(30);
    ASSERT_TRUE(WIFEXITED(status));
    // The game scored nothing, which the server verified and said before
    // the menu program ran: it takes no place.
    EXPECT_EQ(WEXITSTATUS(status), 0); // the menu program's
    EXPECT_TRUE(std::filesystem::exists(run.file("menu-ran"))) << run.output;
    // The refusal is read from the terminal's output, where the game prints the server's answer
    // before it hands over.
    EXPECT_NE(run.output.find("(HTTP 422): {\"error\":\"no score\""), std::string::npos) << run.output;
    const Reply scores = get(server.process.port(), "/api/scores");
    EXPECT_EQ(countOf(scores.body, "\"place\""), 0) << scores.body << run.output;
}

TEST(ServerApi, TheGameSubmitsAReplayAndARecordedRun)
{
    Server server;
    ScratchDir dir("server-submit");
    { std::ofstream(dir / "game.script", std::ios::binary) << oneDotGame(); }
    { std::ofstream(dir / "junk.rep", std::ios::binary) << "junk\n"; }
    // Runs the game inside the scratch folder, so file names in args can be relative. Each run
    // overwrites out and err, which must therefore be read before the next one. A run that did not
    // exit normally gives -1, which matches no expected status.
    const auto run = [&](const std::string& args) {
        const std::string cmd = "cd '" + dir.path() + "' && '" TALLYBOT_BINARY "' " + args + " >out 2>err";
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    const std::string url = server.process.url();
    // One run plays the script, records it and submits the recording, so game.rep is there for the
    // submissions that follow.
    EXPECT_EQ(run("--headless game.script --seed 11 --score-file t.sco --record game.rep --submit " + url), 0)
        << readWhole(dir / "err");
    // The headless run's own lines, then the submission's.
    const std::string entered = readWhole(dir / "out");
    // Just the end is compared, because the headless run prints lines of its own first. The
    // submission by itself, below, is compared whole.
    EXPECT_TRUE(entered.ends_with("\nEntered: game 1, 10 points, place 1 of 1 (all time)\n")) << entered;
    EXPECT_EQ(run("--submit " + url + " game.rep"), 0) << readWhole(dir / "err");
    EXPECT_EQ(readWhole(dir / "out"), "Already on the table: game 1, 10 points, place 1 of 1 (all time)\n");
    // With --json the server's answer is printed as it came rather than as a sentence.
    EXPECT_EQ(run("--json --submit " + url + " game.rep"), 0) << readWhole(dir / "err");
    EXPECT_NE(readWhole(dir / "out").find("\"new\":false"), std::string::npos) << readWhole(dir / "out");
    EXPECT_EQ(run("--submit " + url + " junk.rep"), 1);
    EXPECT_NE(readWhole(dir / "err").find("HTTP 400"), std::string::npos) << readWhole(dir / "err");
    EXPECT_EQ(run("--submit " + url + " missing.rep"), 1);
    EXPECT_EQ(readWhole(dir / "err"), "tallybot: cannot read the replay 'missing.rep': No such file or directory\n");
    // Opening a FIFO to read normally blocks until somebody writes to it, and nobody does here.
    // The game must turn it down without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(run("--submit " + url + " fifo"), 1) << "a FIFO is not read, so nothing waits on it";
    EXPECT_NE(readWhole(dir / "err").find("cannot read the replay 'fifo': "), std::string::npos);
    EXPECT_EQ(run("--submit http://127.0.0.1:1/ game.rep"), 1);
    EXPECT_NE(readWhole(dir / "err").find("cannot connect"), std::string::npos);
    // The repeats and the failed runs have added nothing to the one entry.
    EXPECT_EQ(countOf(get(server.port(), "/api/scores").body, "\"place\""), 1);
}

} // namespace
