// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace corvelle {

// One thread that runs the jobs posted to it, one at a time, in the order
// they were posted (a Ctrl+V never overtakes an earlier one). Going, it drops
// the jobs not started and waits for the one running, so a job must be
// bounded in time.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { serve(); }) {}

    ~SerialWorker()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_one();
        thread_.join();
    }

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void serve()
    {
        while (true) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace corvelle
