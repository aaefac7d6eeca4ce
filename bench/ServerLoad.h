#pragma once
// What the score server's benchmarks share: the percentiles of their
// latencies.
#include <algorithm>
#include <string>
#include <vector>

namespace bench {

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace bench
