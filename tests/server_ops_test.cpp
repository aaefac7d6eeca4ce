// The server as an operator runs it: its configuration file, the table's
// moderation and backup, the service unit's start.  Each on the real
// tallybot-server on a loopback port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "server/ServerOptions.h"
#include "support/ServerRun.h"

namespace {

using namespace tallybot::testing;
using tallybot::server::ServerOptionsParse;
using tallybot::server::parseServerOptions;

// The server run to its end with these words after its name (each quoted),
// what it wrote on standard output and error, and its status.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};
Ran runServer(const std::vector<std::string>& args, const std::string& environment = "")
{
    ScratchDir dir("server-run");
    std::string cmd = environment + " '" + builtServer() + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    cmd += " >'" + dir / "out" + "' 2>'" + dir / "err" + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out"), readWhole(dir / "err")};
}

void writeFile(const std::string& path, const std::string& text)
{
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
    };
    for (const Case& c : cases) {
        writeFile(file, c.text);
        const ServerOptionsParse p = parseServerOptions({"--config", file});
        if (c.error.empty()) {
            EXPECT_EQ(p.error, "") << c.text;
            EXPECT_EQ(p.options.workers, c.text.find("workers") != std::string::npos ? 3 : 0) << c.text;
        } else {
            EXPECT_EQ(p.error, file + ":" + c.error) << c.text;
        }
    }
    const ServerOptionsParse missing = parseServerOptions({"--config", dir / "none.conf"});
    EXPECT_EQ(missing.error, "cannot read the configuration file '" + dir / "none.conf" + "': No such file or directory");
}

TEST(ServerConfig, TheCommandLineWinsWhereverItsOptionsStand)
{
    ScratchDir dir("server-config");
    writeFile(dir / "s.conf", "listen = 10.0.0.1:81\nworkers = 7\nrate = 5\ndb = from-file.sqlite\n");
    const std::vector<std::string> orders[] = {
        {"--config", dir / "s.conf", "--workers", "2", "--db=cli.sqlite"},
        {"--workers", "2", "--db=cli.sqlite", "--config", dir / "s.conf"},
    };
    for (const auto& args : orders) {
        const ServerOptionsParse p = parseServerOptions(args);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.workers, 2);
        EXPECT_EQ(p.options.database, "cli.sqlite");
        EXPECT_EQ(p.options.ratePerMinute, 5);
        EXPECT_EQ(p.options.host, "10.0.0.1");
        EXPECT_EQ(p.options.port, 81);
    }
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
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "table.sqlite"));
    }

    // The file is read whole before the table is opened, and so before the
    // server listens: no table is made.
    writeFile(dir / "bad.conf", "listen = 127.0.0.1:0\nworkers = many\n");
    const Ran ran = runServer({"--config", dir / "bad.conf", "--db", dir / "other.sqlite"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("tallybot-server: " + dir / "bad.conf" + ":2: workers needs a whole number"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "other.sqlite"));

    // Under the service manager the file of its configuration folder is read.
    std::filesystem::create_directories(dir / "etc");
    writeFile(dir / "etc/tallybot-server.conf", "workers = none\n");
    const Ran managed = runServer({"--db", dir / "other.sqlite"}, "CONFIGURATION_DIRECTORY='" + dir / "etc" + "'");
    EXPECT_EQ(managed.status, 2);
    EXPECT_NE(managed.err.find(dir / "etc/tallybot-server.conf:1: workers needs"), std::string::npos) << managed.err;
}

TEST(ServerConfig, TheInstalledExampleIsReadAsItIsAndEachOfItsSettingsTooWhenUncommented)
{
    const std::string example = std::string(TALLYBOT_SOURCE_DIR) + "/src/server/tallybot-server.conf";
    EXPECT_EQ(parseServerOptions({"--config", example}).error, "");
    ScratchDir dir("server-config");
    std::string uncommented = "\n";
    std::istringstream lines(readWhole(example));
    int settings = 0;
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
        if (option.argument == tallybot::OptionArgument::None || name == "config")
            continue;
        ++settable;
        EXPECT_NE(uncommented.find("\n" + name + " = "), std::string::npos) << name;
        shown += countOf(uncommented, name + " = ");
    }
    EXPECT_EQ(shown, settings);
    EXPECT_EQ(settable, settings);
}

} // namespace
