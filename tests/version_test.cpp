// The one version, set in CMake's project(), is the one every place that
// says a version holds: the manual pages, the page's package files, the
// program's --version and the program line of the replays it records.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

const fs::path Source = fs::path(TALLYBOT_SOURCE_DIR);

struct Place {
    const char* file;     // relative to the source tree
    std::string expected; // a line (or the start of one) that must be in it
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.file; }

class VersionPlace : public ::testing::TestWithParam<Place> {};

TEST_P(VersionPlace, HoldsTheProjectsVersion)
{
    const std::string text = readWhole((Source / GetParam().file).string());
    ASSERT_FALSE(text.empty()) << GetParam().file;
    EXPECT_NE(text.find(GetParam().expected), std::string::npos)
        << GetParam().file << " does not hold: " << GetParam().expected;
}

const std::string V = TALLYBOT_VERSION;

INSTANTIATE_TEST_SUITE_P(
    Files, VersionPlace,
    ::testing::Values(Place{"man/tallybot.6", ".TH TALLYBOT 6 \"December 2026\" \"tallybot " + V + "\" \"Games\"\n"},
                      Place{"man/tallybot.6", "\nprogram tallybot " + V + "\n"},
                      Place{"man/tallybot-server.8",
                            ".TH TALLYBOT-SERVER 8 \"December 2026\" \"tallybot " + V + "\" \"System Administration\"\n"},
                      Place{"web/package.json", "\n  \"name\": \"tallybot-web\",\n  \"version\": \"" + V + "\",\n"},
                      Place{"web/package-lock.json", "\n  \"name\": \"tallybot-web\",\n  \"version\": \"" + V + "\",\n"},
                      Place{"web/package-lock.json",
                            "\n    \"\": {\n      \"name\": \"tallybot-web\",\n      \"version\": \"" + V + "\",\n"},
                      Place{"NEWS.md", "\n## " + V + "\n"}),
    [](const ::testing::TestParamInfo<Place>& place) { return "place_" + std::to_string(place.index); });

std::string output(const std::string& command)
{
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(Version, TheProgramAndTheReplaysItRecordsSayIt)
{
    EXPECT_EQ(output("'" TALLYBOT_BINARY "' --version").rfind("tallybot " + V + "\n", 0), 0u);

    ScratchDir dir;
    const std::string rep = (fs::path(dir.path()) / "game.rep").string();
    output("printf 'wait 1\\n' | '" TALLYBOT_BINARY "' --headless - --score-file '" + dir.path() +
           "/TALLYBOT.SCO' --record '" + rep + "'");
    const std::string replay = readWhole(rep);
    EXPECT_EQ(replay.rfind("tallybot-replay 2\nprogram tallybot " + V + "\n", 0), 0u) << replay;
    // A replay of this version is verified without a note of another.
    EXPECT_EQ(output("'" TALLYBOT_BINARY "' --verify '" + rep + "' 2>&1 >/dev/null"), "");
}

} // namespace
