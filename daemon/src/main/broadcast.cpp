// SPDX-License-Identifier: MIT
#include "main/broadcast.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace corvelle {

namespace detail {

// What one receiver has yet to read. Messages are shared between the queues,
// so a message costs its bytes once, for as long as some receiver still needs
// it; a receiver that lags holds at most one snapshot and `capacity` messages.
struct ReceiverQueue {
    struct Entry {
        BroadcastMessage message;
        BroadcastKind kind;
    };

    std::deque<Entry> unread;
    std::uint64_t lost = 0;  // dropped for lack of room since the last read
    std::function<void()> notify;

    void push(BroadcastMessage message, BroadcastKind kind, std::size_t capacity)
    {
        if (kind == BroadcastKind::snapshot)
            std::erase_if(unread, [](const Entry& e) { return e.kind == BroadcastKind::snapshot; });
        unread.push_back({std::move(message), kind});
        while (unread.size() > capacity) {
            unread.pop_front();
            ++lost;
        }
    }
};

struct BroadcastShared {
    explicit BroadcastShared(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::vector<std::shared_ptr<ReceiverQueue>> receivers;
};

}  // namespace detail

BroadcastSender::BroadcastSender(std::size_t capacity)
    : shared_(std::make_shared<detail::BroadcastShared>(capacity))
{
}

bool BroadcastSender::send(BroadcastMessage message, BroadcastKind kind) const
{
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->receivers.empty())
            return false;
        for (const auto& r : shared_->receivers) {
            r->push(message, kind, shared_->capacity);
            if (r->notify)
                wake.push_back(r->notify);
        }
    }
    for (auto& w : wake)
        w();
    return true;
}

BroadcastReceiver BroadcastSender::subscribe() const
{
    auto queue = std::make_shared<detail::ReceiverQueue>();
    std::lock_guard lock(shared_->mutex);
    shared_->receivers.push_back(queue);
    return BroadcastReceiver(shared_, std::move(queue));
}

std::size_t BroadcastSender::receiver_count() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers.size();
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared,
                                     std::shared_ptr<detail::ReceiverQueue> queue)
    : shared_(std::move(shared)), queue_(std::move(queue))
{
}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : shared_(std::move(other.shared_)), queue_(std::move(other.queue_))
{
}

BroadcastReceiver& BroadcastReceiver::operator=(BroadcastReceiver&& other) noexcept
{
    if (this != &other) {
        unsubscribe();
        shared_ = std::move(other.shared_);
        queue_ = std::move(other.queue_);
    }
    return *this;
}

BroadcastReceiver::~BroadcastReceiver() { unsubscribe(); }

void BroadcastReceiver::unsubscribe()
{
    if (!shared_)
        return;
    std::lock_guard lock(shared_->mutex);
    auto& rs = shared_->receivers;
    rs.erase(std::remove(rs.begin(), rs.end(), queue_), rs.end());
    shared_.reset();
    queue_.reset();
}

std::optional<BroadcastReceiver::Received> BroadcastReceiver::try_receive()
{
    std::lock_guard lock(shared_->mutex);
    if (queue_->unread.empty())
        return std::nullopt;
    Received r{std::move(queue_->unread.front().message), std::exchange(queue_->lost, 0)};
    queue_->unread.pop_front();
    return r;
}

void BroadcastReceiver::on_message(std::function<void()> notify)
{
    std::lock_guard lock(shared_->mutex);
    queue_->notify = std::move(notify);
}

}  // namespace corvelle
