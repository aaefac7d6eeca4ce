// --help and --version as a user meets them: what they say, and a write
// that fails is an error, as with any other tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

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

// Runs the binary through the shell and reads its output back from files in a scratch directory.
// With stdoutTo given, out stays empty, because the output then went to a place of the caller's
// choosing; err is read in both cases.
Outcome runTallybot(const std::string& args, const std::string& stdoutTo = "")
{
    ScratchDir dir;
    const std::string out = stdoutTo.empty() ? dir.path() + "/out" : stdoutTo;
    const std::string cmd = "'" TALLYBOT_BINARY "' " + args + " >" + out + " 2>" + dir.path() + "/err";
    const int raw = std::system(cmd.c_str());
    Outcome r;
    // A real exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (stdoutTo.empty())
        r.out = readWhole(out);
    r.err = readWhole(dir.path() + "/err");
    return r;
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
    // rfind from position 0 can match only at the very start, so this line has to come first.
    EXPECT_EQ(version.out.rfind("tallybot 1.0.0\n", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("License MIT"), std::string::npos) << version.out;
}

TEST(CommandLine, HelpAndVersionOnAFullDiskExitOneWithAMessage)
{
    for (const char* option : {"--help", "--version"}) {
        // Linux refuses each write to /dev/full for lack of space, while stderr still goes to its
        // own file and can carry the message.
        const Outcome full = runTallybot(option, "/dev/full");
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_NE(full.err.find("tallybot: write error"), std::string::npos) << option << ": " << full.err;
    }
}

} // namespace
} // namespace tallybot::testing
