// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace corvelle {

// Another user may open connections as fast as the kernel accepts them, and
// each one it gets refused would cost a log line: the log would grow by
// megabytes a second. Refusals are logged at most `per_second` a second; the
// rest are counted and reported in one line, "<N> more connections refused",
// once their second is over. Safe to use from any thread.
class RefusalLog {
public:
    RefusalLog(boost::asio::any_io_executor executor, unsigned per_second = 10);

    // True when this refusal may be logged; otherwise it is only counted.
    bool admit();

private:
    using Clock = std::chrono::steady_clock;

    void write_summary_locked();
    void on_second_over(boost::system::error_code ec);

    const unsigned per_second_;
    std::mutex mutex_;
    Clock::time_point second_start_{};
    unsigned logged_ = 0;
    std::uint64_t unlogged_ = 0;
    bool summary_due_ = false;
    boost::asio::steady_timer summary_;  // touched only under mutex_
};

}  // namespace corvelle
