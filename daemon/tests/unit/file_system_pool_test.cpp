// SPDX-License-Identifier: MIT
#include "platform/file_system_pool.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace corvelle;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for a system call on a file system that stopped answering: it
// returns only when the test lets it.
class Hang {
public:
    std::function<int()> call()
    {
        return [gate = gate_, entered = entered_] {
            entered->set_value();
            gate.wait();
            return -1;
        };
    }
    void wait_until_entered() { entered_future_.wait(); }
    void release() { opened_.set_value(); }

private:
    std::promise<void> opened_;
    std::shared_future<void> gate_ = opened_.get_future().share();
    std::shared_ptr<std::promise<void>> entered_ = std::make_shared<std::promise<void>>();
    std::future<void> entered_future_ = entered_->get_future();
};

struct Answer {
    std::optional<int> value;
    Clock::duration after{};
};

class FileSystemPoolTest : public ::testing::Test {
protected:
    // One answer slot per call, filled on this thread when `ioc` runs.
    std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
    std::optional<boost::asio::io_context> ioc{std::in_place};

    void ask(FileSystemPool& pool, std::function<int()> call)
    {
        const auto asked = Clock::now();
        pool.run<int>(std::move(call), [answers = answers, asked](std::optional<int> value) {
            answers->push_back({value, Clock::now() - asked});
        });
    }

    // Runs the timers' executor until `count` answers came, or for `at_most`.
    void run_until(std::size_t count, Clock::duration at_most = 5s)
    {
        const auto deadline = Clock::now() + at_most;
        while (answers->size() < count && Clock::now() < deadline) {
            ioc->restart();
            ioc->run_for(5ms);
        }
    }
};

FileSystemPool::Limits limits(unsigned threads, unsigned max_threads, std::chrono::milliseconds time_limit)
{
    FileSystemPool::Limits limits;
    limits.threads = threads;
    limits.max_threads = max_threads;
    limits.max_waiting = 16;
    limits.time_limit = time_limit;
    return limits;
}

TEST_F(FileSystemPoolTest, HeldCallTimesOutWhileOthersAreAnswered)
{
    FileSystemPool pool(ioc->get_executor(), limits(1, 3, 1000ms));
    Hang hang;
    ask(pool, hang.call());
    ask(pool, [] { return 7; });
    run_until(1);
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->at(0).value, 7);
    EXPECT_LT(answers->at(0).after, 500ms);

    run_until(2);
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ(answers->at(1).value, std::nullopt);
    EXPECT_GE(answers->at(1).after, 1000ms);

    // Its late result reaches nobody.
    hang.release();
    run_until(3, 300ms);
    EXPECT_EQ(answers->size(), 2u);
}

TEST_F(FileSystemPoolTest, EveryThreadHeldRefusesAtOnceUntilOneComesBack)
{
    FileSystemPool pool(ioc->get_executor(), limits(1, 2, 400ms));
    Hang first, second;
    ask(pool, first.call());
    ask(pool, second.call());
    run_until(2);
    ASSERT_EQ(answers->size(), 2u);

    std::atomic<bool> ran = false;
    ask(pool, [&ran] { ran = true; return 1; });
    run_until(3);
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_EQ(answers->at(2).value, std::nullopt);
    EXPECT_LT(answers->at(2).after, 200ms);
    EXPECT_FALSE(ran);

    first.release();
    second.release();
    std::optional<int> later;
    for (const auto until = Clock::now() + 2s; !later && Clock::now() < until;) {
        std::this_thread::sleep_for(5ms);  // the released threads need a moment to come back
        ask(pool, [] { return 2; });
        run_until(answers->size() + 1);
        later = answers->back().value;
    }
    EXPECT_EQ(later, 2);
}

TEST_F(FileSystemPoolTest, CallThatWaitedPastItsLimitNeverStarts)
{
    FileSystemPool pool(ioc->get_executor(), limits(1, 1, 100ms));
    Hang hang;
    ask(pool, hang.call());
    std::atomic<bool> ran = false;
    ask(pool, [&ran] { ran = true; return 1; });
    run_until(2);
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ(answers->at(0).value, std::nullopt);
    EXPECT_EQ(answers->at(1).value, std::nullopt);

    hang.release();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran);
}

TEST_F(FileSystemPoolTest, ClosingLeavesHeldThreadsBehind)
{
    auto pool = std::make_unique<FileSystemPool>(ioc->get_executor(), limits(1, 2, 100ms));
    Hang hang;
    ask(*pool, hang.call());
    hang.wait_until_entered();
    std::atomic<bool> ran = false;
    pool->close();
    ask(*pool, [&ran] { ran = true; return 1; });
    const auto closing = Clock::now();
    pool.reset();
    EXPECT_LT(Clock::now() - closing, 200ms);

    run_until(2);
    ASSERT_EQ(answers->size(), 2u);
    EXPECT_EQ(answers->at(0).value, std::nullopt);  // its time limit still answers
    EXPECT_EQ(answers->at(1).value, std::nullopt);  // refused: the pool is closed
    EXPECT_FALSE(ran);

    // As at shutdown: the executor is gone when the held call returns, and
    // the call must not reach for it.
    ioc.reset();
    hang.release();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers->size(), 2u);
}

}  // namespace
