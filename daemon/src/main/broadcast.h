// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvelle {

using BroadcastMessage = std::shared_ptr<const std::string>;

// A snapshot carries the whole state: a later one makes every earlier one
// worthless to a receiver that has not read it yet.
enum class BroadcastKind { event, snapshot };

namespace detail {
struct BroadcastShared;
struct ReceiverQueue;
}  // namespace detail

class BroadcastReceiver;

// The sending end of a many-to-many channel of serialised events. Every
// receiver sees every message sent after it subscribed, in order, except
// snapshots superseded by a newer one before it read them; and if it falls
// more than `capacity` messages behind, it loses the oldest ones it had not
// read. Copies share one channel.
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity);

    // false when no receiver exists; the message is then dropped.
    bool send(BroadcastMessage message, BroadcastKind kind = BroadcastKind::event) const;
    BroadcastReceiver subscribe() const;
    std::size_t receiver_count() const;

private:
    std::shared_ptr<detail::BroadcastShared> shared_;
};

class BroadcastReceiver {
public:
    struct Received {
        BroadcastMessage message;
        std::uint64_t lost = 0;  // messages skipped because this receiver lagged
    };

    BroadcastReceiver(BroadcastReceiver&& other) noexcept;
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept;
    ~BroadcastReceiver();

    // The next message, or none when the receiver has read everything.
    std::optional<Received> try_receive();

    // Called after every send, on the sender's thread and outside the channel's
    // lock; the receiver's owner typically posts a wake-up to its own executor.
    void on_message(std::function<void()> notify);

private:
    friend class BroadcastSender;
    BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared, std::shared_ptr<detail::ReceiverQueue> queue);
    void unsubscribe();

    std::shared_ptr<detail::BroadcastShared> shared_;
    std::shared_ptr<detail::ReceiverQueue> queue_;
};

}  // namespace corvelle
