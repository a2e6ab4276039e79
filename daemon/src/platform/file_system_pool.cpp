#include "platform/file_system_pool.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvelle {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct FileSystemPool::Shared {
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

FileSystemPool::FileSystemPool(boost::asio::any_io_executor timers, Limits limits)
    : timers_(std::move(timers)), limits_(limits), shared_(std::make_shared<Shared>(limits))
{
}

FileSystemPool::~FileSystemPool() { close(); }

void FileSystemPool::close()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        dropped.swap(shared_->waiting);
    }
    shared_->wake.notify_all();
}

// With the pool's lock held. A thread blocks every signal: one sent to the
// process must reach a thread that can run its handler, never one held in a
// call that does not return.
void FileSystemPool::start_thread(const std::shared_ptr<Shared>& s)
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

void FileSystemPool::work(std::shared_ptr<Shared> s)
{
    std::unique_lock lock(s->mutex);
    for (;;) {
        ++s->idle;
        s->wake.wait(lock, [&] { return s->closed || !s->waiting.empty(); });
        --s->idle;
        if (s->closed)
            break;
        auto task = std::move(s->waiting.front());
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

bool FileSystemPool::submit(const std::shared_ptr<Shared>& s, Task task)
{
    std::lock_guard lock(s->mutex);
    if (s->closed || s->waiting.size() >= s->limits.max_waiting)
        return false;
    // Every thread is held by a dead file system: waiting could only end in
    // the time limit.
    if (s->threads >= s->limits.max_threads && s->held() >= s->threads)
        return false;
    s->waiting.push_back(std::move(task));
    if (s->idle < s->waiting.size() && s->threads < s->limits.max_threads)
        start_thread(s);
    s->wake.notify_one();
    return true;
}

}  // namespace corvelle
