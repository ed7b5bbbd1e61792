#include "base/json.hpp"
#include "platform/channel_queue.hpp"

#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace corvantile::platform {
namespace {

TEST(ChannelQueue, FirstPushAsksForOneFlushUntilTheQueueRunsDry) {
    ChannelQueue queue;
    EXPECT_TRUE(queue.push(7, 1, R"({"kind":"a"})"));
    EXPECT_FALSE(queue.push(7, 1, R"({"kind":"b"})"));
    EXPECT_EQ(queue.take_batch(1, kChannelBatchBytes), R"([[7,{"kind":"a"}],[7,{"kind":"b"}]])");
    // Still flushing: a push now rides on the flush in progress.
    EXPECT_FALSE(queue.push(8, 1, "1"));
    EXPECT_EQ(queue.take_batch(1, kChannelBatchBytes), "[[8,1]]");
    EXPECT_EQ(queue.take_batch(1, kChannelBatchBytes), std::nullopt);
    // Idle again: the next push schedules a flush.
    EXPECT_TRUE(queue.push(8, 1, "2"));
}

TEST(ChannelQueue, BatchesAreCutBySizeButNeverEmpty) {
    ChannelQueue queue;
    const std::string big(100, 'x');
    for (int i = 0; i < 5; ++i)
        (void)queue.push(1, 0, '"' + big + '"');
    int batches = 0;
    std::size_t messages = 0;
    while (auto batch = queue.take_batch(0, 250)) {
        auto parsed = parse_strict(*batch);
        ASSERT_TRUE(parsed) << *batch;
        EXPECT_GE(parsed->size(), 1u);
        messages += parsed->size();
        ++batches;
    }
    EXPECT_EQ(messages, 5u);
    EXPECT_EQ(batches, 3);
    // A single message larger than the cap still goes, alone.
    (void)queue.push(1, 0, '"' + std::string(1000, 'y') + '"');
    EXPECT_TRUE(queue.take_batch(0, 10));
}

TEST(ChannelQueue, MessagesOfAnEarlierDocumentAreDropped) {
    ChannelQueue queue;
    (void)queue.push(1, 3, "\"old\"");
    (void)queue.push(2, 4, "\"new\"");
    (void)queue.push(1, 3, "\"old again\"");
    EXPECT_EQ(queue.take_batch(4, kChannelBatchBytes), R"([[2,"new"]])");
    EXPECT_EQ(queue.size(), 0u);
}

TEST(ChannelQueue, EachSendersOrderSurvivesConcurrentSenders) {
    ChannelQueue queue;
    constexpr int kPerSender = 5000;
    std::vector<std::thread> senders;
    for (std::uint64_t channel = 1; channel <= 4; ++channel)
        senders.emplace_back([&, channel] {
            for (int i = 0; i < kPerSender; ++i)
                (void)queue.push(channel, 0, std::to_string(i));
        });
    for (auto& t : senders)
        t.join();
    std::map<std::uint64_t, int> next;
    while (auto batch = queue.take_batch(0, kChannelBatchBytes)) {
        auto parsed = parse_strict(*batch);
        ASSERT_TRUE(parsed);
        for (const auto& entry : *parsed) {
            auto channel = entry[0].get<std::uint64_t>();
            EXPECT_EQ(entry[1].get<int>(), next[channel]++);
        }
    }
    for (std::uint64_t channel = 1; channel <= 4; ++channel)
        EXPECT_EQ(next[channel], kPerSender);
}

} // namespace
} // namespace corvantile::platform
