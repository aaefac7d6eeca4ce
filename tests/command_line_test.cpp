// --help and --version as a user meets them: what they say, and a write
// that fails is an error, as with any other tool.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/HeadlessRun.h"

namespace tallybot::testing {
namespace {

// What one run left behind. A status of -1 means that the program did not end by exiting, and it
// is also the value before a run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome runProgram(const std::string& program, const std::string& args, const std::string& stdoutTo = "")
{
    ScratchDir dir;
    const std::string out = stdoutTo.empty() ? dir.path() + "/out" : stdoutTo;
    const std::string cmd = "'" + program + "' " + args + " >" + out + " 2>" + dir.path() + "/err";
    const int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (stdoutTo.empty())
        r.out = readWhole(out);
    r.err = readWhole(dir.path() + "/err");
    return r;
}

Outcome runTallybot(const std::string& args, const std::string& stdoutTo = "")
{
    return runProgram(TALLYBOT_BINARY, args, stdoutTo);
}

// The programs whose --help and --version are a user's: the game and, where
// it is built, the score server.
struct Program {
    std::string path, name;
};
std::vector<Program> programs()
{
    std::vector<Program> all{{TALLYBOT_BINARY, "tallybot"}};
#ifdef TALLYBOT_SERVER_BINARY
    all.push_back({TALLYBOT_SERVER_BINARY, "tallybot-server"});
#endif
    return all;
}

TEST(CommandLine, HelpNamesTheKeysToQuitAndSuspendAndWhereTheTableIsKept)
{
    const Outcome help = runTallybot("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Ctrl-C quits"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Ctrl-Z suspends"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("TALLYBOT_SCORE_FILE"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("~/.local/share/tallybot/TALLYBOT.SCO"), std::string::npos) << help.out;
}

TEST(CommandLine, VersionGivesTheLicence)
{
    const Outcome version = runTallybot("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tallybot " TALLYBOT_VERSION "\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("License MIT"), std::string::npos) << version.out;
}

TEST(CommandLine, HelpAndVersionOnAFullDiskExitOneWithAMessage)
{
    for (const Program& program : programs())
        for (const char* option : {"--help", "--version"}) {
            const Outcome full = runProgram(program.path, option, "/dev/full");
            EXPECT_EQ(full.status, 1) << program.name << " " << option;
            EXPECT_EQ(full.err, program.name + ": write error: No space left on device\n")
                << program.name << " " << option;
        }
}

TEST(CommandLine, HelpFitsAnEightyColumnTerminal)
{
    for (const Program& program : programs()) {
        const Outcome help = runProgram(program.path, "--help");
        EXPECT_EQ(help.status, 0) << program.name;
        std::size_t start = 0;
        for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << program.name << ": " << help.out.substr(start, end - start);
        EXPECT_EQ(start, help.out.size()) << program.name << ": the last line is ended";
    }
}

// The program run in a child whose descriptors are set up by prepare, with
// SIGPIPE as a shell leaves it (ending the program): the status, or 128 and
// the signal that ended it.
template <typename Prepare>
int runChild(const std::vector<std::string>& args, Prepare prepare)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        prepare();
        execProgram(args);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(CommandLine, HelpAndVersionIntoAClosedPipeExitOneWithAMessage)
{
    ScratchDir dir;
    for (const char* option : {"--help", "--version"}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]); // nobody reads
        const std::string errFile = dir / "err";
        const int status = runChild({TALLYBOT_BINARY, option}, [&] {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(ends[1], 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(125);
        });
        ::close(ends[1]);
        EXPECT_EQ(status, 1) << option;
        EXPECT_NE(readWhole(errFile).find("tallybot: write error: Broken pipe"), std::string::npos)
            << option << ": " << readWhole(errFile);
    }
}

// Started with standard descriptors closed, the files the program opens
// would take their numbers, and what it writes to standard output or error
// would land in them: a recorded replay must hold the run and nothing else.
TEST(CommandLine, ClosedStandardDescriptorsDoNotTakeTheRecordedReplay)
{
    const std::vector<std::vector<int>> closedSets = {{1}, {2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        ScratchDir dir;
        std::ofstream(dir / "script.txt") << "wait 2\nscreen\nkey enter\nwait 3\nscreen\n";
        const std::string replay = dir / "run.rep";
        std::string names;
        for (int fd : closed)
            names += std::to_string(fd) + " ";
        const std::string sink = dir / "sink";
        const int status = runChild(
            {TALLYBOT_BINARY, "--headless", dir / "script.txt", "--record", replay, "--seed", "3"}, [&] {
                // Whatever stays open goes to a file, so that nothing reaches
                // the test's own output.
                const int out = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out < 0 || ::chdir(dir.path().c_str()) != 0)
                    ::_exit(125);
                for (int fd = 0; fd <= 2; ++fd)
                    ::dup2(out, fd);
                ::close(out);
                for (int fd : closed)
                    ::close(fd);
            });
        EXPECT_EQ(status, 0) << "closed: " << names;
        const std::string recorded = readWhole(replay);
        EXPECT_EQ(recorded.rfind("tallybot-replay ", 0), 0u) << "closed: " << names << recorded.substr(0, 200);
        EXPECT_EQ(recorded.find("@screen"), std::string::npos) << "closed: " << names;
        const Outcome verified = runTallybot("--verify '" + replay + "'");
        EXPECT_EQ(verified.status, 0) << "closed: " << names << verified.err;
        EXPECT_EQ(verified.err, "") << "closed: " << names;
    }
}

} // namespace
} // namespace tallybot::testing
