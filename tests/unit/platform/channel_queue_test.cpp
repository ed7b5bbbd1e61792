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

using Offer = ChannelQueue::Offer;
using namespace std::chrono_literals;

TEST(ChannelQueue, AFloodingSenderWaitsForThePageAndLosesNothing) {
    ChannelQueue queue;
    const std::string line(1000, 'x');
    std::atomic<int> pushed = 0;
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) {
            const Offer offer =
                queue.push_when_room(1, 0, "\"" + std::to_string(i) + line + "\"", 4000, 1h);
            EXPECT_TRUE(offer == Offer::queued || offer == Offer::queued_flush) << i;
            ++pushed;
        }
    });
    // The page takes small batches until everything has arrived; the queue never holds more
    // than the bound and one message.
    std::string received;
    int taken = 0;
    while (taken < 100) {
        EXPECT_LE(queue.queued_bytes(), 4000u + line.size() + 4);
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
    std::thread sender([&] { EXPECT_EQ(queue.push_when_room(1, 0, "1", 10, 1h), Offer::refused); });
    queue.close();
    sender.join();
    EXPECT_FALSE(queue.push(1, 0, "1")) << "the page is gone: nothing is queued";
    EXPECT_EQ(queue.size(), 0u);
}

// A producer that outruns the page: it floods one channel as fast as it can, and the page
// takes two batches and then nothing more (a stuck main loop). The producer is held only for
// its limit, the queue never grows past its bound, and the channel ends whole: the page has a
// gap-free beginning of the stream and nothing after it. Another channel goes on once the
// page takes again.
TEST(ChannelQueue, AProducerThatOutrunsAPageThatTakesNothingEndsItsChannelWithinTheBound) {
    ChannelQueue queue;
    constexpr std::size_t kBound = 64 * 1024;
    constexpr int kMessages = 2000;
    const std::string line(1000, 'x');
    std::atomic<std::size_t> most_queued = 0;
    std::map<Offer, int> offers;
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i) {
            ++offers[queue.push_when_room(1, 0, "\"" + std::to_string(i) + line + "\"", kBound,
                                          50ms)];
            most_queued = std::max(most_queued.load(), queue.queued_bytes());
        }
    });
    std::vector<int> received;
    auto take = [&](std::uint64_t channel) {
        auto batch = queue.take_batch(0, 8 * 1024);
        if (!batch)
            return false;
        auto parsed = parse_strict(*batch);
        EXPECT_TRUE(parsed) << *batch;
        for (const auto& entry : *parsed)
            if (entry[0] == channel)
                received.push_back(std::stoi(entry[1].get<std::string>()));
        return true;
    };
    // The page keeps up for two batches, then takes nothing until the producer is done.
    for (int batches = 0; batches < 2;)
        batches += take(1) ? 1 : 0;
    producer.join();

    EXPECT_LE(most_queued.load(), kBound + line.size() + 8);
    EXPECT_EQ(offers[Offer::ended], 1);
    EXPECT_EQ(offers[Offer::ended] + offers[Offer::refused] + offers[Offer::queued] +
                  offers[Offer::queued_flush],
              kMessages);
    EXPECT_GT(offers[Offer::refused], 0);
    // The ended channel takes nothing more, not even from the main thread.
    EXPECT_EQ(queue.push_when_room(1, 0, "\"late\"", kBound, 50ms), Offer::refused);
    EXPECT_FALSE(queue.push(1, 0, "\"late\""));
    // The page catches up: it gets everything queued before the end, in order and without a
    // hole, and then another channel's messages.
    while (take(1)) {
    }
    ASSERT_FALSE(received.empty());
    for (std::size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], int(i));
    EXPECT_EQ(int(received.size()), offers[Offer::queued] + offers[Offer::queued_flush]);
    EXPECT_EQ(queue.push_when_room(2, 0, "2", kBound, 1h), Offer::queued_flush);
    EXPECT_EQ(queue.take_batch(0, kChannelBatchBytes), "[[2,2]]");
}

} // namespace
} // namespace corvantile::platform
