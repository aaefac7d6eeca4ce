#pragma once
// What the score server's benchmarks share: replays written anew, and the
// percentiles of their latencies.
#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// The replay with another word after the program's version: another replay
// (another hash) of the same run, which still plays out.
inline std::string variant(const std::string& replay, int n)
{
    std::string out = replay;
    const std::size_t line = out.find("\nprogram ");
    const std::size_t end = line == std::string::npos ? line : out.find('\n', line + 1);
    if (end != std::string::npos)
        out.insert(end, " bench-" + std::to_string(n));
    return out;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace bench
