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
#include <cctype>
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

// The source directory is fixed when the tests are built, so the tests can be started from any
// working directory. ExpectedDir is built from this constant and has to stay below it.
const fs::path RegressionDir = fs::path(TALLYBOT_SOURCE_DIR) / "tests" / "regression";
const fs::path ExpectedDir = RegressionDir / "expected";

// The token that stands for the run's scratch directory in recorded output.
constexpr const char* ScratchToken = "<scratch>";

// ---------------------------------------------------------------- scripts

struct Script {
    std::string name;                    // the file name without .script
    std::vector<std::string> args;       // from "# args:"
    std::optional<std::string> scoreIn;  // from "# score-file:", relative to tests/regression
};

// Splits at white space and knows no quoting, so an argument that contains a blank cannot be given
// in a script's "# args:" line.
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
    // The header ends at the first line that does not begin with #, a blank line included.
    // Settings further down are not read.
    for (std::string line; std::getline(in, line) && !line.empty() && line[0] == '#';) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(1, colon - 1);
        const std::string value = line.substr(colon + 1);
        const std::vector<std::string> words = splitWords(key);
        // An ordinary remark may contain a colon too. "# args: --seed 1" has the one word args
        // before it and is taken as a setting; "# see also: x" has two and is passed over.
        if (words.size() != 1)
            continue;
        // A second args line replaces the first rather than adding to it. A score-file line
        // without a value leaves scoreIn unset.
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
    // The names are needed to set up the tests, and directory_iterator throws when the directory
    // does not exist. With this check the list is simply empty, which RegressionSet then reports.
    if (fs::is_directory(RegressionDir))
        for (const auto& entry : fs::directory_iterator(RegressionDir))
            if (entry.is_regular_file() && entry.path().extension() == ".script")
                names.push_back(entry.path().stem().string());
    // A directory is listed in no fixed order. Sorting keeps the order of the tests steady, and
    // the binary_search in RegressionSet depends on it.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- one run

std::string quote(const std::string& s)
{
    // Within single quotes the shell takes each character as it is except the quote itself. That
    // one is written by closing, adding an escaped quote and opening again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or it would be found at
    // each position without end.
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

// The SHA-256 of a file in hexadecimal, as coreutils' sha256sum gives it.
std::string sha256OfFile(const fs::path& file)
{
    // Fed through standard input, sha256sum puts no file name into its output; the first 64
    // characters are the digest.
    const std::string cmd = "sha256sum < " + quote(file.string());
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return "(sha256sum could not be started)";
    char buf[128] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
    // pclose waits for the command and returns its status, so the output has to be read before
    // this.
    const int status = ::pclose(pipe);
    const std::string out(buf, n);
    // A failure comes back as text in parentheses. It cannot equal a recorded digest, so a missing
    // tool shows up as a difference.
    if (status != 0 || out.size() < 64)
        return "(sha256sum failed: " + out + ")";
    return out.substr(0, 64);
}

std::string binary()
{
    // A variable that is set but empty counts as not set.
    const char* other = std::getenv("TALLYBOT_REGRESSION_BINARY");
    return other && *other ? std::string(other) : std::string(TALLYBOT_BINARY);
}

// Plays one script in a directory of its own and returns what it left, keyed by the suffix of the
// recorded copy. A file the run did not write gets no entry, and both writeExpected and the
// comparison rely on that.
Outputs runScript(const Script& s)
{
    const ScratchDir scratch;
    const fs::path base = scratch.path();
    // The game runs one level below the scratch directory. Its captured stdout and stderr go
    // beside that directory, not into it, and so stay out of the list of files the game wrote.
    const fs::path dir = base / "run";
    fs::create_directory(dir);
    // The run gets a copy under the name the game will write to, so the input kept with the
    // scripts is not changed.
    if (s.scoreIn)
        fs::copy_file(RegressionDir / *s.scoreIn, dir / "TALLYBOT.SCO");

    // The game starts in the run directory, so a file that a script's own arguments name without a
    // path lands there too and appears in the listing.
    std::string cmd = "cd " + quote(dir.string()) + " && " + quote(binary()) + " --headless " +
                      quote((RegressionDir / (s.name + ".script")).string());
    for (const std::string& a : s.args)
        cmd += " " + quote(a);
    cmd += " --score-file " + quote((dir / "TALLYBOT.SCO").string());
    cmd += " --wav " + quote((dir / "out.wav").string());
    cmd += " --sound-log " + quote((dir / "sounds.log").string());
    // With no terminal or pipe on standard input, a run that tries to read from it gets end of
    // file instead of waiting.
    cmd += " </dev/null >" + quote((base / "stdout").string()) + " 2>" + quote((base / "stderr").string());

    // std::system returns a wait status, not the exit code, so it has to be taken apart with the
    // macros below.
    const int raw = std::system(cmd.c_str());
    Outputs out;
    if (WIFEXITED(raw))
        out["status"] = "exit " + std::to_string(WEXITSTATUS(raw)) + "\n";
    else if (WIFSIGNALED(raw))
        out["status"] = "signal " + std::to_string(WTERMSIG(raw)) + "\n";
    else
        out["status"] = "unknown " + std::to_string(raw) + "\n";

    // The scratch path may differ from run to run, so printed paths could not match a recorded
    // copy. Each is replaced by the token here; the files the game writes are taken as they are.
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
            out[suffix] = "bytes " + std::to_string(bytes.size()) + "\nsha256 " + sha256OfFile(dir / file) + "\n";
        else
            out[suffix] = bytes;
    }
    return out;
}

// ---------------------------------------------------------------- comparing

std::vector<std::string> allSuffixes()
{
    // The first four are filled in by runScript for each run; the rest depend on the files the
    // game wrote. A new kind of file added to RunFiles is recorded and compared without a change
    // here.
    std::vector<std::string> s{"status", "stdout", "stderr", "files"};
    for (const auto& f : RunFiles)
        s.push_back(f.second);
    return s;
}

fs::path expectedPath(const std::string& name, const std::string& suffix)
{
    // RegressionSet splits such a name at its first dot to get the script back, so a script's name
    // must not contain a dot.
    return ExpectedDir / (name + "." + suffix);
}

// Makes a line fit for a failure message: control bytes are spelled out, as \x1b for escape, and a
// long line is cut. The limit of 200 counts the bytes before they are spelled out.
std::string shown(const std::string& line)
{
    std::string out;
    // As unsigned char, bytes from 128 up are not taken for negative numbers below 32 and pass
    // through unchanged.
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
    // The search starts one byte before the difference, because a newline that differs belongs to
    // the line it ends. At byte 0 there is nothing before it, and at - 1 would wrap round to the
    // largest value.
    const std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
    // Up to the difference both texts are the same, so one line start serves both. For "a\nb\nc\n"
    // against "a\nB\nc\n" they part at byte 2, the newline before it is at 1, and the line begins
    // at 2.
    const std::size_t from = (lineStart == std::string::npos || at == 0) ? 0 : lineStart + 1;
    const auto lineOf = [from](const std::string& text) {
        // One text may stop where the other goes on, and then it has no line at this place to
        // show.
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
    // Only the exact value 1 rewrites the recorded copies; with anything else, 0 and yes included,
    // the runs are compared.
    return v && std::string(v) == "1";
}

void writeExpected(const std::string& name, const Outputs& out)
{
    fs::create_directories(ExpectedDir);
    for (const std::string& suffix : allSuffixes()) {
        const fs::path path = expectedPath(name, suffix);
        const auto it = out.find(suffix);
        // An output this run no longer has must lose its old copy as well, or the next comparison
        // would report it as missing. Removing a file that is not there does nothing.
        if (it == out.end()) {
            fs::remove(path);
            continue;
        }
        // Written in binary so that the copy has the same bytes, line ends included. The stream is
        // a temporary and closes at the end of the statement.
        std::ofstream(path, std::ios::binary) << it->second;
    }
}

// ---------------------------------------------------------------- the tests

class RegressionRun : public ::testing::TestWithParam<std::string> {};

TEST_P(RegressionRun, MatchesTheRecordedRun)
{
    const Script script = readScript(GetParam());
    const Outputs out = runScript(script);
    // When rewriting, the test ends here without comparing anything.
    if (updating()) {
        writeExpected(script.name, out);
        std::printf("rewrote the recorded run of %s\n", script.name.c_str());
        return;
    }
    // Each recorded run has a status, so its absence means that nothing was recorded. Stopping
    // here gives one clear message instead of one for each kind of output.
    ASSERT_TRUE(fs::exists(expectedPath(script.name, "status")))
        << "no recorded run for " << script.name << "; record it with TALLYBOT_REGRESSION_UPDATE=1";
    for (const std::string& suffix : allSuffixes()) {
        const fs::path path = expectedPath(script.name, suffix);
        const auto it = out.find(suffix);
        const bool recorded = fs::exists(path);
        SCOPED_TRACE(script.name + "." + suffix);
        // Absent from both the run and the record is a match; absent from one of them is a
        // failure. The contents are compared when both have the output.
        if (it == out.end()) {
            EXPECT_FALSE(recorded) << "the run wrote no " << suffix << " but the recorded run has " << path;
            continue;
        }
        if (!recorded) {
            ADD_FAILURE() << "the run wrote " << suffix << " (" << it->second.size()
                          << " bytes) but the recorded run has none";
            continue;
        }
        // A difference does not end the loop, so one run of the test reports all the outputs that
        // changed.
        const std::string difference = firstDifference(readWhole(path.string()), it->second);
        if (!difference.empty())
            ADD_FAILURE() << script.name << "." << suffix << " differs from the recorded run: " << difference;
    }
}

// GoogleTest accepts just letters, digits and underscores here, so name-entry becomes name_entry.
// Names must also be unique: two scripts that differ only in such signs would clash.
std::string testNameOf(const ::testing::TestParamInfo<std::string>& info)
{
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

// Makes one test for each script found, so a new script needs no change here, just its recorded
// run.
INSTANTIATE_TEST_SUITE_P(Regression, RegressionRun, ::testing::ValuesIn(scriptNames()), testNameOf);

TEST(RegressionSet, EveryRecordedFileBelongsToAScriptAndEveryScriptIsRecorded)
{
    const std::vector<std::string> names = scriptNames();
    // Without scripts there would be no recorded runs to compare and nothing to fail. The lower
    // limit catches a wrong or emptied directory.
    ASSERT_GE(names.size(), 20u) << "the scripts in " << RegressionDir;
    const std::vector<std::string> suffixes = allSuffixes();
    for (const auto& entry : fs::directory_iterator(ExpectedDir)) {
        const std::string file = entry.path().filename().string();
        const auto dot = file.find('.');
        ASSERT_NE(dot, std::string::npos) << file;
        // Catches copies left behind when a script is renamed or deleted, which the comparison by
        // script name would not look at.
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), file.substr(0, dot)))
            << file << " belongs to no script";
        EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), file.substr(dot + 1)), suffixes.end())
            << file << " is no kind of recorded output";
    }
    for (const std::string& name : names) {
        // These four exist for any run. The score, sound and WAV copies are not demanded, since a
        // run may rightly write none of those files.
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
    // These are real scripts from the regression directory, so a change to their header lines has
    // to be made here too. The last one stands for a script that sets nothing.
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

TEST(RegressionSet, FirstDifferenceNamesTheLine)
{
    struct Case {
        std::string expected, actual, message;
    };
    // In order: equal texts, a change within a line, a text that goes on where the other ends, a
    // lost carriage return, and an empty text, where the difference is at byte 0.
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
