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

bool parseNetwork(const std::string& text, Network& out)
{
    const std::size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    Network n;
    int most = 0;
    if (inet_pton(AF_INET, address.c_str(), n.bytes.data()) == 1) {
        n.family = AF_INET;
        most = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), n.bytes.data()) == 1) {
        n.family = AF_INET6;
        most = 128;
    } else {
        return false;
    }
    n.bits = most;
    if (slash != std::string::npos) {
        std::uint64_t bits = 0;
        if (!parseWhole(text.substr(slash + 1), static_cast<std::uint64_t>(most), bits, 3))
            return false;
        n.bits = static_cast<int>(bits);
    }
    out = n;
    return true;
}

bool inNetwork(const Network& network, const sockaddr* address)
{
    if (!address)
        return false;
    const unsigned char* bytes = nullptr;
    if (address->sa_family == AF_INET) {
        if (network.family != AF_INET)
            return false;
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        bytes = a.s6_addr;
        if (network.family == AF_INET) {
            if (!IN6_IS_ADDR_V4MAPPED(&a))
                return false;
            bytes += 12;
        }
    } else {
        return false;
    }
    const int whole = network.bits / 8;
    if (std::memcmp(bytes, network.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = network.bits % 8;
    if (rest == 0)
        return true;
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return (bytes[whole] & mask) == (network.bytes[static_cast<std::size_t>(whole)] & mask);
}

std::vector<Network> loopbackNetworks()
{
    std::vector<Network> out(2);
    parseNetwork("127.0.0.0/8", out[0]);
    parseNetwork("::1", out[1]);
    return out;
}

} // namespace tallybot::server
