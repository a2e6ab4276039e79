// SPDX-License-Identifier: MIT
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace corvelle {

// Jobs for a back-end's own thread, which polls fd() beside its own
// connections: posting from any thread wakes it, and it runs what came.
class WakeQueue {
public:
    WakeQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeQueue() { ::close(fd_); }
    WakeQueue(const WakeQueue&) = delete;
    WakeQueue& operator=(const WakeQueue&) = delete;

    // Readable once a job was posted or stop() was called.
    int fd() const { return fd_; }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake();
    }

    // The thread ends at its next look; jobs not yet run are dropped.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake();
    }

    bool stopped()
    {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // On the owning thread: runs every job posted so far. False once
    // stopped, and then runs nothing more: a stop while one job runs drops
    // those posted with it.
    bool runPosted()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) {
            if (stopped())
                return false;
            job();
        }
        return !stopped();
    }

private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }

    const int fd_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
};

}  // namespace corvelle
