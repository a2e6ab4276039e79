// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace corvelle {

// A fair asynchronous lock: waiters are granted the lock strictly in the order
// they asked for it, and waiting never blocks a thread.
class AsyncMutex {
public:
    // Owning the lock; releases it (handing it to the next waiter) when destroyed.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (mutex_)
                std::exchange(mutex_, nullptr)->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    using Handler = std::function<void(Guard)>;

    // Runs `handler` on `executor` once the lock is ours.
    void async_lock(boost::asio::any_io_executor executor, Handler handler)
    {
        std::unique_lock lock(mutex_);
        if (locked_) {
            waiters_.push_back({std::move(executor), std::move(handler)});
            return;
        }
        locked_ = true;
        lock.unlock();
        grant({std::move(executor), std::move(handler)});
    }

    // At shutdown: drops every waiting handler (and what it keeps alive) now,
    // while the executors they would run on still exist.
    void abandon_waiters()
    {
        std::deque<Waiter> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(waiters_);
        }
    }

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        Handler handler;
    };

    void grant(Waiter w)
    {
        boost::asio::post(w.executor, [this, handler = std::move(w.handler)] { handler(Guard(this)); });
    }

    // Ownership passes straight to the oldest waiter, so nobody can barge in.
    void unlock()
    {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        grant(std::move(next));
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace corvelle
