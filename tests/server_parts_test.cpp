// The score server's pure parts: its command line, its JSON text, the rate
// limit, the work queue's bound, the page read into memory and the table's
// folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fcntl.h>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

#include "server/Database.h"
#include "server/GameIdentity.h"
#include "server/Json.h"
#include "server/RateLimit.h"
#include "server/ServerOptions.h"
#include "server/Site.h"
#include "server/WorkQueue.h"
#include "support/HeadlessRun.h"

namespace {

using namespace tallybot::server;
using tallybot::testing::ScratchDir;

TEST(ServerOptions, TheCommandLineIsReadOrRefusedWithTheReason)
{
    struct Case {
        std::vector<std::string> args;
        std::string error; // a part of it; empty when good
        std::vector<std::pair<std::string, int>> listen = {};
    };
    const Case cases[] = {
        {{}, ""},
        {{"--listen", "0.0.0.0:80"}, "", {{"0.0.0.0", 80}}},
        {{"--listen=[::1]:0"}, "", {{"::1", 0}}},
        {{"--listen", "[::]:80", "--listen=127.0.0.1:81"}, "", {{"::", 80}, {"127.0.0.1", 81}}},
        {{"--listen", "localhost"}, "ADDRESS:PORT"},
        {{"--listen", "::1:80"}, "ADDRESS:PORT"},
        {{"--listen", "1.2.3.4:65536"}, "ADDRESS:PORT"},
        {{"--listen", ":80"}, "ADDRESS:PORT"},
        {{"--workers", "0"}, "from 1 to 1024"},
        {{"--workers", "4x"}, "from 1 to 1024"},
        {{"--rate", "-1"}, "submissions a minute"},
        {{"--verify-seconds", "0"}, "above 0"},
        {{"--db-max-size", "100"}, "at least 65536"},
        {{"--db", ""}, "a file or"},
        {{"--db"}, "needs a value"},
        {{"--header-seconds", "0"}, "from 1 to 3600"},
        {{"--min-body-rate", "x"}, "bytes a second"},
        {{"--connections-per-address", "0"}, "from 1 to"},
        {{"--polling-threads", "65"}, "from 1 to 64"},
        {{"--changes-kept", "100"}, "ROWS,SECONDS"},
        {{"--changes-kept", "0,60"}, "at least 1 row"},
        {{"--changes-kept", "5,-1"}, "ROWS,SECONDS"},
        {{"--changes-kept", "5,"}, "ROWS,SECONDS"},
        {{"--frobnicate"}, "unknown option"},
        {{"--help=yes"}, "unknown option"},
    };
    for (const Case& c : cases) {
        const ServerOptionsParse p = parseServerOptions(c.args);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        if (c.error.empty()) {
            EXPECT_EQ(p.error, "") << shown;
            EXPECT_EQ(p.options.listen, c.listen) << shown;
        } else {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << shown << ": " << p.error;
        }
    }
    const ServerOptions o = parseServerOptions({"--workers", "4", "--queue", "9", "--rate", "0", "--db", "x.sqlite"}).options;
    EXPECT_EQ(o.workers, 4);
    EXPECT_EQ(o.queue, 9);
    EXPECT_EQ(o.ratePerMinute, 0);
    EXPECT_EQ(o.database, "x.sqlite");
    EXPECT_EQ(o.changesKeptRows, 10000);
    EXPECT_EQ(o.changesKeptSeconds, 600);
    const ServerOptions kept = parseServerOptions({"--changes-kept=25,0"}).options;
    EXPECT_EQ(kept.changesKeptRows, 25);
    EXPECT_EQ(kept.changesKeptSeconds, 0);
}

TEST(ServerOptions, EveryOptionIsInTheHelpAndTakesBothForms)
{
    const std::string help = serverUsageText();
    for (const tallybot::Option<ServerOptions>& option : serverOptionTable().options) {
        const std::string entry = "\n  --" + std::string(option.name) + std::string(option.shown) + "  ";
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
    }
    const std::vector<std::string> forms[] = {
        {"--listen=1.2.3.4:5", "--db=d", "--site=s", "--workers=2", "--rate=3"},
        {"--listen", "1.2.3.4:5", "--db", "d", "--site", "s", "--workers", "2", "--rate", "3"},
        {"--rate=9", "--listen", "1.2.3.4:5", "--db=d", "--site=s", "--workers=2", "--rate=3"},
    };
    for (const auto& args : forms) {
        const ServerOptionsParse p = parseServerOptions(args);
        ASSERT_EQ(p.error, "") << args.size();
        EXPECT_EQ(p.options.listen, (std::vector<std::pair<std::string, int>>{{"1.2.3.4", 5}}));
        EXPECT_EQ(p.options.database, "d");
        EXPECT_EQ(p.options.site, "s");
        EXPECT_EQ(p.options.workers, 2);
        EXPECT_EQ(p.options.ratePerMinute, 3);
    }
}

TEST(ServerJson, TextIsAlwaysValidJsonAndNamesAreTheirGlyphs)
{
    // The string with a zero byte needs its length of 5, or it would end after the "a". A byte
    // that is not part of valid UTF-8 becomes the character of the same number: FF turns into
    // U+00FF, written C3 BF.
    const std::pair<std::string, std::string> strings[] = {
        {"plain", "\"plain\""},
        {"<b>\"&'\\", "\"<b>\\\"&'\\\\\""},
        {std::string("a\0b\n\x7f", 5), "\"a\\u0000b\\u000a\\u007f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},          // UTF-8 stays
        {"\xff\xc3", "\"\xc3\xbf\xc3\x83\""},         // stray bytes become characters
        {"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\""}, // a surrogate is not UTF-8
    };
    for (const auto& [in, out] : strings)
        EXPECT_EQ(jsonString(in), out);
    EXPECT_EQ(nameUtf8("A\x01\x80\xdb"), "A\xe2\x98\xba\xc3\x87\xe2\x96\x88"); // A, smiley, C cedilla, full block
    EXPECT_EQ(jsonNumber(12340), "12340");
    EXPECT_EQ(jsonNumber(-5), "-5");
    EXPECT_EQ(jsonNumber(0.5), "0.5");
    EXPECT_EQ(isoDate(0), "1970-01-01T00:00:00Z");
    // 358.5 days after the start of 2026, so noon on 25 December.
    EXPECT_EQ(isoDate(1798200000), "2026-12-25T12:00:00Z");
}

TEST(ServerRateLimit, AnAddressGetsItsBurstThenOneTokenAtTheRate)
{
    RateLimit limit(60); // one a second
    const RateLimit::Clock::time_point t0{};
    int retry = 0;
    // The time stays at t0, so no token comes back while the 60 are spent.
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(limit.take("a", retry, t0)) << i;
    EXPECT_FALSE(limit.take("a", retry, t0));
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(limit.take("b", retry, t0)) << "another address has its own";
    EXPECT_TRUE(limit.take("a", retry, t0 + std::chrono::milliseconds(1000)));
    // The token regained after 1000 ms has just been spent, and 100 ms more bring only a tenth of
    // one.
    EXPECT_FALSE(limit.take("a", retry, t0 + std::chrono::milliseconds(1100)));
    EXPECT_TRUE(RateLimit(0).take("a", retry, t0));
}

TEST(ServerRateLimit, ATableOfAddressesStaysBoundedAndKnownAddressesKeepTheirBuckets)
{
    RateLimit limit(60, 4); // one a second, four addresses
    const RateLimit::Clock::time_point t0{};
    const auto t1 = t0 + std::chrono::seconds(1);
    int retry = 0;
    // These two spend one token of 60 and are full again after a second; "c" and "d" below are
    // drained to nothing.
    for (const char* a : {"a", "b"})
        EXPECT_TRUE(limit.take(a, retry, t0));
    for (const char* a : {"c", "d"})
        while (limit.take(a, retry, t0)) {
        }
    // At a full table a known address is refused as before.
    EXPECT_FALSE(limit.take("c", retry, t0));
    EXPECT_EQ(limit.addresses(), 4u);
    // A second later "a" and "b" are full again: a new address makes them
    // forgotten, and "c" and "d" are still held back.
    EXPECT_TRUE(limit.take("e", retry, t1));
    EXPECT_EQ(limit.addresses(), 3u);
    EXPECT_TRUE(limit.take("c", retry, t1)) << "its one token of the second";
    EXPECT_FALSE(limit.take("c", retry, t1));
    // This fills the table again with "c", "d", "e" and "f", each short of a full bucket at t1.
    EXPECT_TRUE(limit.take("f", retry, t1));
    // None full: a table that cannot be halved is forgotten whole.
    EXPECT_TRUE(limit.take("g", retry, t1));
    EXPECT_EQ(limit.addresses(), 1u);
}

TEST(ServerRateLimit, AnIpv6ClientIsCountedByItsNetworkAndAMappedIpv4ByItsAddress)
{
    const auto key = [](const char* text) {
        // Zeroed, so the family stays unspecified if the text parses as neither kind of address.
        sockaddr_storage address{};
        if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1)
            address.ss_family = AF_INET;
        else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1)
            address.ss_family = AF_INET6;
        return rateLimitKey(reinterpret_cast<const sockaddr*>(&address));
    };
    EXPECT_EQ(key("192.0.2.7"), "192.0.2.7");
    // This text parses as IPv6, so the key has to recognise the mapped form itself.
    EXPECT_EQ(key("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_NE(key("192.0.2.7"), key("192.0.2.8"));
    EXPECT_EQ(key("2001:db8:1:2::5"), "2001:db8:1:2::/64");
    EXPECT_EQ(key("2001:db8:1:2:ffff:ffff:ffff:1"), key("2001:db8:1:2::5"));
    EXPECT_NE(key("2001:db8:1:3::5"), key("2001:db8:1:2::5"));
    // The first 64 bits of ::1 are all zero, and the final 1 lies in the part that is dropped.
    EXPECT_EQ(key("::1"), "::/64");
    EXPECT_EQ(rateLimitKey(nullptr), "unknown");
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_EQ(rateLimitKey(&local), "unknown");
}

TEST(ServerWorkQueue, AFullQueueRefusesAtOnceAndEveryJobTakenRuns)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ran{0};
    {
        // Declared after the mutex, the condition variable and the counters, so it is destroyed
        // before what its jobs refer to.
        WorkQueue queue(1, 2);
        const auto job = [&] {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
            ++ran;
        };
        EXPECT_TRUE(queue.offer(job)); // runs, and waits
        // The worker may not have taken the first yet: two more fit or one.
        int taken = 1;
        // This ends because no job can finish before the release: one held by the worker and two
        // waiting make 3, or 2 if the worker has not yet picked up the first.
        while (queue.offer(job))
            ++taken;
        EXPECT_GE(taken, 2);
        EXPECT_LE(taken, 3);
        {
            std::lock_guard<std::mutex> lock(m);
            // Set under the mutex, so a worker between its check and its sleep cannot miss the
            // wake-up.
            release = true;
        }
        cv.notify_all();
        // Must follow the release, since the jobs taken cannot end without it, and precede the
        // count, which expects them all to have run.
        queue.finish();
        EXPECT_EQ(ran.load(), taken);
        EXPECT_FALSE(queue.offer(job)) << "a finished queue takes nothing";
    }
}

// A queue of bound N, its one worker held in a job: N more jobs wait and
// the next is refused at once, whatever N is.
TEST(ServerWorkQueue, AQueueTakesJobsUpToItsBoundAndRefusesTheNext)
{
    for (const int bound : {1, 3}) {
        std::mutex m;
        std::condition_variable cv;
        bool started = false;
        bool release = false;
        std::atomic<int> ran{0};
        WorkQueue queue(1, bound);
        ASSERT_TRUE(queue.offer([&] {
            std::unique_lock<std::mutex> lock(m);
            started = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }));
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return started; });
        }
        // The worker is busy: what is offered now only waits.
        for (int waiting = 0; waiting < bound; ++waiting)
            EXPECT_TRUE(queue.offer([&] { ++ran; })) << "bound " << bound << ", " << waiting << " waiting";
        EXPECT_FALSE(queue.offer([&] { ++ran; })) << "bound " << bound << ", full";
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        queue.finish();
        EXPECT_EQ(ran.load(), bound);
    }
}

// The descriptors this process has open.
int openDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(ServerSite, ASiteThatCannotBeReadLeavesNoFolderOpen)
{
    ScratchDir dir("server-site");
    std::filesystem::create_directories(dir / "site/font/deeper");
    std::ofstream(dir / "site/index.html") << "<html><head></head></html>\n";
    // A name that stat(2) takes for a regular file and whose first read
    // fails (EIO): the read throws in the middle of three open folders.
    std::filesystem::create_symlink("/proc/self/mem", dir / "site/font/deeper/glyphs.hex");
    const int before = openDescriptors();
    for (int i = 0; i < 4; ++i) {
        try {
            Site::load(dir / "site");
            ADD_FAILURE() << "a site with a file that cannot be read was loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("glyphs.hex"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(openDescriptors(), before);
    // Without the file the same folders load, and leave nothing open either.
    std::filesystem::remove(dir / "site/font/deeper/glyphs.hex");
    const Site site = Site::load(dir / "site");
    EXPECT_NE(site.find("/"), nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

// HTTP dates in the three forms a client may send, and what is none.
TEST(ServerSite, HttpDatesAreReadInEachFormHttpTakesAndNothingElse)
{
    const std::time_t t = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(httpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(1767225600), "Thu, 01 Jan 2026 00:00:00 GMT");
    struct Case {
        const char* text;
        std::optional<std::time_t> time;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", t},
        {"Sunday, 06-Nov-94 08:49:37 GMT", t},
        {"Sun Nov  6 08:49:37 1994", t},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Sat, 31 Dec 2022 12:00:00 GMT", 1672488000},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},       // no zone
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},   // not GMT
        {"Sun, 06 Nov 1994 08:49:37 GMT; x", std::nullopt}, // more after it
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},    // one digit of day
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},   // the month's case
        {"Sun, 30 Feb 2024 08:49:37 GMT", std::nullopt},
        {"Sun, 29 Feb 2023 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:61:00 GMT", std::nullopt},
        {"Sun Nov 06 08:49:37 1994 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseHttpDate(c.text), c.time) << c.text;
    EXPECT_EQ(parseHttpDate(httpDate(1798761599)), 1798761599);
}

// A site file's change time is its file's, and a date names it unchanged
// from that second on.
TEST(ServerSite, AFileIsUnchangedSinceItsOwnDateAndAnyLaterOne)
{
    ScratchDir dir("server-site-dates");
    std::filesystem::create_directories(dir / "site");
    std::ofstream(dir / "site/page.js") << "// page\n";
    const std::time_t changed = 1798000000;
    const timespec times[2] = {{changed, 0}, {changed, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "site/page.js").c_str(), times, 0), 0);
    const Site site = Site::load(dir / "site");
    const SiteFile* file = site.find("/page.js");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->lastModified, httpDate(changed));
    EXPECT_TRUE(file->unchangedSince(httpDate(changed)));
    EXPECT_TRUE(file->unchangedSince(httpDate(changed + 86400)));
    EXPECT_FALSE(file->unchangedSince(httpDate(changed - 1)));
    EXPECT_FALSE(file->unchangedSince(""));
    EXPECT_FALSE(file->unchangedSince("not a date"));
}

// The table's default place: its folders are made with mode 700, as the
// game makes its own in the data directory; a file where a folder should be
// is named.
TEST(ServerDatabase, TheDefaultTableGetsItsFolderOfThePlayersOwn)
{
    ScratchDir dir("server-folder");
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string saved = was ? was : "";
    struct Restore {
        const char* was;
        const std::string& saved;
        ~Restore() { was ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
    } restore{was, saved};

    ::setenv("XDG_DATA_HOME", (dir / "data/share").c_str(), 1);
    EXPECT_EQ(defaultDatabasePath(), dir / "data/share/tallybot/scores.sqlite");
    ASSERT_NE(openDatabase(""), nullptr);
    for (const char* folder : {"data", "data/share", "data/share/tallybot"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "data/share/tallybot/scores.sqlite"));

    std::ofstream(dir / "plain") << "not a folder\n";
    ::setenv("XDG_DATA_HOME", (dir / "plain").c_str(), 1);
    try {
        openDatabase("");
        ADD_FAILURE() << "a table was opened below a file";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot make the folder " + dir / "plain/tallybot" + ": Not a directory");
    }
    std::ofstream(dir / "data/other") << "not a folder either\n";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::filesystem::remove_all(dir / "data/share");
    std::filesystem::rename(dir / "data/other", dir / "data/tallybot");
    try {
        openDatabase("");
        ADD_FAILURE() << "a table was opened in a file";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), dir / "data/tallybot" + " is not a folder");
    }
}

} // namespace

// The tables kept in memory answer as the database does after every entry:
// one at the top, one tied with the last kept row, one that places nowhere,
// one received later than a period's start, read for starts a little apart.
TEST(ServerDatabase, KeptTablesAnswerAsTheDatabaseAfterEveryEntry)
{
    ScratchDir dir("server-cache");
    const std::string file = dir / "t.sqlite";
    const std::unique_ptr<Database> db = openDatabase(file);
    const auto enter = [&](const std::string& hash, double score, long long received) {
        ASSERT_TRUE(db->enter(hash, "r", {{1, "N", score, 1, "game of " + hash}}, received)) << hash;
    };
    for (int i = 0; i < 120; ++i)
        enter("fill" + std::to_string(i), 1000 + 10 * i, 5000 + i);
    const auto rowsOf = [](const std::vector<TableRow>& rows) {
        std::string out;
        for (const TableRow& r : rows)
            out += std::to_string(r.place) + " " + r.hash + "\n";
        return out;
    };
    const auto same = [&](const char* after) {
        const std::unique_ptr<Database> fresh = openDatabase(file);
        for (const long long since : {0LL, 5000LL, 5010LL, 5030LL, 5100LL, 6000LL})
            for (const int limit : {1, 10, 100})
                EXPECT_EQ(rowsOf(db->best(since, limit)), rowsOf(fresh->best(since, limit)))
                    << after << ", since " << since << ", limit " << limit;
    };
    same("filled");
    struct Case {
        const char* hash;
        double score;
        long long received;
    };
    const Case cases[] = {
        {"top", 99999, 5200},           // first everywhere
        {"tied", 1000 + 10 * 20, 5201}, // ties the 100th of all time, after it
        {"low", 1, 5202},               // below every kept row
        {"later", 1500, 5300},
    };
    for (const Case& c : cases) {
        enter(c.hash, c.score, c.received);
        same(c.hash);
    }
}

// A game's identity is what databases keep to know it again: the kept
// replays' games name the same identities whatever reads them.
TEST(ServerGameIdentity, TheKeptReplaysGamesKeepTheirIdentities)
{
    struct Case {
        const char* replay;
        std::vector<std::string> identities;
    };
    const Case cases[] = {
        {"name-entry.rep", {"147dbe29bca324297da5c032ae62eea6eb2583eca6dd2b6dd4a9498c27536d57"}},
        {"play-again.rep",
         {"96da1b7f965b48dfa78efb17ee02dcd55c1b0d705535a08d64a9699198eda51d",
          "d5992c2048e1eca8549accd82bfdf965d514bcffc95385945efdd44c4254cdc8"}},
        {"score-file-valid.rep", {"34990b0723b27433f9556166d3977455b4c271b541c149b37aa30fc09dadc71b"}},
        {"terminal.rep",
         {"02da7e322dd103ea3e3063a1fb0a93e414b5d4345b5d2da5226ff7d2dfbae650",
          "05599e35761a6908f8c4fe229bb27d5a0cdc848156c77e7778b89eecfbfd959d"}},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(TALLYBOT_SOURCE_DIR "/tests/replays/") + c.replay, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> got;
        for (const tallybot::server::ReplayGame& g : tallybot::server::gamesOfReplay(text))
            got.push_back(g.identity);
        EXPECT_EQ(got, c.identities) << c.replay;
    }
}
