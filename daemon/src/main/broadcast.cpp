#include "main/broadcast.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace corvelle {

namespace detail {

struct ReceiverCursor {
    std::uint64_t next = 0;  // sequence number of the next message to read
    std::function<void()> notify;
};

// Messages are kept only while some receiver has not read them and at most
// `capacity` of them: a stalled client costs a bounded number of messages.
struct BroadcastShared {
    explicit BroadcastShared(std::size_t capacity) : capacity(capacity) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::deque<BroadcastMessage> ring;
    std::uint64_t first_seq = 0;  // sequence number of ring.front()
    std::vector<std::shared_ptr<ReceiverCursor>> receivers;

    std::uint64_t end_seq() const { return first_seq + ring.size(); }

    void drop_read_messages()
    {
        std::uint64_t oldest_needed = end_seq();
        for (const auto& r : receivers)
            oldest_needed = std::min(oldest_needed, r->next);
        while (first_seq < oldest_needed && !ring.empty()) {
            ring.pop_front();
            ++first_seq;
        }
    }
};

}  // namespace detail

BroadcastSender::BroadcastSender(std::size_t capacity)
    : shared_(std::make_shared<detail::BroadcastShared>(capacity))
{
}

bool BroadcastSender::send(BroadcastMessage message) const
{
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->receivers.empty())
            return false;
        shared_->ring.push_back(std::move(message));
        while (shared_->ring.size() > shared_->capacity) {
            shared_->ring.pop_front();
            ++shared_->first_seq;
        }
        for (const auto& r : shared_->receivers)
            if (r->notify)
                wake.push_back(r->notify);
    }
    for (auto& w : wake)
        w();
    return true;
}

BroadcastReceiver BroadcastSender::subscribe() const
{
    auto cursor = std::make_shared<detail::ReceiverCursor>();
    std::lock_guard lock(shared_->mutex);
    cursor->next = shared_->end_seq();
    shared_->receivers.push_back(cursor);
    return BroadcastReceiver(shared_, std::move(cursor));
}

std::size_t BroadcastSender::receiver_count() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers.size();
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared,
                                     std::shared_ptr<detail::ReceiverCursor> cursor)
    : shared_(std::move(shared)), cursor_(std::move(cursor))
{
}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : shared_(std::move(other.shared_)), cursor_(std::move(other.cursor_))
{
}

BroadcastReceiver& BroadcastReceiver::operator=(BroadcastReceiver&& other) noexcept
{
    if (this != &other) {
        unsubscribe();
        shared_ = std::move(other.shared_);
        cursor_ = std::move(other.cursor_);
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
    rs.erase(std::remove(rs.begin(), rs.end(), cursor_), rs.end());
    shared_->drop_read_messages();
    shared_.reset();
    cursor_.reset();
}

std::optional<BroadcastReceiver::Received> BroadcastReceiver::try_receive()
{
    std::lock_guard lock(shared_->mutex);
    Received r;
    if (cursor_->next < shared_->first_seq) {
        r.lost = shared_->first_seq - cursor_->next;
        cursor_->next = shared_->first_seq;
    }
    if (cursor_->next == shared_->end_seq())
        return std::nullopt;
    r.message = shared_->ring[cursor_->next - shared_->first_seq];
    ++cursor_->next;
    shared_->drop_read_messages();
    return r;
}

void BroadcastReceiver::on_message(std::function<void()> notify)
{
    std::lock_guard lock(shared_->mutex);
    cursor_->notify = std::move(notify);
}

}  // namespace corvelle
