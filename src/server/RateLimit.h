#pragma once
// Submissions per client address: a bucket of perMinute tokens for each,
// filled again at perMinute a minute; a submission takes one.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

struct sockaddr;

namespace tallybot::server {

// The key a client's submissions are counted under: an IPv4 address (also
// one mapped into IPv6) whole, an IPv6 address by its /64 network, the part
// one subscriber is given whole, so that stepping through the addresses of
// its network gives no new allowance.  "unknown" for anything else.
std::string rateLimitKey(const sockaddr* address);
// The whole address, as the log names a client: an IPv4 address mapped
// into IPv6 as IPv4, other IPv6 addresses with all their bits (whole), or
// as rateLimitKey gives them (not whole).
std::string addressText(const sockaddr* address, bool whole);

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    // perMinute 0: no limit.  maxAddresses: how many are remembered before
    // a new one makes the full buckets forgotten.
    explicit RateLimit(int perMinute, std::size_t maxAddresses = 100000)
        : perMinute_(perMinute), maxAddresses_(maxAddresses)
    {
    }
    // True when address may submit now (a token is taken); else false and
    // retryAfter the whole seconds until it may.
    bool take(const std::string& address, int& retryAfter, Clock::time_point now = Clock::now());
    // The addresses remembered now.
    std::size_t addresses();

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };
    int perMinute_;
    std::size_t maxAddresses_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace tallybot::server
