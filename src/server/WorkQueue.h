#pragma once
// A fixed set of worker threads and a bounded queue of jobs for them: a job
// offered when the queue is full is refused at once, so that a busy server
// says so instead of keeping its callers waiting.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tallybot::server {

class WorkQueue {
public:
    // workers threads; at most limit jobs waiting beside those running.
    WorkQueue(int workers, int limit);
    ~WorkQueue() { finish(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False when limit jobs are waiting already: the job is not taken.
    bool offer(std::function<void()> job);
    // The jobs waiting for a worker, and those being run.
    std::size_t waiting();
    std::size_t running();
    // Takes no more jobs, runs those still waiting and ends the threads.
    void finish();

private:
    void work();

    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace tallybot::server
