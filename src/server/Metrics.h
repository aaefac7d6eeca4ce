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

// An IPv4 or IPv6 network, ADDRESS/BITS (an address alone: all its bits).
struct Network {
    int family = 0;                    // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};
    int bits = 0;
};

// False when text is not such a network.
bool parseNetwork(const std::string& text, Network& out);
// Whether the address is in the network; an IPv4 address mapped into IPv6
// is in the IPv4 networks that hold it.
bool inNetwork(const Network& network, const sockaddr* address);
// 127.0.0.0/8 and ::1/128.
std::vector<Network> loopbackNetworks();

} // namespace tallybot::server
