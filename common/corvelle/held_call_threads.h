// SPDX-License-Identifier: MIT
#pragma once

// The threads on which our programs make calls that may never return: a
// file-system call on a path on a network share or FUSE mount that stopped
// answering holds its thread until the share answers, and nothing can cancel
// it. A call waiting for a thread gets a new one, up to a hard cap that
// counts the held ones, so other calls still run meanwhile; when every
// thread is held, a new call is refused at once, since waiting could only end
// in its caller's time limit. Threads are detached and block every signal:
// one held in a call never delays an exit, nor swallows a signal meant for
// the process.
//
// The callers keep their own time limits and deliver their own answers (the
// daemon on its event loop, the application on its main thread).

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvelle {

class HeldCallThreads {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        unsigned threads = 2;      // kept waiting for work
        unsigned max_threads = 8;  // at most, counting those held in calls that never returned
        std::size_t max_waiting = 1024;
    };

    struct Task {
        // When the caller stops waiting for the answer.
        Clock::time_point deadline;
        // True once nobody waits for the answer: such a task is not started.
        // Asked with the threads' lock held.
        std::function<bool()> abandoned;
        // Makes the call; returns what delivers its result, which runs only
        // while the threads are open, with their lock held.
        std::function<std::function<void()>()> call;
    };

    enum class Submitted { accepted, refused, closed };

    explicit HeldCallThreads(Limits limits) : shared_(std::make_shared<Shared>(limits)) {}
    ~HeldCallThreads() { close(); }
    HeldCallThreads(const HeldCallThreads&) = delete;
    HeldCallThreads& operator=(const HeldCallThreads&) = delete;

    // `refused`: too many calls wait, or every thread is held.
    Submitted submit(Task task)
    {
        Shared& s = *shared_;
        std::lock_guard lock(s.mutex);
        if (s.closed)
            return Submitted::closed;
        if (s.waiting.size() >= s.limits.max_waiting || (s.threads >= s.limits.max_threads && s.held() >= s.threads))
            return Submitted::refused;
        s.waiting.push_back(std::move(task));
        if (s.idle < s.waiting.size() && s.threads < s.limits.max_threads)
            start_thread(shared_);
        s.wake.notify_one();
        return Submitted::accepted;
    }

    // No call is started and no result delivered any more; idle threads end,
    // and threads still inside a call are left to the operating system.
    void close()
    {
        std::deque<Task> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closed = true;
            dropped.swap(shared_->waiting);
        }
        shared_->wake.notify_all();
    }

private:
    struct Shared {
        explicit Shared(Limits l) : limits(l) {}

        const Limits limits;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> waiting;
        std::list<Clock::time_point> running;  // the deadline of each call in progress
        unsigned threads = 0;
        unsigned idle = 0;
        bool closed = false;

        // Threads inside a call whose caller gave up on it: likely never to return.
        unsigned held() const
        {
            const auto now = Clock::now();
            unsigned n = 0;
            for (const auto& deadline : running)
                if (deadline <= now)
                    ++n;
            return n;
        }
    };

    // With the lock held.
    static void start_thread(const std::shared_ptr<Shared>& s)
    {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread(work, s).detach();
            ++s->threads;
        } catch (const std::system_error&) {
            // Out of threads: the call waits for one of ours, within its time limit.
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    static void work(std::shared_ptr<Shared> s)
    {
        std::unique_lock lock(s->mutex);
        for (;;) {
            ++s->idle;
            s->wake.wait(lock, [&] { return s->closed || !s->waiting.empty(); });
            --s->idle;
            if (s->closed)
                break;
            Task task = std::move(s->waiting.front());
            s->waiting.pop_front();
            if (task.abandoned())
                continue;
            const auto in_progress = s->running.insert(s->running.end(), task.deadline);
            lock.unlock();
            std::function<void()> deliver;
            try {
                deliver = task.call();
            } catch (...) {
                // No answer: the caller's time limit answers instead.
            }
            lock.lock();
            s->running.erase(in_progress);
            if (deliver && !s->closed)
                deliver();
            if (s->waiting.empty() && s->idle >= s->limits.threads)
                break;  // enough threads wait already
        }
        --s->threads;
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace corvelle
