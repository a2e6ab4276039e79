// SPDX-License-Identifier: MIT
#pragma once

#include "corvelle/held_call_threads.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvelle {

// The threads on which the application makes file-system calls on paths it
// was given (staged files and the screenshot folder may sit on a network
// share that stopped answering). Such a call never runs on the main thread;
// each has a time limit, and its answer comes back on the receiver's thread.
class FileSystemThreads {
public:
    // The time limit of each call, and how many threads to keep and to hold
    // at most.
    explicit FileSystemThreads(std::chrono::milliseconds timeLimit = std::chrono::seconds(5),
                               HeldCallThreads::Limits limits = {})
        : timeLimit_(timeLimit), threads_(limits)
    {
    }

    // Runs `call` on one of the threads and hands its result to `done` on
    // `receiver`'s thread; nullopt when the call was refused (every thread
    // held), was not started within the time limit, or came back after it.
    // A call that never comes back never calls `done`: a caller that must go
    // on after the limit keeps its own timer. `done` runs at most once, and
    // never after close(): the receiver must close these threads before it
    // goes.
    template <class T>
    void run(QObject* receiver, std::function<T()> call, std::function<void(std::optional<T>)> done);

    // As run(), for a caller that must go on by the time limit: `done` runs
    // exactly once, with the result or, at the latest at the limit, nullopt.
    template <class T>
    void runWithin(QObject* receiver, std::function<T()> call, std::function<void(std::optional<T>)> done);

    // No call is started and no result delivered any more.
    void close() { threads_.close(); }

private:
    std::chrono::milliseconds timeLimit_;
    HeldCallThreads threads_;
};

template <class T>
void FileSystemThreads::run(QObject* receiver, std::function<T()> call, std::function<void(std::optional<T>)> done)
{
    // Deliveries run under the threads' lock and only while they are open,
    // so a receiver that closes them first is never posted to once it goes.
    auto deliver = [receiver, done = std::move(done)](std::optional<T> result) {
        QMetaObject::invokeMethod(receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
    };
    const auto deadline = HeldCallThreads::Clock::now() + timeLimit_;
    HeldCallThreads::Task task{
        deadline,
        [deadline, deliver] {
            if (HeldCallThreads::Clock::now() <= deadline)
                return false;
            deliver(std::nullopt);
            return true;
        },
        [deadline, deliver, call = std::move(call)]() -> std::function<void()> {
            return [deadline, deliver, result = call()] {
                deliver(HeldCallThreads::Clock::now() <= deadline ? std::optional<T>(result) : std::nullopt);
            };
        }};
    if (threads_.submit(std::move(task)) == HeldCallThreads::Submitted::refused)
        deliver(std::nullopt);
}

template <class T>
void FileSystemThreads::runWithin(QObject* receiver, std::function<T()> call,
                                  std::function<void(std::optional<T>)> done)
{
    // The answer or the time limit, whichever comes first: a call held by a
    // dead share may never answer at all.
    auto once = std::make_shared<std::function<void(std::optional<T>)>>(std::move(done));
    auto finish = [once](std::optional<T> result) {
        if (auto first = std::exchange(*once, nullptr))
            first(std::move(result));
    };
    run<T>(receiver, std::move(call), finish);
    QTimer::singleShot(timeLimit_, receiver, [finish] { finish(std::nullopt); });
}

}  // namespace corvelle
