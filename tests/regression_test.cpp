// Whole-program regression runs: every script in tests/regression/ is played
// headless by the real binary, and everything the run leaves behind (standard
// output, standard error, exit status, the files written) must equal the
// recorded copies in tests/regression/expected/ byte for byte.
//
// TALLYBOT_REGRESSION_UPDATE=1 rewrites the recorded copies from this build
// instead of comparing, and TALLYBOT_REGRESSION_BINARY names another program
// to run in place of this build's; see tests/regression/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/HeadlessRun.h"

namespace fs = std::filesystem;
using tallybot::testing::readWhole;
using tallybot::testing::ScratchDir;

namespace {

const fs::path RegressionDir = fs::path(TALLYBOT_SOURCE_DIR) / "tests" / "regression";
const fs::path ExpectedDir = RegressionDir / "expected";

// The token that stands for the run's scratch directory in recorded output.
constexpr const char* ScratchToken = "<scratch>";

// ---------------------------------------------------------------- SHA-256

std::string sha256Hex(const std::string& data)
{
    static constexpr std::array<std::uint32_t, 64> k{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string msg = data;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56)
        msg += '\0';
    for (int i = 7; i >= 0; --i)
        msg += static_cast<char>((bits >> (8 * i)) & 0xff);

    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + 4 * i);
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::array<std::uint32_t, 8> v = h;
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            const std::uint32_t t2 = s0 + maj;
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i)
            h[i] += v[i];
    }
    std::string hex;
    char buf[9];
    for (const std::uint32_t word : h) {
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(word));
        hex += buf;
    }
    return hex;
}

// ---------------------------------------------------------------- scripts

struct Script {
    std::string name;                    // the file name without .script
    std::vector<std::string> args;       // from "# args:"
    std::optional<std::string> scoreIn;  // from "# score-file:", relative to tests/regression
};

std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Reads the "# key: value" lines at the top of a script (the game itself
// skips every line that begins with #).
Script readScript(const std::string& name)
{
    Script s;
    s.name = name;
    std::ifstream in(RegressionDir / (name + ".script"), std::ios::binary);
    for (std::string line; std::getline(in, line) && !line.empty() && line[0] == '#';) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(1, colon - 1);
        const std::string value = line.substr(colon + 1);
        const std::vector<std::string> words = splitWords(key);
        if (words.size() != 1)
            continue;
        if (words[0] == "args")
            s.args = splitWords(value);
        else if (words[0] == "score-file" && !splitWords(value).empty())
            s.scoreIn = splitWords(value).front();
    }
    return s;
}

std::vector<std::string> scriptNames()
{
    std::vector<std::string> names;
    if (fs::is_directory(RegressionDir))
        for (const auto& entry : fs::directory_iterator(RegressionDir))
            if (entry.is_regular_file() && entry.path().extension() == ".script")
                names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- one run

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// What a run leaves behind, by the suffix of its recorded copy.
using Outputs = std::map<std::string, std::string>;

// The files the game may write, by the suffix their recorded copies get.
// The WAV file is recorded as its length and digest.
const std::vector<std::pair<std::string, std::string>> RunFiles{
    {"TALLYBOT.SCO", "score"},
    {"TALLYBOT.SCO.bak", "score-backup"},
    {"sounds.log", "sound-log"},
    {"out.wav", "wav-digest"},
};

std::string binary()
{
    const char* other = std::getenv("TALLYBOT_REGRESSION_BINARY");
    return other && *other ? std::string(other) : std::string(TALLYBOT_BINARY);
}

Outputs runScript(const Script& s)
{
    const ScratchDir scratch;
    const fs::path base = scratch.path();
    const fs::path dir = base / "run";
    fs::create_directory(dir);
    if (s.scoreIn)
        fs::copy_file(RegressionDir / *s.scoreIn, dir / "TALLYBOT.SCO");

    std::string cmd = "cd " + quote(dir.string()) + " && " + quote(binary()) + " --headless " +
                      quote((RegressionDir / (s.name + ".script")).string());
    for (const std::string& a : s.args)
        cmd += " " + quote(a);
    cmd += " --score-file " + quote((dir / "TALLYBOT.SCO").string());
    cmd += " --wav " + quote((dir / "out.wav").string());
    cmd += " --sound-log " + quote((dir / "sounds.log").string());
    cmd += " </dev/null >" + quote((base / "stdout").string()) + " 2>" + quote((base / "stderr").string());

    const int raw = std::system(cmd.c_str());
    Outputs out;
    if (WIFEXITED(raw))
        out["status"] = "exit " + std::to_string(WEXITSTATUS(raw)) + "\n";
    else if (WIFSIGNALED(raw))
        out["status"] = "signal " + std::to_string(WTERMSIG(raw)) + "\n";
    else
        out["status"] = "unknown " + std::to_string(raw) + "\n";

    out["stdout"] = replaceAll(readWhole((base / "stdout").string()), dir.string(), ScratchToken);
    out["stderr"] = replaceAll(readWhole((base / "stderr").string()), dir.string(), ScratchToken);

    // Every file the run left in its directory, so that a file written under
    // a new name (or one no longer written) shows.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::string listing;
    for (const auto& f : files)
        listing += f + "\n";
    out["files"] = listing;

    for (const auto& [file, suffix] : RunFiles) {
        if (!fs::exists(dir / file))
            continue;
        const std::string bytes = readWhole((dir / file).string());
        if (suffix == "wav-digest")
            out[suffix] = "bytes " + std::to_string(bytes.size()) + "\nsha256 " + sha256Hex(bytes) + "\n";
        else
            out[suffix] = bytes;
    }
    return out;
}

// ---------------------------------------------------------------- comparing

std::vector<std::string> allSuffixes()
{
    std::vector<std::string> s{"status", "stdout", "stderr", "files"};
    for (const auto& f : RunFiles)
        s.push_back(f.second);
    return s;
}

fs::path expectedPath(const std::string& name, const std::string& suffix)
{
    return ExpectedDir / (name + "." + suffix);
}

std::string shown(const std::string& line)
{
    std::string out;
    for (const unsigned char c : line.substr(0, 200)) {
        if (c == '\r') {
            out += "\\r";
        } else if (c < 32 || c == 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return line.size() > 200 ? out + "..." : out;
}

// Empty when equal; otherwise where the two first differ, by line.
std::string firstDifference(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return {};
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = (lineStart == std::string::npos || at == 0) ? 0 : lineStart + 1;
    const auto lineOf = [from](const std::string& text) {
        if (from >= text.size())
            return std::string("(end of file)");
        const auto end = text.find('\n', from);
        return shown(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    };
    const long lineNumber = 1 + std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n');
    std::ostringstream msg;
    msg << "first difference at byte " << at << ", line " << lineNumber << " (expected " << expected.size()
        << " bytes, got " << actual.size() << ")\n"
        << "  expected: " << lineOf(expected) << "\n"
        << "  actual:   " << lineOf(actual);
    return msg.str();
}

bool updating()
{
    const char* v = std::getenv("TALLYBOT_REGRESSION_UPDATE");
    return v && std::string(v) == "1";
}

void writeExpected(const std::string& name, const Outputs& out)
{
    fs::create_directories(ExpectedDir);
    for (const std::string& suffix : allSuffixes()) {
        const fs::path path = expectedPath(name, suffix);
        const auto it = out.find(suffix);
        if (it == out.end()) {
            fs::remove(path);
            continue;
        }
        std::ofstream(path, std::ios::binary) << it->second;
    }
}

// ---------------------------------------------------------------- the tests

class RegressionRun : public ::testing::TestWithParam<std::string> {};

TEST_P(RegressionRun, MatchesTheRecordedRun)
{
    const Script script = readScript(GetParam());
    const Outputs out = runScript(script);
    if (updating()) {
        writeExpected(script.name, out);
        std::printf("rewrote the recorded run of %s\n", script.name.c_str());
        return;
    }
    ASSERT_TRUE(fs::exists(expectedPath(script.name, "status")))
        << "no recorded run for " << script.name << "; record it with TALLYBOT_REGRESSION_UPDATE=1";
    for (const std::string& suffix : allSuffixes()) {
        const fs::path path = expectedPath(script.name, suffix);
        const auto it = out.find(suffix);
        const bool recorded = fs::exists(path);
        SCOPED_TRACE(script.name + "." + suffix);
        if (it == out.end()) {
            EXPECT_FALSE(recorded) << "the run wrote no " << suffix << " but the recorded run has " << path;
            continue;
        }
        if (!recorded) {
            ADD_FAILURE() << "the run wrote " << suffix << " (" << it->second.size()
                          << " bytes) but the recorded run has none";
            continue;
        }
        const std::string difference = firstDifference(readWhole(path.string()), it->second);
        if (!difference.empty())
            ADD_FAILURE() << script.name << "." << suffix << " differs from the recorded run: " << difference;
    }
}

std::string testNameOf(const ::testing::TestParamInfo<std::string>& info)
{
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Regression, RegressionRun, ::testing::ValuesIn(scriptNames()), testNameOf);

TEST(RegressionSet, EveryRecordedFileBelongsToAScriptAndEveryScriptIsRecorded)
{
    const std::vector<std::string> names = scriptNames();
    ASSERT_GE(names.size(), 20u) << "the scripts in " << RegressionDir;
    const std::vector<std::string> suffixes = allSuffixes();
    for (const auto& entry : fs::directory_iterator(ExpectedDir)) {
        const std::string file = entry.path().filename().string();
        const auto dot = file.find('.');
        ASSERT_NE(dot, std::string::npos) << file;
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), file.substr(0, dot)))
            << file << " belongs to no script";
        EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), file.substr(dot + 1)), suffixes.end())
            << file << " is no kind of recorded output";
    }
    for (const std::string& name : names) {
        for (const char* always : {"status", "stdout", "stderr", "files"}) {
            EXPECT_TRUE(fs::exists(expectedPath(name, always))) << name << "." << always;
        }
        const Script s = readScript(name);
        if (s.scoreIn) {
            EXPECT_TRUE(fs::is_regular_file(RegressionDir / *s.scoreIn)) << name << ": " << *s.scoreIn;
        }
    }
}

TEST(RegressionSet, ScriptHeadersAreRead)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> scoreIn;
    };
    const std::vector<Case> cases{
        {"title", {"--seed", "1"}, std::nullopt},
        {"display-mono", {"--seed", "9", "--display=mono"}, std::nullopt},
        {"score-file-broken", {"--seed", "19"}, "inputs/broken.sco"},
        {"bad-script", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const Script s = readScript(c.name);
        EXPECT_EQ(s.args, c.args) << c.name;
        EXPECT_EQ(s.scoreIn, c.scoreIn) << c.name;
    }
}

TEST(RegressionSet, Sha256GivesTheStandardDigests)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the length fits the last block, or spills into one more.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(sha256Hex(input), digest) << "input of " << input.size() << " bytes";

    // Bytes above 127 count as unsigned; one changed byte anywhere changes the digest.
    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    const std::string before = sha256Hex(data);
    EXPECT_EQ(before, "fc7d2a9cfc3c3f5d57d9d57f61fad8eae6b2f5a50e316b577845cb9cb3354c0e");
    for (const std::size_t at : {std::size_t{0}, std::size_t{44}, std::size_t{69999}}) {
        std::string changed = data;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        EXPECT_NE(sha256Hex(changed), before) << at;
    }
}

TEST(RegressionSet, FirstDifferenceNamesTheLine)
{
    struct Case {
        std::string expected, actual, message;
    };
    const std::vector<Case> cases{
        {"a\nb\nc\n", "a\nb\nc\n", ""},
        {"a\nb\nc\n", "a\nB\nc\n",
         "first difference at byte 2, line 2 (expected 6 bytes, got 6)\n  expected: b\n  actual:   B"},
        {"one\ntwo\n", "one\ntwo\nthree\n",
         "first difference at byte 8, line 3 (expected 8 bytes, got 14)\n  expected: (end of file)\n"
         "  actual:   three"},
        {"x\r\n", "x\n",
         "first difference at byte 1, line 1 (expected 3 bytes, got 2)\n  expected: x\\r\n  actual:   x"},
        {"", "z", "first difference at byte 0, line 1 (expected 0 bytes, got 1)\n  expected: (end of file)\n"
                  "  actual:   z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstDifference(c.expected, c.actual), c.message);
}

} // namespace
