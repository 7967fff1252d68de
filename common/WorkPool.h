// A few threads that run queued jobs in the order they were queued, for work
// that a caller must still judge in its own order: the caller waits for the
// jobs one by one and meets each job's failure where it would have met it had
// it done the job itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class WorkPool {
  public:
    // When no thread can be started, Wait runs the job on the caller.
    explicit WorkPool(unsigned threads);
    // Jobs not yet started are dropped; running ones are waited for, so that
    // nothing a job uses may go away under it.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Returns the job's number, counted from 0 in queueing order.
    std::size_t Submit(std::function<void()> job);
    // Blocks until the job has run; throws what the job threw.
    void Wait(std::size_t job);

  private:
    struct Job {
        std::function<void()> work;
        bool done = false;
        std::exception_ptr failure;
    };
    void Run();
    void RunJob(Job& job);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Job> jobs_;  // indexed by job number; never shrinks while the pool lives
    std::size_t next_ = 0;  // the first job no thread has taken
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Threads for hashing many files: one per processor, at most four (more add
// nothing once the disk or the memory bus is the limit).
unsigned HashingThreads();

}  // namespace vantrel
