#include "server/RateLimit.h"

#include <cmath>

namespace tallybot::server {

namespace {
// Addresses remembered before the full buckets are forgotten.
constexpr std::size_t MaxAddresses = 100000;
} // namespace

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
    if (buckets_.size() >= MaxAddresses) {
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = filled(it->second) >= perMinute_ ? buckets_.erase(it) : std::next(it);
    }
    auto [it, added] = buckets_.try_emplace(address, Bucket{static_cast<double>(perMinute_), now});
    Bucket& bucket = it->second;
    bucket.tokens = added ? bucket.tokens : filled(bucket);
    bucket.at = now;
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    retryAfter = static_cast<int>(std::ceil((1 - bucket.tokens) / rate));
    return false;
}

} // namespace tallybot::server
