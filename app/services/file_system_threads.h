#pragma once

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvelle {

// The threads on which the application makes file-system calls on paths it
// was given (staged files may sit on a network share that stopped answering).
// Such a call never runs on the main thread: it holds its thread until the
// file system answers, which may be never, and nothing can cancel it. So
// each call has a time limit after which nobody waits for it, a call still
// waiting for a thread at its limit is never started, and a call that finds
// every thread busy gets a new one, up to a hard cap that counts the held
// ones, so that other paths are still looked at meanwhile.
//
// Threads are detached: one held by a dead file system never delays quitting.
class FileSystemThreads {
public:
    struct Limits {
        unsigned threads = 2;     // kept waiting for work
        unsigned maxThreads = 8;  // at most, counting those held in calls that never returned
        std::chrono::milliseconds timeLimit{5000};
    };

    explicit FileSystemThreads(Limits limits);
    FileSystemThreads() : FileSystemThreads(Limits{}) {}
    ~FileSystemThreads();
    FileSystemThreads(const FileSystemThreads&) = delete;
    FileSystemThreads& operator=(const FileSystemThreads&) = delete;

    // Runs `call` on one of the threads and hands its result to `done` on
    // `receiver`'s thread; nullopt when the call was not started within the
    // time limit, or came back after it. A call that never comes back never
    // calls `done`: a caller that must go on after the limit keeps its own
    // timer. `done` runs at most once, and never after close(): the receiver
    // must close these threads before it goes.
    template <class T>
    void run(QObject* receiver, std::function<T()> call, std::function<void(std::optional<T>)> done);

    // No call is started and no result delivered any more; idle threads end,
    // and threads still inside a call are left to the operating system.
    void close();

private:
    struct Shared;
    using Clock = std::chrono::steady_clock;
    struct Task {
        Clock::time_point deadline;
        // Makes the call; returns what delivers its result.
        std::function<std::function<void()>()> call;
        // Delivers "no answer".
        std::function<void()> giveUp;
    };

    void submit(Task task);
    static void startThread(const std::shared_ptr<Shared>& shared);
    static void work(std::shared_ptr<Shared> shared);

    Limits limits_;
    std::shared_ptr<Shared> shared_;
};

template <class T>
void FileSystemThreads::run(QObject* receiver, std::function<T()> call, std::function<void(std::optional<T>)> done)
{
    // Deliveries run under the threads' lock and only while they are open,
    // so a receiver that closes them first is never posted to once it goes.
    auto deliver = [receiver, done = std::move(done)](std::optional<T> result) {
        QMetaObject::invokeMethod(receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
    };
    submit(Task{Clock::now() + limits_.timeLimit,
                [call = std::move(call), deliver]() -> std::function<void()> {
                    return [deliver, result = call()] { deliver(result); };
                },
                [deliver] { deliver(std::nullopt); }});
}

}  // namespace corvelle
