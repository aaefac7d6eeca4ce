#include "server/RateLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tallybot::server {

std::string addressText(const sockaddr* address, bool whole)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address && address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text))
            return text;
    } else if (address && address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            if (inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text))
                return text;
        } else {
            if (!whole)
                std::memset(v6.sin6_addr.s6_addr + 8, 0, 8);
            if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text))
                return whole ? std::string(text) : std::string(text) + "/64";
        }
    }
    return "unknown";
}

std::string rateLimitKey(const sockaddr* address)
{
    return addressText(address, false);
}

std::size_t RateLimit::addresses()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return buckets_.size();
}

bool RateLimit::take(const std::string& address, int& retryAfter, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return true;
    const double rate = perMinute_ / 60.0; // tokens a second
    const auto filled = [&](const Bucket& b) {
        const double seconds = std::chrono::duration<double>(now - b.at).count();
        return std::fmin(static_cast<double>(perMinute_), b.tokens + seconds * rate);
    };
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxAddresses_) {
            // Room for a new address: the full buckets are forgotten, and
            // all of them when that frees less than half, so that the table
            // stays bounded and the next look through is half a table away.
            for (auto b = buckets_.begin(); b != buckets_.end();)
                b = filled(b->second) >= perMinute_ ? buckets_.erase(b) : std::next(b);
            if (buckets_.size() > maxAddresses_ / 2)
                buckets_.clear();
        }
        it = buckets_.emplace(address, Bucket{static_cast<double>(perMinute_), now}).first;
    } else {
        it->second.tokens = filled(it->second);
    }
    Bucket& bucket = it->second;
    bucket.at = now;
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    retryAfter = static_cast<int>(std::ceil((1 - bucket.tokens) / rate));
    return false;
}

} // namespace tallybot::server
