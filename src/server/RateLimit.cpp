/*
 * Keeps token buckets per client address and builds two limits on them: a count of submissions and
 * the seconds spent verifying. No timer fills a bucket; its tokens are brought up to date when it
 * is looked up. The buckets have no lock of their own, so both limits use them under their mutex.
 * For verification, mayTry only asks, start takes a hold or queues a callback, and spent returns
 * the hold, charges the real cost and serves the queue, so whatever was started must end in spent.
 */
#include "server/RateLimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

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
            // Clearing the last 8 bytes turns 2001:db8:1:2:3:4:5:6 into 2001:db8:1:2::/64, one key
            // for the whole network.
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

double AddressBuckets::filled(const Bucket& b, Clock::time_point now) const
{
    const double seconds = std::chrono::duration<double>(now - b.at).count();
    return std::fmin(capacity_, b.tokens + seconds * perSecond_);
}

AddressBuckets::Bucket* AddressBuckets::find(const std::string& address, Clock::time_point now)
{
    const auto it = buckets_.find(address);
    if (it == buckets_.end())
        return nullptr;
    // Tokens and time move together; with the old time kept, the same seconds would be credited
    // again at the next lookup.
    it->second.tokens = filled(it->second, now);
    it->second.at = now;
    return &it->second;
}

AddressBuckets::Bucket& AddressBuckets::at(const std::string& address, Clock::time_point now)
{
    if (Bucket* known = find(address, now))
        return *known;
    if (buckets_.size() >= maxAddresses_) {
        // A full bucket with nothing held equals a new one, so forgetting it loses nothing. With a
        // limit of 100000, 60000 left over are all cleared, while 40000 stay.
        for (auto b = buckets_.begin(); b != buckets_.end();)
            b = b->second.held <= 0 && filled(b->second, now) >= capacity_ ? buckets_.erase(b) : std::next(b);
        if (buckets_.size() > maxAddresses_ / 2)
            buckets_.clear();
    }
    return buckets_.emplace(address, Bucket{capacity_, 0, now}).first->second;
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
    std::lock_guard<std::mutex> lock(mutex_);
    AddressBuckets::Bucket& bucket = buckets_.at(address, now);
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    // At 30 a minute (0.5 a second) with 0.25 tokens left, 0.75 / 0.5 = 1.5 becomes 2 seconds.
    retryAfter = static_cast<int>(std::ceil((1 - bucket.tokens) / buckets_.perSecond()));
    return false;
}

int VerifyAllowance::retryAfter(const AddressBuckets::Bucket& b) const
{
    // Until the bucket has filled past what is held (sooner when a
    // verification held ends cheaply).
    return std::max(1, static_cast<int>(std::ceil((b.held - b.tokens) / buckets_.perSecond())));
}

bool VerifyAllowance::mayTry(const std::string& address, int& retry, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const AddressBuckets::Bucket* bucket = buckets_.find(address, now);
    const auto queued = waiting_.find(address);
    if (bucket && bucket->tokens <= 0) {
        retry = spentFor(*bucket);
        return false;
    }
    if (bucket && queued != waiting_.end() && queued->second.size() >= MostWaiting) {
        retry = retryAfter(*bucket);
        return false;
    }
    return true;
}

int VerifyAllowance::spentFor(const AddressBuckets::Bucket& b) const
{
    // At least 1 even at exactly 0 tokens, because start returns this value and its 0 means
    // started.
    return std::max(1, static_cast<int>(std::ceil(-b.tokens / buckets_.perSecond())));
}

int VerifyAllowance::start(const std::string& address, Turn turn, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    AddressBuckets::Bucket& bucket = buckets_.at(address, now);
    if (bucket.tokens <= 0)
        return spentFor(bucket);
    // Any time left is enough, even less than a hold: with 12 tokens and holds of 10, two start
    // and the third waits. Waiting implies something is held, so a later spent reaches the queue.
    if (bucket.tokens - bucket.held > 0) {
        bucket.held += hold_;
        return 0;
    }
    waiting_[address].push_back(std::move(turn));
    return -1;
}

void VerifyAllowance::spent(const std::string& address, double seconds, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return;
    std::vector<std::pair<Turn, int>> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AddressBuckets::Bucket& bucket = buckets_.at(address, now);
        // Kept from going below 0, as the bucket may have been forgotten and made anew meanwhile.
        // The tokens may go negative, a debt that must fill up first.
        bucket.held = std::fmax(0, bucket.held - hold_);
        bucket.tokens -= seconds;
        // The next that waits starts in the room made; with the bucket
        // spent, every one that waits is refused.
        const auto queued = waiting_.find(address);
        while (queued != waiting_.end() && !queued->second.empty()) {
            if (bucket.tokens <= 0) {
                calls.emplace_back(std::move(queued->second.front()), spentFor(bucket));
            } else if (bucket.tokens - bucket.held > 0) {
                bucket.held += hold_;
                calls.emplace_back(std::move(queued->second.front()), 0);
            } else {
                break;
            }
            queued->second.pop_front();
        }
        if (queued != waiting_.end() && queued->second.empty())
            waiting_.erase(queued);
    }
    // Called with the lock released, so that a turn may itself call start or spent without a
    // deadlock on mutex_.
    for (auto& [turn, retry] : calls)
        turn(retry);
}

} // namespace tallybot::server
