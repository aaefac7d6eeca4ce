#pragma once
// Submissions per client address: a bucket of perMinute tokens for each,
// filled again at perMinute a minute; a submission takes one.  And the
// verification time of each client's submissions, the same way.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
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

// Token buckets by client address, bounded in number: a new address at a
// full table makes the full buckets that hold nothing back forgotten, and
// every bucket when that frees less than half, so that the table stays
// bounded and the next look through is half a table away.
class AddressBuckets {
public:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens = 0;
        double held = 0; // taken back from tokens until it is known what was spent
        Clock::time_point at;
    };
    AddressBuckets(double capacity, double perSecond, std::size_t maxAddresses)
        : capacity_(capacity), perSecond_(perSecond), maxAddresses_(maxAddresses)
    {
    }
    // The address's bucket filled up to now; a new one full.
    Bucket& at(const std::string& address, Clock::time_point now);
    // The same for an address remembered, else nullptr.
    Bucket* find(const std::string& address, Clock::time_point now);
    std::size_t size() const { return buckets_.size(); }
    double perSecond() const { return perSecond_; }

private:
    double filled(const Bucket& b, Clock::time_point now) const;

    double capacity_, perSecond_;
    std::size_t maxAddresses_;
    std::unordered_map<std::string, Bucket> buckets_;
};

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    // perMinute 0: no limit.  maxAddresses: how many are remembered before
    // a new one makes the full buckets forgotten.
    explicit RateLimit(int perMinute, std::size_t maxAddresses = 100000)
        : perMinute_(perMinute), buckets_(perMinute, perMinute / 60.0, maxAddresses)
    {
    }
    // True when address may submit now (a token is taken); else false and
    // retryAfter the whole seconds until it may.
    bool take(const std::string& address, int& retryAfter, Clock::time_point now = Clock::now());
    // The addresses remembered now.
    std::size_t addresses();

private:
    int perMinute_;
    std::mutex mutex_;
    AddressBuckets buckets_;
};

// The time each client address's replays may keep the workers verifying:
// a bucket of secondsPerMinute seconds, filled again at that a minute.  A
// verification holds `hold` seconds of it (the longest one may take) while
// it runs, and then costs the CPU time it took.  A verification starts
// while the bucket, less what is held, has time left; another of the same
// client waits for one of its own to end, so that no client's replays fill
// every worker, and a client whose bucket is spent is refused.  Costly
// replays spend a client's allowance after a few; cheap ones hardly touch it.
class VerifyAllowance {
public:
    using Clock = std::chrono::steady_clock;
    // Called when a verification that waited may start (retryAfter 0, its
    // hold taken), or is refused (the whole seconds until one may start).
    using Turn = std::function<void(int retryAfter)>;
    // secondsPerMinute 0: no allowance, every verification starts at once.
    VerifyAllowance(double secondsPerMinute, double hold, std::size_t maxAddresses = 100000)
        : perMinute_(secondsPerMinute), hold_(hold), buckets_(secondsPerMinute, secondsPerMinute / 60.0, maxAddresses)
    {
    }
    // Whether address may send a replay now: false, with retryAfter, while
    // its bucket is spent or as many of its replays wait as may.
    bool mayTry(const std::string& address, int& retryAfter, Clock::time_point now = Clock::now());
    // 0 when a verification for address starts now (its hold taken); -1
    // when it waits, and turn is called later, on the thread that ends a
    // verification before it; else it is refused, and that is the whole
    // seconds until one may start.
    int start(const std::string& address, Turn turn, Clock::time_point now = Clock::now());
    // A verification started for address has ended, having cost seconds.
    void spent(const std::string& address, double seconds, Clock::time_point now = Clock::now());

    // The verifications of one client that may wait at once.
    static constexpr std::size_t MostWaiting = 32;

private:
    // The whole seconds until what is held has room, and until a spent
    // bucket has time again.
    int retryAfter(const AddressBuckets::Bucket& b) const;
    int spentFor(const AddressBuckets::Bucket& b) const;

    double perMinute_, hold_;
    std::mutex mutex_;
    AddressBuckets buckets_;
    std::unordered_map<std::string, std::deque<Turn>> waiting_;
};

} // namespace tallybot::server
