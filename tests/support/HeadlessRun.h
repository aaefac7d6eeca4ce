#pragma once
// Runs the real binary headless with a script and splits what it prints into
// the dumps it asked for.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tallybot::testing {

struct Dump {
    std::string kind;                // "screen", "attrs", "palette", "cursor", "sounds", "run"
    std::string header;              // the whole @ line
    double time = 0;                 // T of the header
    std::vector<std::string> lines;  // the lines that follow it
};

struct HeadlessResult {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<Dump> dumps;

    // The n-th dump of a kind (0-based).
    const Dump* find(const std::string& kind, int n = 0) const
    {
        for (const auto& d : dumps)
            if (d.kind == kind && n-- == 0)
                return &d;
        return nullptr;
    }
};

inline std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory named tallybot-PREFIX-XXXXXX in $TMPDIR (or /tmp when
// that is unset or empty); throws when none can be made.
inline std::string makeTempDir(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallybot-" + prefix + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + path);
    return path;
}

// A fresh scratch directory for one test, removed with everything in it when
// its owner goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "test") : path_(makeTempDir(prefix)) {}
    ~ScratchDir()
    {
        if (path_.empty())
            return;
        std::error_code ignored; // a test that failed may leave it in any state
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchDir& operator=(ScratchDir&&) = delete;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of a name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<Dump> splitDumps(const std::string& out)
{
    std::vector<Dump> dumps;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '@') {
            Dump d;
            d.header = line;
            const auto space = line.find(' ');
            d.kind = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
            if (space != std::string::npos) {
                std::string rest = line.substr(space + 1);
                if (d.kind == "run")
                    rest = rest.substr(rest.find(' ') + 1);
                d.time = std::atof(rest.c_str());
            }
            dumps.push_back(d);
        } else if (!dumps.empty()) {
            dumps.back().lines.push_back(line);
        }
    }
    return dumps;
}

// Runs tallybot --headless with the script in dir, which is also the working
// directory, so the score file lands there.  Without a dir, in a scratch
// directory of its own that is gone again when the run has been read.
inline HeadlessResult runHeadless(const std::string& script, const std::string& extraArgs = "",
                                  std::string dir = "")
{
    std::optional<ScratchDir> own;
    if (dir.empty())
        dir = own.emplace().path();
    const std::string scriptPath = dir + "/script.txt";
    std::ofstream(scriptPath, std::ios::binary) << script;
    // A table named in the environment would be written to instead of dir's.
    const std::string cmd = "cd '" + dir + "' && unset TALLYBOT_SCORE_FILE && '" TALLYBOT_BINARY
                            "' --headless script.txt " + extraArgs + " >out.txt 2>err.txt";
    HeadlessResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readWhole(dir + "/out.txt");
    r.err = readWhole(dir + "/err.txt");
    r.dumps = splitDumps(r.out);
    return r;
}

// In a forked child: the program and its arguments in place of the child
// (status 126 when it cannot be started).
[[noreturn]] inline void execProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(126);
}

} // namespace tallybot::testing
