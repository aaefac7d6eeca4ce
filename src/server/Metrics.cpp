#include "server/Metrics.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "pc/Decimal.h"

namespace tallybot::server {

namespace {

// A bound as written: six significant digits, more than any bound here has.
std::string boundText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace

Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1) {}

void Histogram::observe(double seconds)
{
    std::size_t bucket = 0;
    while (bucket < bounds_.size() && seconds > bounds_[bucket])
        ++bucket;
    ++counts_[bucket];
    microseconds_ += static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
    ++count_;
}

std::string Histogram::samples(const std::string& name, const std::string& labels) const
{
    const std::string before = labels.empty() ? "" : labels + ",";
    std::string out;
    long long total = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        total += counts_[i].load();
        const std::string le = i < bounds_.size() ? boundText(bounds_[i]) : "+Inf";
        out += name + "_bucket{" + before + "le=\"" + le + "\"} " + std::to_string(total) + "\n";
    }
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    // The sum from the same moment's counts could lag a bucket's by one
    // observation at most; _count is the +Inf bucket's, as it must be.
    char sum[32];
    std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(microseconds_.load()) / 1e6);
    out += name + "_sum" + braces + " " + sum + "\n";
    out += name + "_count" + braces + " " + std::to_string(total) + "\n";
    return out;
}

std::vector<double> verificationBounds()
{
    return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
}

std::vector<double> databaseBounds()
{
    return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1};
}

std::string metricHead(const std::string& name, const std::string& type, const std::string& help)
{
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

} // namespace tallybot::server
