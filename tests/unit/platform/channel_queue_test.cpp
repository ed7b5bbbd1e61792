#include "base/json.hpp"
#include "platform/channel_queue.hpp"

#include <atomic>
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

namespace corvantile::platform {
namespace {

TEST(ChannelQueue, AFloodingSenderWaitsForThePageAndLosesNothing) {
    ChannelQueue queue;
    const std::string line(1000, 'x');
    std::atomic<int> pushed = 0;
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) {
            queue.wait_for_room(4000);
            (void)queue.push(1, 0, "\"" + std::to_string(i) + line + "\"");
            ++pushed;
        }
    });
    // The page takes small batches until everything has arrived; the queue never holds much
    // more than the bound (one message may go beyond it).
    std::string received;
    int taken = 0;
    while (taken < 100) {
        EXPECT_LE(queue.size(), 5u);
        if (auto batch = queue.take_batch(0, 1)) {
            received += *batch;
            ++taken;
        }
    }
    sender.join();
    EXPECT_EQ(pushed.load(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(received.find("\"" + std::to_string(i) + line), std::string::npos) << i;
}

TEST(ChannelQueue, ClosingReleasesAWaitingSender) {
    ChannelQueue queue;
    (void)queue.push(1, 0, std::string(100, 'x'));
    std::thread sender([&] { queue.wait_for_room(10); });
    queue.close();
    sender.join();
    EXPECT_FALSE(queue.push(1, 0, "1")) << "the page is gone: nothing is queued";
    EXPECT_EQ(queue.size(), 0u);
}

// A page that takes nothing (a stuck main loop) holds a sender only as long as its limit: the
// wait reports that no room came, and the message is still queued, not lost.
TEST(ChannelQueue, ASenderWaitsForAPageThatTakesNothingOnlyUntilItsLimit) {
    ChannelQueue queue;
    (void)queue.push(1, 0, std::string(100, 'x'));
    EXPECT_FALSE(queue.wait_for_room(10, std::chrono::milliseconds(1)));
    (void)queue.push(1, 0, "1");
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.wait_for_room(1000, std::chrono::milliseconds(1)));
}

} // namespace
} // namespace corvantile::platform
