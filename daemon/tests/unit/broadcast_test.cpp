#include "main/async_mutex.h"
#include "main/broadcast.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

using namespace corvelle;

namespace {

BroadcastMessage msg(int n) { return std::make_shared<const std::string>(std::to_string(n)); }

std::vector<std::string> drain(BroadcastReceiver& r, std::uint64_t* lost = nullptr)
{
    std::vector<std::string> out;
    while (auto got = r.try_receive()) {
        if (lost)
            *lost += got->lost;
        out.push_back(*got->message);
    }
    return out;
}

TEST(Broadcast, WithoutReceiversMessagesAreDropped)
{
    BroadcastSender sender(4);
    EXPECT_FALSE(sender.send(msg(1)));
    auto r = sender.subscribe();
    EXPECT_TRUE(sender.send(msg(2)));
    EXPECT_EQ(drain(r), std::vector<std::string>{"2"});  // nothing from before it subscribed
}

TEST(Broadcast, LaggingReceiverLosesTheOldestAndCatchesUp)
{
    BroadcastSender sender(4);
    auto slow = sender.subscribe();
    auto fast = sender.subscribe();
    std::vector<std::string> fast_seen;
    for (int i = 1; i <= 10; ++i) {
        sender.send(msg(i));
        for (auto& m : drain(fast))
            fast_seen.push_back(m);
    }
    EXPECT_EQ(fast_seen.size(), 10u);

    std::uint64_t lost = 0;
    EXPECT_EQ(drain(slow, &lost), (std::vector<std::string>{"7", "8", "9", "10"}));
    EXPECT_EQ(lost, 6u);

    sender.send(msg(11));  // after lagging, the receiver works as before
    EXPECT_EQ(drain(slow, &lost), std::vector<std::string>{"11"});
    EXPECT_EQ(lost, 6u);
}

TEST(Broadcast, NotifyIsCalledPerSendAndDroppedReceiversLeave)
{
    BroadcastSender sender(256);
    int woken = 0;
    {
        auto r = sender.subscribe();
        r.on_message([&] { ++woken; });
        sender.send(msg(1));
        sender.send(msg(2));
        EXPECT_EQ(sender.receiver_count(), 1u);
    }
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(sender.receiver_count(), 0u);
    EXPECT_FALSE(sender.send(msg(3)));
}

TEST(AsyncMutex, GrantsInRequestOrderAndOneAtATime)
{
    boost::asio::io_context ioc;
    AsyncMutex mutex;
    std::vector<int> order;
    std::vector<AsyncMutex::Guard> held;
    int holders = 0;
    for (int i = 0; i < 5; ++i) {
        mutex.async_lock(ioc.get_executor(), [&, i](AsyncMutex::Guard g) {
            ++holders;
            EXPECT_EQ(holders, 1);
            order.push_back(i);
            held.push_back(std::move(g));
        });
    }
    ioc.run();
    ioc.restart();
    EXPECT_EQ(order, std::vector<int>{0});
    while (!held.empty()) {
        --holders;
        auto g = std::move(held.back());
        held.pop_back();
        g.release();
        ioc.run();
        ioc.restart();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
