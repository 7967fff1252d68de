#include "common/WorkPool.h"

#include <windows.h>

#include <algorithm>

namespace vantrel {

WorkPool::WorkPool(unsigned threads) {
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    } catch (...) {
        // The threads that did start serve; with none, Wait does the work.
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

std::size_t WorkPool::Submit(std::function<void()> job) {
    std::size_t number;
    {
        std::lock_guard lock(mutex_);
        number = jobs_.size();
        jobs_.emplace_back().work = std::move(job);
    }
    queued_.notify_one();
    return number;
}

void WorkPool::RunJob(Job& job) {
    // Every failure, whatever its type, goes back to the waiting caller.
    try {
        job.work();
    } catch (...) {
        job.failure = std::current_exception();
    }
}

void WorkPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || next_ < jobs_.size(); });
        if (stopping_)
            return;
        Job& job = jobs_[next_++];  // deque elements stay where they are as it grows
        lock.unlock();
        RunJob(job);
        lock.lock();
        job.done = true;
        finished_.notify_all();
    }
}

void WorkPool::Wait(std::size_t number) {
    std::unique_lock lock(mutex_);
    Job& job = jobs_.at(number);
    if (threads_.empty() && !job.done) {
        // No thread to wait for: jobs run here, in order up to this one.
        while (next_ <= number) {
            Job& first = jobs_[next_++];
            lock.unlock();
            RunJob(first);
            lock.lock();
            first.done = true;
        }
    }
    finished_.wait(lock, [&] { return job.done; });
    if (job.failure)
        std::rethrow_exception(job.failure);
}

unsigned HashingThreads() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    return std::clamp<unsigned>(system.dwNumberOfProcessors, 1, 4);
}

}  // namespace vantrel
