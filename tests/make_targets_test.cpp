// The quick start's make targets as a newcomer meets them: `make play`
// ends without an error line of make's when the game is quit or cannot
// start, what each target installs depends on the target and on sudo's
// policy alone, the build says one line per step, and `make picture`
// replaces the picture only with a whole one.  make runs the project's own Makefile with
// the build step taken as done and this build's program in place of the
// release one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/PtyRun.h"

namespace {

using namespace tallybot::testing;
namespace fs = std::filesystem;

// make in the source directory with the outer make's flags out of the way
// (a jobserver of the test's own make is no jobserver here) and the build
// step taken as done.
std::vector<std::string> makeCommand(const std::string& dir, std::vector<std::string> arguments)
{
    std::vector<std::string> argv{"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL",
                                  "make", "-s", "-C", dir, "-o", "build"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> makePlay(const std::string& program, const std::string& args)
{
    return makeCommand(TALLYBOT_SOURCE_DIR, {"play", "TALLYBOT=" + program, "ARGS=" + args});
}

TEST(MakePlay, QuittingWithCtrlCEndsWithoutAnErrorLine)
{
    PtyRun run(25, 80);
    run.startCommand(makePlay(TALLYBOT_BINARY, "--no-sound"));
    ASSERT_TRUE(run.readUntil("RAINBOW BYTES Presents...")) << run.output;
    run.send("\x03"); // the terminal sends SIGINT to make, its shell and the game
    const int status = run.waitExit();
    EXPECT_EQ(run.output.find("make:"), std::string::npos) << run.output;
    // make ends by the signal it got itself, having found nothing wrong.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT))
        << status;
    expectSameSettings(run.settings(), run.before);
}

TEST(MakePlay, TheGamesOwnMessageStandsAloneAndACrashStillFails)
{
    struct Case {
        const char* what;
        int rows, columns;
        std::string program, args;
        const char* message; // the one line the run shows
        int status;          // make's
    };
    const Case cases[] = {
        {"a terminal too small", 20, 70, TALLYBOT_BINARY, "--no-sound",
         "tallybot: the terminal is 70x20; the game needs at least 80x24", 0},
        {"a bad ARGS", 25, 80, TALLYBOT_BINARY, "--bogus", "tallybot: unknown option '--bogus'", 0},
        {"a crash", 25, 80, "sh -c 'kill -SEGV $$$$'", "", "make: *** [Makefile", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun run(c.rows, c.columns);
        run.startCommand(makePlay(c.program, c.args));
        const int status = run.waitExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        if (c.status == 0) {
            EXPECT_EQ(run.output.find("make:"), std::string::npos) << run.output;
        }
    }
}

// The commands that install what a target needs, as make would run them.
std::vector<std::string> depsLines(const std::string& target)
{
    const std::string cmd = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -n -s -C '" TALLYBOT_SOURCE_DIR "' " + target;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    if (!pipe)
        return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        if (line.rfind("bash tools/deps.sh ", 0) == 0)
            lines.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
    }
    ::pclose(pipe);
    return lines;
}

void writeScript(const fs::path& file, const std::string& text)
{
    std::ofstream(file) << "#!/bin/sh\n" << text;
    fs::permissions(file, fs::perms::owner_all);
}

// A machine where no package is installed but the build's tools, with
// stand-ins for apt-get (which notes what it was asked to do and does it),
// dpkg-query, id and sudo.  The stand-in sudo's policy is FAKE_SUDO:
// "none" (it never asks), "asks" (it asks a password, noted as "asked"),
// or "cached" (it asks, but a password was typed a moment ago, so that
// only -k makes it ask).
fs::path standInMachine(const fs::path& dir)
{
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"bash", "sh", "env", "true", "grep", "mktemp", "rm", "tail", "cat", "cmake", "g++", "make"}) {
        for (const char* from : {"/usr/local/bin", "/usr/bin", "/bin"})
            if (fs::exists(fs::path(from) / tool)) {
                fs::create_symlink(fs::path(from) / tool, bin / tool);
                break;
            }
    }
    writeScript(bin / "apt-get", "echo \"apt-get $*\" >>\"$FAKE_LOG\"\n");
    writeScript(bin / "dpkg-query", "exit 1\n");
    writeScript(bin / "id", "echo \"$FAKE_UID\"\n");
    writeScript(bin / "sudo", "cached=yes ask=yes\n"
                              "while [ $# -gt 0 ]; do\n"
                              "  case \"$1\" in -n) ask=no ;; -k) cached=no ;; -*) ;; *) break ;; esac; shift\n"
                              "done\n"
                              "if [ \"$FAKE_SUDO\" = asks ] || { [ \"$FAKE_SUDO\" = cached ] && [ $cached = no ]; }; then\n"
                              "  [ $ask = yes ] || { echo 'sudo: a password is required' >&2; exit 1; }\n"
                              "  echo asked >>\"$FAKE_LOG\"\n"
                              "fi\n"
                              "exec \"$@\"\n");
    return bin;
}

TEST(MakeTargets, WhatIsInstalledDependsOnTheTargetAndOnSudosPolicyAlone)
{
    const std::string gtest = "libgtest-dev libgmock-dev";
    const std::string server = "libmicrohttpd-dev libsqlite3-dev libpq-dev libssl-dev postgresql pkg-config haproxy";
    const std::string window = "xvfb xdotool openbox desktop-file-utils libx11-dev";
    struct Case {
        const char* target;
        const char* sudo; // "root" for a run as root
        std::string installed; // the packages apt-get installs, or empty for no apt-get at all
        bool asked;            // whether sudo asked a password
        std::string without;   // the packages a line says the target goes on without
    };
    const Case cases[] = {
        {"play", "none", "libsdl2-dev", false, ""},
        {"play", "root", "libsdl2-dev", false, ""},
        {"play", "cached", "", false, "libsdl2-dev"},
        {"play", "asks", "", false, "libsdl2-dev"},
        {"test", "none", gtest + " libsdl2-dev " + server + " " + window, false, ""},
        {"test", "root", gtest + " libsdl2-dev " + server + " " + window, false, ""},
        {"test", "cached", gtest, false, "libsdl2-dev " + server + " " + window},
        {"test", "asks", gtest, true, "libsdl2-dev " + server + " " + window},
        {"web", "cached", "emscripten", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("make ") + c.target + ", sudo " + c.sudo);
        const std::vector<std::string> lines = depsLines(c.target);
        ASSERT_FALSE(lines.empty());
        std::string command = "cd '" TALLYBOT_SOURCE_DIR "'";
        for (const std::string& line : lines)
            command += " && " + line;
        PtyRun run(25, 80); // a terminal, where a sudo that asks may ask
        const fs::path bin = standInMachine(run.file("machine"));
        const std::string log = run.file("apt.log");
        std::ofstream(log).flush();
        run.startCommand({"/bin/sh", "-c", command}, "xterm",
                         {{"PATH", bin.string()},
                          {"FAKE_LOG", log},
                          {"FAKE_SUDO", c.sudo},
                          // A player's machine, not a CI runner's (where nothing may ask).
                          {"CI", ""},
                          {"FAKE_UID", std::string(c.sudo) == "root" ? "0" : "1000"}});
        const int status = run.waitExit(60);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.output;

        std::string installed, line;
        bool asked = false;
        std::istringstream noted(readWhole(log));
        while (std::getline(noted, line)) {
            asked = asked || line == "asked";
            const std::size_t install = line.find(" install ");
            if (install != std::string::npos) {
                EXPECT_EQ(installed, "") << "one apt-get install";
                installed = line.substr(install + 9);
            }
        }
        const std::string prefix = "--no-install-recommends ";
        EXPECT_EQ(installed, c.installed.empty() ? "" : prefix + c.installed) << run.output;
        EXPECT_EQ(asked, c.asked);
        if (!c.without.empty()) {
            EXPECT_NE(run.output.find("; to add it: sudo apt-get install " + prefix + c.without + "\r\n"),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("going on without", run.output.find("going on without") + 1), std::string::npos)
                << "said on one line: " << run.output;
        }
    }
}

// A small CMake project with a preset of the name the build script takes.
void writeProject(const fs::path& dir, const std::string& source)
{
    fs::create_directories(dir);
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                             "project(tiny LANGUAGES CXX)\n"
                                             "add_executable(tiny main.cpp)\n";
    std::ofstream(dir / "CMakePresets.json")
        << R"({"version": 6, "configurePresets": [{"name": "release", "binaryDir": "${sourceDir}/build"}],)"
           R"( "buildPresets": [{"name": "release", "configurePreset": "release"}]})";
    std::ofstream(dir / "main.cpp") << source;
}

struct Shell {
    int status;
    std::string out;
};

Shell runIn(const fs::path& dir, const std::string& command)
{
    const std::string cmd = "cd '" + dir.string() + "' && " + command + " >out.txt 2>&1";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole((dir / "out.txt").string())};
}

TEST(MakeBuild, SaysOneLinePerStepAndTheWholeLogWhereAStepFails)
{
    struct Case {
        const char* what;
        std::string arguments; // of the build script
        const char* name;      // of the build, in its lines
    };
    const Case cases[] = {
        {"a preset", "release 2", "release"},
        // As make web runs it, CMake through a command of its own.
        {"a directory, configured through a command", "--dir build/web web 2", "web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch("build-script");
        const fs::path project = fs::path(scratch.path()) / "tiny";
        const std::string script = "CONFIGURE_WITH=env bash '" TALLYBOT_SOURCE_DIR "/tools/build.sh' " + c.arguments;
        const std::string name = c.name;

        writeProject(project, "int main() { return 0; }\n");
        Shell good = runIn(project, script);
        EXPECT_EQ(good.status, 0) << good.out;
        EXPECT_EQ(good.out, "Configuring the " + name + " build: done\n"
                            "Building the " + name + " build: done (1 file compiled)\n");

        std::ofstream(project / "main.cpp") << "int main() { return undeclared_name; }\n";
        Shell bad = runIn(project, script);
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.out.find("Building the " + name + " build: failed; the whole log:"), std::string::npos)
            << bad.out;
        EXPECT_NE(bad.out.find("undeclared_name"), std::string::npos) << "the compiler's message: " << bad.out;
    }
}

// make picture in a copy of what it reads, with the dumps and the picture
// program of this build.
TEST(MakePicture, TheOldPictureStaysUntilANewOneIsWhole)
{
    ScratchDir scratch("picture");
    const fs::path dir = scratch.path();
    const fs::path source = TALLYBOT_SOURCE_DIR;
    fs::create_directories(dir / "tools");
    fs::create_directories(dir / "docs");
    fs::copy_file(source / "Makefile", dir / "Makefile");
    fs::copy_file(source / "tools/picture.script", dir / "tools/picture.script");
    std::ofstream(dir / "docs/screenshot.png") << "the old picture";
    const std::string make = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -o build picture "
                             "TALLYBOT='" TALLYBOT_BINARY "'";

    const Shell failed = runIn(dir, make + " PICTURE=false");
    EXPECT_NE(failed.status, 0);
    EXPECT_EQ(readWhole((dir / "docs/screenshot.png").string()), "the old picture");
    const std::vector<fs::path> left(fs::directory_iterator(dir / "docs"), fs::directory_iterator());
    EXPECT_EQ(left.size(), 1u) << "nothing half made is left beside it";

#ifdef TALLYBOT_PICTURE_BINARY
    // The build's own program draws it.
    const Shell made = runIn(dir, make + " PICTURE='" TALLYBOT_PICTURE_BINARY "' DEPS=true");
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(readWhole((dir / "docs/screenshot.png").string()).substr(0, 8), "\x89PNG\r\n\x1a\n");
#endif
}

} // namespace
