/*
 * Jobs offered go into a bounded deque and worker threads take them oldest first, with one mutex
 * guarding the deque, the running count and the stop flag.
 */
#include "server/WorkQueue.h"

namespace tallybot::server {

WorkQueue::WorkQueue(int workers, int limit) : limit_(static_cast<std::size_t>(limit > 0 ? limit : 1))
{
    for (int i = 0; i < (workers > 0 ? workers : 1); ++i)
        threads_.emplace_back([this] { work(); });
}

void WorkQueue::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that no worker can miss the wake-up between its check and its
        // sleep.
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    // Leaves the destructor's finish() nothing to join after an earlier call.
    threads_.clear();
}

std::size_t WorkQueue::waiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

std::size_t WorkQueue::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool WorkQueue::offer(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || jobs_.size() >= limit_)
            return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkQueue::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty here means stopping: jobs still queued at finish() are run first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
        }
        // Run unlocked, so that other jobs can be offered and taken meanwhile.
        job();
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
}

} // namespace tallybot::server
