// Quitting hands over to the menu program BACKMENU when the PATH has one:
// what is left when it cannot start is the game's own end, with a word only
// when there is a BACKMENU that may not be run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Entries.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {
namespace {

// Directory permissions do not hold for root: the hand-over is then tried
// as a user of no account's own.
constexpr uid_t OtherUser = 12345;

struct HandOverOutcome {
    int status = -1; // the status the game ends with, or the menu program's
    std::string err;
};

// The game's end after a normal quit, handing over to BACKMENU with PATH,
// in a child that ends with what endOrHandOver gives back.
HandOverOutcome quitWithPath(const std::string& path, const std::string& errFile)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (err < 0 || ::dup2(err, 2) < 0)
            ::_exit(125);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(OtherUser) != 0 || ::setuid(OtherUser) != 0))
            ::_exit(124);
        ::setenv("PATH", path.c_str(), 1);
        ::_exit(endOrHandOver(ProgramExit{0, "BACKMENU"}, Options{}));
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), readWhole(errFile)};
}

void writeProgram(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

TEST(HandOver, WhatAQuitEndsWithWhenTheMenuProgramCannotStart)
{
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755); // for the other user
    const std::string closed = dir / "closed", empty = dir / "empty", notRunnable = dir / "not-runnable",
                      runnable = dir / "runnable";
    for (const std::string& d : {closed, empty, notRunnable, runnable})
        ::mkdir(d.c_str(), 0755);
    writeProgram(closed + "/BACKMENU", "#!/bin/sh\nexit 9\n", 0755); // out of reach
    ::chmod(closed.c_str(), 0);
    writeProgram(notRunnable + "/BACKMENU", "#!/bin/sh\nexit 8\n", 0644);
    writeProgram(runnable + "/BACKMENU", "#!/bin/sh\nexit 7\n", 0755);
    const std::string errFile = dir / "err";
    ::close(::open(errFile.c_str(), O_WRONLY | O_CREAT, 0666));
    ::chmod(errFile.c_str(), 0666);

    struct Case {
        std::string what, path;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"no BACKMENU on the PATH", empty, 0, ""},
        {"a directory that cannot be searched is no BACKMENU", closed + ":" + empty, 0, ""},
        {"a BACKMENU that may not be run is said; the quit stays a normal end", closed + ":" + notRunnable, 0,
         "tallybot: cannot start BACKMENU: Permission denied\n"},
        {"past a directory that cannot be searched, the BACKMENU found starts", closed + ":" + runnable, 7, ""},
    };
    for (const Case& c : cases) {
        const HandOverOutcome out = quitWithPath(c.path, errFile);
        EXPECT_EQ(out.status, c.status) << c.what;
        EXPECT_EQ(out.err, c.err) << c.what;
    }
    ::chmod(closed.c_str(), 0755); // for the scratch directory to go
}

} // namespace
} // namespace tallybot::testing
