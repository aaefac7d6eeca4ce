// The layers of the program and what each may include, checked over the
// source tree: a wrong include fails here, not in a review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder of a path under src/ ("platform/terminal/Renderer.h" gives
// "platform/terminal"; "main.cpp" gives "").
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool isGame(const std::string& folder)
{
    return folder == "game" || folder == "monsters" || folder == "board" || folder == "scores";
}

// Whether a file of src/ (path relative to src/) may include a project header.
// Empty when it may, else why not.
std::string includeProblem(const std::string& file, const std::string& header)
{
    const std::string from = folderOf(file);
    const std::string to = folderOf(header);
    if (from == to)
        return {};
    if (from.empty()) // main.cpp picks an entry
        return to == "app" ? "" : "main.cpp includes only app/";
    if (from == "app")
        return {};
    if (to == "app")
        return "only main.cpp and app/ include app/";
    if (from == "platform")
        return "the emulated PC includes nothing but itself";
    if (isGame(from))
        return isGame(to) || to == "platform" ? "" : "the game includes only itself and the emulated PC";
    // A host: the emulated PC, and nothing of the game or another host...
    if (to == "platform")
        return {};
    // ...but the page, which plays through the square-wave synthesizer.
    if (from == "platform/web" &&
        (header == "platform/audio/SquareSynth.h" || header == "platform/audio/ClockFollower.h"))
        return {};
    return "a host includes the emulated PC and nothing of the game or another host";
}

// Headers of the operating system, which only the hosts and the platform's
// file service may touch: the game and the rest of the emulated PC are plain C++.
bool isSystemHeader(const std::string& header)
{
    static const std::regex system(
        R"((unistd|fcntl|termios|signal|poll|dlfcn|dirent|pwd|grp|emscripten|SDL|sys/.*)\.h)");
    return std::regex_match(header, system);
}

struct Include {
    std::string file;   // relative to src/
    std::string header; // as written
    bool quoted = true; // "..." rather than <...>
};

std::vector<Include> includesOf(const fs::path& src)
{
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file())
            continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp")
            continue;
        const std::string file = fs::relative(entry.path(), src).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, directive))
                out.push_back({file, m[2].str(), m[1].str() == "\""});
    }
    return out;
}

TEST(Layers, EveryIncludeInTheSourceTreeKeepsToItsLayer)
{
    const fs::path src = fs::path(TALLYBOT_SOURCE_DIR) / "src";
    const std::vector<Include> includes = includesOf(src);
    ASSERT_GT(includes.size(), 100u) << "the source tree was not found at " << src;
    for (const Include& inc : includes) {
        if (inc.quoted) {
            EXPECT_EQ(includeProblem(inc.file, inc.header), "") << inc.file << " includes \"" << inc.header << '"';
        } else if (isSystemHeader(inc.header)) {
            const std::string folder = folderOf(inc.file);
            EXPECT_FALSE(isGame(folder) || (folder == "platform" && inc.file != "platform/FileReplace.cpp"))
                << inc.file << " includes <" << inc.header << ">: only the hosts and the file service touch the system";
            // The replays are read and written in the page as well.
            EXPECT_NE(folder, "platform/replay")
                << inc.file << " includes <" << inc.header << ">: the replay layer is plain C++";
        }
    }
}

TEST(Layers, TheRulesRefuseTheWrongWays)
{
    struct Case {
        const char* file;
        const char* header;
        bool allowed;
    };
    const Case cases[] = {
        {"main.cpp", "app/Entries.h", true},
        {"main.cpp", "platform/headless/HeadlessHost.h", false},
        {"app/TerminalEntry.cpp", "platform/terminal/TerminalHost.h", true},
        {"platform/Console.cpp", "platform/Host.h", true},
        {"platform/Console.cpp", "game/GameState.h", false},
        {"platform/Console.cpp", "platform/terminal/Renderer.h", false},
        {"game/Tick.cpp", "monsters/Movement.h", true},
        {"scores/ScoreFile.cpp", "platform/FileReplace.h", true},
        {"scores/ScoreFile.cpp", "platform/headless/HeadlessHost.h", false},
        {"game/Tick.cpp", "app/Options.h", false},
        {"platform/terminal/Capabilities.h", "app/Options.h", false},
        {"platform/terminal/TerminalHost.cpp", "platform/Seed.h", true},
        {"platform/terminal/TerminalHost.cpp", "platform/audio/LiveAudio.h", false},
        {"platform/headless/HeadlessHost.cpp", "game/GameState.h", false},
        {"platform/audio/WavRecorder.h", "platform/audio/SquareSynth.h", true},
        {"platform/web/WebAudio.h", "platform/audio/SquareSynth.h", true},
        {"platform/web/WebHost.cpp", "platform/terminal/TerminalHost.h", false},
        {"platform/web/WebHost.h", "platform/terminal/Renderer.h", false},
        {"platform/web/WebHost.cpp", "platform/headless/Script.h", false},
        {"platform/replay/ReplayHost.cpp", "platform/Host.h", true},
        {"platform/replay/ReplayHost.cpp", "platform/replay/ReplayFile.h", true},
        {"platform/replay/ReplayHost.cpp", "platform/headless/HeadlessHost.h", false},
        {"platform/replay/RecordingHost.cpp", "scores/ScoreTable.h", false},
        {"platform/headless/HeadlessHost.cpp", "platform/replay/ReplayFile.h", false},
        {"app/ReplaySession.cpp", "platform/replay/ReplayHost.h", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(includeProblem(c.file, c.header).empty(), c.allowed) << c.file << " -> " << c.header;
    EXPECT_TRUE(isSystemHeader("sys/stat.h"));
    EXPECT_TRUE(isSystemHeader("termios.h"));
    EXPECT_FALSE(isSystemHeader("cstdio"));
}

} // namespace
