#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvelle {

using BroadcastMessage = std::shared_ptr<const std::string>;

namespace detail {
struct BroadcastShared;
struct ReceiverCursor;
}  // namespace detail

class BroadcastReceiver;

// The sending end of a many-to-many channel of serialised events. Every
// receiver sees every message sent after it subscribed, unless it falls more
// than `capacity` messages behind: then it loses the oldest ones it had not read.
// Copies share one channel.
class BroadcastSender {
public:
    explicit BroadcastSender(std::size_t capacity);

    // false when no receiver exists; the message is then dropped.
    bool send(BroadcastMessage message) const;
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
    BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared, std::shared_ptr<detail::ReceiverCursor> cursor);
    void unsubscribe();

    std::shared_ptr<detail::BroadcastShared> shared_;
    std::shared_ptr<detail::ReceiverCursor> cursor_;
};

}  // namespace corvelle
