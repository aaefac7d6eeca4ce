#pragma once
// Runs the real binary headless with a script and splits what it prints into
// the dumps it asked for.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// A fresh scratch directory for one test.
inline std::string scratchDir()
{
    char tmpl[] = "/tmp/tallybot-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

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

// Runs tallybot --headless with the script in dir (a scratch directory by
// default, which is also the working directory, so the score file lands there).
inline HeadlessResult runHeadless(const std::string& script, const std::string& extraArgs = "",
                                  std::string dir = "")
{
    if (dir.empty())
        dir = scratchDir();
    const std::string scriptPath = dir + "/script.txt";
    std::ofstream(scriptPath, std::ios::binary) << script;
    const std::string cmd = "cd '" + dir + "' && '" TALLYBOT_BINARY "' --headless script.txt " + extraArgs +
                            " >out.txt 2>err.txt";
    HeadlessResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readWhole(dir + "/out.txt");
    r.err = readWhole(dir + "/err.txt");
    r.dumps = splitDumps(r.out);
    return r;
}

} // namespace tallybot::testing
