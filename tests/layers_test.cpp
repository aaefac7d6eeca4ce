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

// The folder of a path under src/ ("hosts/terminal/Renderer.h" gives
// "hosts/terminal"; "main.cpp" gives "").
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The layer a path belongs to: its first folder ("game/board/Board.h" gives
// "game"), and for a host the host's own folder ("hosts/web").
std::string layerOf(const std::string& path)
{
    const std::string folder = folderOf(path);
    const auto slash = folder.find('/');
    const std::string top = folder.substr(0, slash);
    if (top == "hosts")
        return folder.substr(0, folder.find('/', slash + 1));
    return top;
}

bool isHost(const std::string& layer) { return layer.rfind("hosts/", 0) == 0; }

// What each layer may include besides itself, lowest first.  A host is any
// folder under hosts/, and includes no other host.
bool mayInclude(const std::string& from, const std::string& to)
{
    if (from == to)
        return true;
    if (from.empty()) // main.cpp picks an entry
        return to == "app";
    if (from == "app")
        return true;
    if (from == "server") // the score server: on the app's verification, never a host
        return to == "app" || to == "pc" || to == "replay" || to == "platform";
    if (from == "game" || from == "replay")
        return to == "pc";
    if (from == "platform") // what the real hosts share: below the game, replays and app
        return to == "pc";
    if (from == "sound")
        return to == "pc" || to == "platform";
    if (isHost(from))
        return to == "pc" || to == "platform" || to == "sound";
    return false; // pc: the emulated PC includes nothing but itself
}

// Whether a file of src/ (path relative to src/) may include a project header.
// Empty when it may, else why not.
std::string includeProblem(const std::string& file, const std::string& header)
{
    const std::string from = layerOf(file);
    const std::string to = layerOf(header);
    if (mayInclude(from, to))
        return {};
    return (from.empty() ? std::string("main.cpp") : from + "/") + " may not include " + to + "/";
}

// Headers of the operating system, which only the platform, the hosts,
// sound's outputs, app/ and the server may touch: the game, the replays and
// the emulated PC are plain C++.
bool isSystemHeader(const std::string& header)
{
    static const std::regex system(
        R"((unistd|fcntl|termios|signal|poll|dlfcn|dirent|pwd|grp|emscripten|SDL|sys/.*)\.h)");
    return std::regex_match(header, system);
}

bool mayTouchTheSystem(const std::string& file)
{
    const std::string layer = layerOf(file);
    return layer != "pc" && layer != "game" && layer != "replay";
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
            EXPECT_TRUE(mayTouchTheSystem(inc.file))
                << inc.file << " includes <" << inc.header << ">: only the platform, the hosts, sound and app touch the system";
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
        {"main.cpp", "hosts/headless/HeadlessHost.h", false},
        {"app/TerminalEntry.cpp", "hosts/terminal/TerminalHost.h", true},
        {"pc/Console.cpp", "pc/Host.h", true},
        {"pc/Console.cpp", "game/GameState.h", false},
        {"pc/Console.cpp", "hosts/terminal/Renderer.h", false},
        {"game/Tick.cpp", "game/monsters/Movement.h", true},
        {"game/scores/ScoreFile.cpp", "pc/Files.h", true},
        {"game/scores/ScoreFile.cpp", "platform/FileReplace.h", false},
        {"pc/Host.h", "platform/DiskFiles.h", false},
        {"platform/DiskFiles.h", "pc/Files.h", true},
        {"platform/GameClock.cpp", "game/GameState.h", false},
        {"platform/DiskFiles.cpp", "replay/ReplayFile.h", false},
        {"platform/WallClock.cpp", "app/Options.h", false},
        {"platform/SdlLibrary.cpp", "sound/LiveAudio.h", false},
        {"platform/BlinkFold.h", "hosts/terminal/Renderer.h", false},
        {"hosts/terminal/TerminalHost.h", "platform/GameClock.h", true},
        {"sound/WavRecorder.cpp", "platform/OutputFile.h", true},
        {"replay/RecordingHost.cpp", "platform/DiskFiles.h", false},
        {"game/scores/ScoreFile.cpp", "hosts/headless/HeadlessHost.h", false},
        {"game/Tick.cpp", "app/Options.h", false},
        {"hosts/terminal/Capabilities.h", "app/Options.h", false},
        {"hosts/terminal/TerminalHost.cpp", "pc/Seed.h", true},
        {"hosts/terminal/TerminalHost.cpp", "sound/LiveAudio.h", true},
        {"sound/LiveAudio.cpp", "hosts/terminal/TerminalHost.h", false},
        {"sound/SoundLog.cpp", "game/GameState.h", false},
        {"game/board/Drawing.cpp", "game/scores/ScoreTable.h", true},
        {"game/scores/ScoreFile.cpp", "sound/LiveAudio.h", false},
        {"replay/ReplayHost.cpp", "sound/WavRecorder.h", false},
        {"hosts/window/WindowHost.cpp", "hosts/web/PageScreen.h", false},
        {"hosts/headless/HeadlessHost.cpp", "game/GameState.h", false},
        {"sound/WavRecorder.h", "sound/SquareSynth.h", true},
        {"hosts/web/WebAudio.h", "sound/SquareSynth.h", true},
        {"hosts/web/WebHost.cpp", "hosts/terminal/TerminalHost.h", false},
        {"hosts/web/WebHost.h", "hosts/terminal/Renderer.h", false},
        {"hosts/web/WebHost.cpp", "hosts/headless/Script.h", false},
        {"replay/ReplayHost.cpp", "pc/Host.h", true},
        {"replay/ReplayHost.cpp", "replay/ReplayFile.h", true},
        {"replay/ReplayHost.cpp", "hosts/headless/HeadlessHost.h", false},
        {"replay/RecordingHost.cpp", "game/scores/ScoreTable.h", false},
        {"hosts/headless/HeadlessHost.cpp", "replay/ReplayFile.h", false},
        {"app/ReplaySession.cpp", "replay/ReplayHost.h", true},
        {"server/ScoreService.cpp", "app/Verification.h", true},
        {"server/HttpServer.cpp", "hosts/terminal/TerminalHost.h", false},
        {"game/Tick.cpp", "server/Database.h", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(includeProblem(c.file, c.header).empty(), c.allowed) << c.file << " -> " << c.header;
    EXPECT_TRUE(isSystemHeader("sys/stat.h"));
    EXPECT_TRUE(isSystemHeader("termios.h"));
    EXPECT_FALSE(isSystemHeader("cstdio"));
    EXPECT_TRUE(mayTouchTheSystem("hosts/terminal/TerminalControl.cpp"));
    EXPECT_TRUE(mayTouchTheSystem("sound/LiveAudio.cpp"));
    EXPECT_TRUE(mayTouchTheSystem("platform/FileReplace.cpp"));
    EXPECT_FALSE(mayTouchTheSystem("pc/Console.cpp"));
    EXPECT_FALSE(mayTouchTheSystem("pc/Files.cpp"));
    EXPECT_FALSE(mayTouchTheSystem("game/scores/ScoreStore.cpp"));
    EXPECT_FALSE(mayTouchTheSystem("replay/ReplayFile.cpp"));
}

} // namespace
