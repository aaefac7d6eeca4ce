#pragma once
// What /metrics is made of: histograms of seconds in the Prometheus text
// format, and the networks whose clients may read it.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

namespace tallybot::server {

// Counts of durations by upper bound, each observation in the first bucket
// that holds it; the text gives them cumulative, as Prometheus reads them.
class Histogram {
public:
    // bounds in seconds, rising; +Inf is added after them.
    explicit Histogram(std::vector<double> bounds);
    Histogram(const Histogram&) = delete;
    Histogram& operator=(const Histogram&) = delete;

    void observe(double seconds);
    // The _bucket lines, _sum and _count of name with these labels
    // ("call=\"enter\"", say; empty for none), without HELP and TYPE.
    std::string samples(const std::string& name, const std::string& labels = "") const;
    long long count() const { return count_.load(); }

private:
    std::vector<double> bounds_;
    std::vector<std::atomic<long long>> counts_; // one per bound, and the last for +Inf
    std::atomic<long long> count_{0};
    std::atomic<std::uint64_t> microseconds_{0};
};

// The bounds of a verification's seconds and of a database call's.
std::vector<double> verificationBounds();
std::vector<double> databaseBounds();

// The HELP and TYPE lines of a metric.
std::string metricHead(const std::string& name, const std::string& type, const std::string& help);

} // namespace tallybot::server
