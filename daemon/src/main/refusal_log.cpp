// SPDX-License-Identifier: MIT
#include "main/refusal_log.h"

#include <spdlog/spdlog.h>

namespace corvelle {

RefusalLog::RefusalLog(boost::asio::any_io_executor executor, unsigned per_second)
    : per_second_(per_second), summary_(std::move(executor))
{
}

bool RefusalLog::admit()
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (now - second_start_ >= std::chrono::seconds(1)) {
        write_summary_locked();  // before the new second's lines, should its timer not have run yet
        second_start_ = now;
        logged_ = 0;
    }
    if (logged_ < per_second_) {
        ++logged_;
        return true;
    }
    ++unlogged_;
    if (!summary_due_) {
        summary_due_ = true;
        summary_.expires_at(second_start_ + std::chrono::seconds(1));
        summary_.async_wait([this](boost::system::error_code ec) { on_second_over(ec); });
    }
    return false;
}

void RefusalLog::on_second_over(boost::system::error_code ec)
{
    if (ec)
        return;
    std::lock_guard lock(mutex_);
    // A wait that had already finished when a new second began and the
    // summary was written there: that second's own wait writes its summary.
    if (Clock::now() - second_start_ < std::chrono::seconds(1))
        return;
    write_summary_locked();
}

void RefusalLog::write_summary_locked()
{
    summary_due_ = false;
    if (unlogged_ == 0)
        return;
    spdlog::warn("{} more {} refused", unlogged_, unlogged_ == 1 ? "connection" : "connections");
    unlogged_ = 0;
}

}  // namespace corvelle
