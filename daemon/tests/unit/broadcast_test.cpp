// SPDX-License-Identifier: MIT
#include "main/async_mutex.h"
#include "main/broadcast.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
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

// Sends "s1 e1 s2 ..." in order: names starting with 's' as snapshots, the
// rest as plain events.
void send_all(const BroadcastSender& sender, std::string_view names)
{
    std::size_t start = 0;
    while (start < names.size()) {
        const std::size_t end = std::min(names.find(' ', start), names.size());
        const std::string name(names.substr(start, end - start));
        sender.send(std::make_shared<const std::string>(name),
                    name.front() == 's' ? BroadcastKind::snapshot : BroadcastKind::event);
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

TEST(Broadcast, UnreadSnapshotsGiveWayToTheNewestAndOtherEventsKeepTheirOrder)
{
    struct Case {
        const char* read_before;  // sent and read before the receiver lags
        const char* sent;         // sent while the receiver does not read
        const char* received;     // what it then reads
    };
    const Case cases[] = {
        {"", "s1 s2 s3", "s3"},
        {"", "s1 e1 s2", "e1 s2"},
        {"", "e1 s1 e2 s2 e3", "e1 e2 s2 e3"},
        {"", "s1 e1 e2", "s1 e1 e2"},  // nothing newer: the snapshot stays in its place
        {"s1", "e1 s2 s3", "e1 s3"},   // what was read is not taken back
        {"", "e1 e2", "e1 e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read_before) + " | " + c.sent);
        BroadcastSender sender(256);
        auto lagging = sender.subscribe();
        send_all(sender, c.read_before);
        drain(lagging);
        send_all(sender, c.sent);
        std::uint64_t lost = 0;
        EXPECT_EQ(joined(drain(lagging, &lost)), c.received);
        EXPECT_EQ(lost, 0u);  // superseded is not lost
    }
}

TEST(Broadcast, ReceiverThatKeepsUpGetsEverySnapshot)
{
    BroadcastSender sender(256);
    auto lagging = sender.subscribe();
    auto reading = sender.subscribe();
    std::vector<std::string> seen;
    for (const char* name : {"s1", "e1", "s2", "s3"}) {
        send_all(sender, name);
        for (auto& m : drain(reading))
            seen.push_back(m);
    }
    EXPECT_EQ(joined(seen), "s1 e1 s2 s3");
    EXPECT_EQ(joined(drain(lagging)), "e1 s3");
}

TEST(Broadcast, SupersededSnapshotIsFreedWhileTheReceiverLags)
{
    BroadcastSender sender(256);
    auto lagging = sender.subscribe();
    auto first = std::make_shared<const std::string>("s1");
    std::weak_ptr<const std::string> watch = first;
    sender.send(std::move(first), BroadcastKind::snapshot);
    EXPECT_FALSE(watch.expired());
    sender.send(msg(2), BroadcastKind::snapshot);
    EXPECT_TRUE(watch.expired());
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
