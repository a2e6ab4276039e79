// SPDX-License-Identifier: MIT
#pragma once

#include "corvelle/held_call_threads.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvelle {

// The threads on which file-system calls on client-given paths run. A path on
// a network share or FUSE mount that stopped answering holds its call forever,
// and nothing can cancel it: so such a call never runs on a network thread or
// under the store lock, it gets a time limit, and a call waiting for a thread
// gets a new one (up to a hard cap that counts the held ones) so that other
// paths are still looked at meanwhile.
//
// Threads are detached: one held by a dead file system never delays shutdown.
class FileSystemPool {
public:
    struct Limits : HeldCallThreads::Limits {
        std::chrono::milliseconds time_limit{5000};
    };

    // Time limits are kept on `timers`; answers are delivered there.
    explicit FileSystemPool(boost::asio::any_io_executor timers, Limits limits);
    explicit FileSystemPool(boost::asio::any_io_executor timers) : FileSystemPool(std::move(timers), Limits{}) {}
    ~FileSystemPool();
    FileSystemPool(const FileSystemPool&) = delete;
    FileSystemPool& operator=(const FileSystemPool&) = delete;

    // Runs `call` on a pool thread and hands its result to `done`, or nullopt
    // when the call did not return within the time limit or every thread is
    // held by calls that never returned. `done` runs exactly once, on the
    // timers' executor (while that runs).
    template <class T>
    void run(std::function<T()> call, std::function<void(std::optional<T>)> done);

    // At shutdown, before the timers' executor goes: no call is started and no
    // result delivered any more, idle threads end, and threads still inside a
    // call are left to the operating system.
    void close();

private:
    template <class T>
    struct Pending {
        boost::asio::steady_timer timer;
        std::function<void(std::optional<T>)> done;

        void settle(std::optional<T> result)
        {
            if (done)
                std::exchange(done, nullptr)(std::move(result));
        }
    };

    boost::asio::any_io_executor timers_;
    std::chrono::milliseconds time_limit_;
    HeldCallThreads threads_;
};

template <class T>
void FileSystemPool::run(std::function<T()> call, std::function<void(std::optional<T>)> done)
{
    // The timer and the delivery share one strand, so whichever comes first
    // settles. Only the timer's handler owns the pending answer, and a pool
    // thread holds nothing of the executor: a thread that comes back after
    // shutdown finds neither the connection that asked nor the io_context.
    auto pending = std::make_shared<Pending<T>>(
        Pending<T>{boost::asio::steady_timer(boost::asio::make_strand(timers_)), std::move(done)});
    std::weak_ptr<Pending<T>> weak = pending;
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    pending->timer.expires_at(deadline);
    pending->timer.async_wait([pending](boost::system::error_code ec) {
        if (ec != boost::asio::error::operation_aborted)
            pending->settle(std::nullopt);
    });

    HeldCallThreads::Task task{deadline,
              [weak] { return weak.expired(); },
              [weak, call = std::move(call)]() -> std::function<void()> {
                  return [weak, result = call()]() {
                      auto p = weak.lock();
                      if (!p)
                          return;
                      boost::asio::post(p->timer.get_executor(), [weak, result] {
                          if (auto p = weak.lock(); p && p->done) {
                              p->timer.cancel();
                              p->settle(result);
                          }
                      });
                  };
              }};
    if (threads_.submit(std::move(task)) != HeldCallThreads::Submitted::accepted) {
        boost::asio::post(pending->timer.get_executor(), [pending] {
            pending->timer.cancel();
            pending->settle(std::nullopt);
        });
    }
}

}  // namespace corvelle
