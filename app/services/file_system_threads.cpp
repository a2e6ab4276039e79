#include "services/file_system_threads.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvelle {

struct FileSystemThreads::Shared {
    explicit Shared(Limits l) : limits(l) {}

    const Limits limits;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> waiting;
    unsigned threads = 0;
    unsigned idle = 0;
    bool closed = false;
};

FileSystemThreads::FileSystemThreads(Limits limits) : limits_(limits), shared_(std::make_shared<Shared>(limits)) {}

FileSystemThreads::~FileSystemThreads() { close(); }

void FileSystemThreads::close()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        dropped.swap(shared_->waiting);
    }
    shared_->wake.notify_all();
}

void FileSystemThreads::submit(Task task)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed)
        return;
    shared_->waiting.push_back(std::move(task));
    if (shared_->idle < shared_->waiting.size() && shared_->threads < shared_->limits.maxThreads)
        startThread(shared_);
    shared_->wake.notify_one();
}

// With the lock held. A thread blocks every signal: one sent to the process
// (the quit of a terminal's Ctrl+C) must reach a thread that can handle it,
// never one held in a call that does not return.
void FileSystemThreads::startThread(const std::shared_ptr<Shared>& s)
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

void FileSystemThreads::work(std::shared_ptr<Shared> s)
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
        if (Clock::now() > task.deadline) {
            task.giveUp();
            continue;
        }
        lock.unlock();
        std::function<void()> deliver;
        try {
            deliver = task.call();
        } catch (...) {
            // No answer, as for a call that never returned.
        }
        lock.lock();
        if (s->closed)
            break;
        if (deliver && Clock::now() <= task.deadline)
            deliver();
        else
            task.giveUp();
        if (s->waiting.empty() && s->idle >= s->limits.threads)
            break;  // enough threads wait already
    }
    --s->threads;
}

}  // namespace corvelle
