// GET /metrics as Prometheus reads it: every family with its HELP and TYPE,
// histograms whose buckets add up, counts that move with the requests, and
// the networks whose clients may read it.  On the real tallybot-server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "server/Metrics.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using namespace std::chrono_literals;

struct Server {
    ScratchDir dir{"server-metrics"};
    ServerProcess process;
    explicit Server(std::vector<std::string> args = {}) : process(withDb(args, dir)) {}
    static std::vector<std::string> withDb(std::vector<std::string> args, const ScratchDir& dir)
    {
        std::filesystem::create_directories(dir / "site");
        std::ofstream(dir / "site/index.html") << "<html><body>page</body></html>\n";
        if (std::find(args.begin(), args.end(), "--rate") == args.end())
            args.insert(args.begin(), {"--rate", "0"});
        args.insert(args.begin(), {"--db", dir / "table.sqlite", "--site", dir / "site"});
        return args;
    }
    int port() const { return process.port(); }
};

// The samples of a text, "name{labels}" to value, each checked as it is
// read: a family's HELP and TYPE come before its samples, a histogram's
// buckets of one label set rise with le, never fall, and end in +Inf
// equal to its _count.  The faults found go into faults.
struct Scrape {
    std::map<std::string, double> samples;
    std::vector<std::string> faults;
    double operator[](const std::string& key) const
    {
        const auto found = samples.find(key);
        return found == samples.end() ? -1 : found->second;
    }
};

Scrape parse(const std::string& text)
{
    Scrape s;
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    struct Buckets {
        double lastLe = -1;
        double lastCount = -1;
        bool infinite = false;
    };
    std::map<std::string, Buckets> buckets; // by family and labels without le
    const std::regex sample("^([a-z_]+)(\\{([^}]*)\\})? (\\S+)$");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.rfind("# HELP ", 0) == 0) {
            helped.insert(line.substr(7, line.find(' ', 7) - 7));
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string rest = line.substr(7);
            types[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
            continue;
        }
        if (!std::regex_match(line, m, sample)) {
            s.faults.push_back("not a sample: " + line);
            continue;
        }
        const std::string name = m[1], labels = m[3];
        char* end = nullptr;
        const double value = std::strtod(m[4].str().c_str(), &end);
        s.samples[m[2].matched ? name + "{" + labels + "}" : name] = value;
        std::string family = name;
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string sx = suffix;
            if (family.size() > sx.size() && family.compare(family.size() - sx.size(), sx.size(), sx) == 0 &&
                types.count(family.substr(0, family.size() - sx.size())) &&
                types[family.substr(0, family.size() - sx.size())] == "histogram")
                family = family.substr(0, family.size() - sx.size());
        }
        if (!types.count(family) || !helped.count(family))
            s.faults.push_back("no HELP and TYPE before " + line);
        if (types[family] != "histogram")
            continue;
        // The labels but le: the series a bucket belongs to.
        std::string series = std::regex_replace(labels, std::regex(",?le=\"[^\"]*\""), "");
        const std::string key = family + "{" + series + "}";
        Buckets& b = buckets[key];
        if (name == family + "_bucket") {
            std::smatch le;
            if (!std::regex_search(labels, le, std::regex("le=\"([^\"]*)\""))) {
                s.faults.push_back("a bucket without le: " + line);
                continue;
            }
            const double bound = le[1] == "+Inf" ? HUGE_VAL : std::strtod(le[1].str().c_str(), nullptr);
            if (b.infinite || !(bound > b.lastLe))
                s.faults.push_back("a bucket out of order: " + line);
            if (value < b.lastCount)
                s.faults.push_back("a bucket below the one before it: " + line);
            b.lastLe = bound;
            b.lastCount = value;
            b.infinite = le[1] == "+Inf";
        } else if (name == family + "_count") {
            if (!b.infinite)
                s.faults.push_back("buckets that do not end in +Inf before " + line);
            else if (value != b.lastCount)
                s.faults.push_back("a count other than its +Inf bucket's: " + line);
        }
    }
    return s;
}

Scrape scrape(int port)
{
    const Reply r = get(port, "/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body);
}

// The scrape once check holds (else as it is after three seconds): the
// counts of a request come in as it ends.
template <class Check>
Scrape scrapeWhen(int port, Check check)
{
    Scrape s;
    for (int tries = 0; tries < 60; ++tries) {
        s = scrape(port);
        if (check(s))
            break;
        std::this_thread::sleep_for(50ms);
    }
    return s;
}

TEST(ServerMetrics, TheParserFindsTheFaultsOfAText)
{
    struct Case {
        std::string text;
        std::string fault; // the start of the first fault; empty: none
    };
    const std::string head = "# HELP h_seconds x\n# TYPE h_seconds histogram\n";
    const Case cases[] = {
        {head + "h_seconds_bucket{le=\"1\"} 1\nh_seconds_bucket{le=\"+Inf\"} 2\nh_seconds_sum 3\nh_seconds_count 2\n", ""},
        {"c_total 1\n", "no HELP and TYPE"},
        {head + "h_seconds_bucket{le=\"1\"} 2\nh_seconds_bucket{le=\"+Inf\"} 1\nh_seconds_count 1\n", "a bucket below"},
        {head + "h_seconds_bucket{le=\"2\"} 1\nh_seconds_bucket{le=\"1\"} 1\n", "a bucket out of order"},
        {head + "h_seconds_bucket{le=\"1\"} 1\nh_seconds_count 1\n", "buckets that do not end in +Inf"},
        {head + "h_seconds_bucket{le=\"+Inf\"} 1\nh_seconds_count 2\n", "a count other than"},
    };
    for (const Case& c : cases) {
        const Scrape s = parse(c.text);
        if (c.fault.empty())
            EXPECT_TRUE(s.faults.empty()) << c.text << s.faults.front();
        else
            EXPECT_TRUE(!s.faults.empty() && s.faults.front().rfind(c.fault, 0) == 0) << c.text;
    }
}

TEST(ServerMetrics, EveryFamilyIsWellFormedAndItsCountsMoveWithTheRequests)
{
    Server server({"--rate", "1", "--header-seconds", "1"});
    const Scrape before = scrape(server.port());
    EXPECT_TRUE(before.faults.empty()) << before.faults.front();
    EXPECT_EQ(before["tallybot_verification_seconds_count"], 0);
    EXPECT_EQ(before["tallybot_database_seconds_count{call=\"enter\"}"], 0);
    EXPECT_EQ(before["tallybot_rate_limited_total"], 0);
    EXPECT_EQ(before["tallybot_refused_clients_total{why=\"slow_headers\"}"], 0);
    EXPECT_GE(before["tallybot_connections_open"], 1); // the scrape's own

    const std::string replay = gameOfSeed(11);
    EXPECT_EQ(post(server.port(), replay).status, 201);
    EXPECT_EQ(post(server.port(), replay).status, 429);
    // Headers that never end, cut after a second.
    Connection slow(server.port());
    slow.send("GET /api/scores HTTP/1.1\r\nHost: x\r\n");
    // Held open: counted among the connections open.
    const Scrape during = scrapeWhen(server.port(), [](const Scrape& s) {
        return s["tallybot_connections_open"] >= 2;
    });
    EXPECT_GE(during["tallybot_connections_open"], 2);
    EXPECT_EQ(slow.readAll(5000), "");

    const Scrape after = scrapeWhen(server.port(), [](const Scrape& s) {
        return s["tallybot_refused_clients_total{why=\"slow_headers\"}"] >= 1 &&
               s["tallybot_http_requests_total{path=\"/api/replays\",status=\"429\"}"] >= 1;
    });
    EXPECT_TRUE(after.faults.empty()) << after.faults.front();
    EXPECT_EQ(after["tallybot_verification_seconds_count"], 1);
    EXPECT_GT(after["tallybot_verification_seconds_sum"], 0);
    EXPECT_EQ(after["tallybot_verification_seconds_bucket{le=\"+Inf\"}"], 1);
    EXPECT_EQ(after["tallybot_database_seconds_count{call=\"enter\"}"], 1);
    // Each submission asks first whether the replay is in the table.
    EXPECT_GE(after["tallybot_database_seconds_count{call=\"entries_of\"}"], 1);
    EXPECT_EQ(after["tallybot_rate_limited_total"], 1);
    EXPECT_EQ(after["tallybot_refused_clients_total{why=\"slow_headers\"}"], 1);
    EXPECT_EQ(after["tallybot_refused_clients_total{why=\"metrics\"}"], 0);
    EXPECT_EQ(after["tallybot_refused_clients_total{why=\"connections\"}"], 0);
    EXPECT_EQ(after["tallybot_http_requests_total{path=\"/api/replays\",status=\"201\"}"], 1);
    EXPECT_EQ(after["tallybot_entries"], 1);
    EXPECT_EQ(after["tallybot_queue_waiting"], 0);
    EXPECT_GE(after["tallybot_http_requests_total{path=\"/metrics\",status=\"200\"}"], 1);
}

// The server reads the table's changes from the database once for the answer
// to a replay it knows (its entries' places and the table's length from
// that one reading, whether it is known from the table in memory before),
// and once for a new one (the entry read back); the scrape reads them once
// more itself.
TEST(ServerMetrics, AKnownReplayIsAnsweredWithOneReadingOfTheTablesChanges)
{
    Server server;
    const std::string replay = gameOfSeed(12);
    const std::string other = gameOfSeed(13);
    const double start = scrape(server.port())["tallybot_table_readings_total"];
    ASSERT_GE(start, 1); // the whole table read at the start
    const Reply first = post(server.port(), replay);
    ASSERT_EQ(first.status, 201) << first.body;
    const double afterNew = scrape(server.port())["tallybot_table_readings_total"];
    EXPECT_EQ(afterNew - start, 1 + 1);

    for (int i = 0; i < 5; ++i) {
        const Reply again = post(server.port(), replay);
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(countOf(again.body, "\"place\":1,"), 1) << again.body;
        EXPECT_NE(again.body.find("\"total\":1}"), std::string::npos) << again.body;
    }
    const double afterKnown = scrape(server.port())["tallybot_table_readings_total"];
    EXPECT_EQ(afterKnown - afterNew, 5 + 1);

    // The answer still has every change made before it: another game's
    // entry counts in the known replay's answer at once.
    ASSERT_EQ(post(server.port(), other).status, 201);
    const Reply again = post(server.port(), replay);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_NE(again.body.find("\"total\":2}"), std::string::npos) << again.body;
    const Scrape last = scrape(server.port());
    EXPECT_TRUE(last.faults.empty()) << last.faults.front();
    EXPECT_EQ(last["tallybot_table_readings_total"] - afterKnown, 1 + 1 + 1);
    EXPECT_EQ(last["tallybot_database_seconds_count{call=\"standing\"}"], 8);
}

TEST(ServerMetrics, AConnectionPastTheLimitOfItsAddressIsCountedAsRefused)
{
    Server server({"--connections-per-address", "2"});
    {
        Connection first(server.port()), second(server.port());
        ASSERT_TRUE(first.connected() && second.connected());
        std::this_thread::sleep_for(200ms); // taken by the server
        // The third is closed unanswered.
        Connection third(server.port());
        third.send("GET /healthz HTTP/1.0\r\n\r\n");
        EXPECT_EQ(parseReply(third.readAll(2000)).status, 0);
    }
    std::this_thread::sleep_for(200ms); // the two closed, so that the scrape is taken
    const Scrape after = scrapeWhen(server.port(), [](const Scrape& s) {
        return s["tallybot_refused_clients_total{why=\"connections\"}"] >= 1;
    });
    EXPECT_TRUE(after.faults.empty()) << after.faults.front();
    EXPECT_EQ(after["tallybot_refused_clients_total{why=\"connections\"}"], 1);
}

TEST(ServerMetrics, AClientOutsideTheNetworksNamedIsRefused)
{
    struct Case {
        std::vector<std::string> from;
        int status;
    };
    const Case cases[] = {
        {{}, 200},
        {{"--metrics-from", "10.0.0.0/8"}, 403},
        {{"--metrics-from", "10.0.0.0/8", "--metrics-from", "127.0.0.1/32"}, 200},
        {{"--metrics-from", "::1"}, 403},
        {{"--metrics-from", "127.0.0.2/31"}, 403},
        {{"--metrics-from", "0.0.0.0/0"}, 200},
    };
    for (const Case& c : cases) {
        Server server(c.from);
        const Reply r = get(server.port(), "/metrics");
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.from);
        if (c.status != 200) {
            EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", "application/json");
            EXPECT_NE(r.body.find("\"error\":\"forbidden\""), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("tallybot_"), std::string::npos) << r.body;
        }
    }
}

} // namespace
