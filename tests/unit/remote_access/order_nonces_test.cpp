/*
 * Checks that a signed order is accepted once and then refused, within one run, after a reload,
 * and when several threads bring it together. SavedState signs an order with the test key and
 * hands it to RemoteOrders, which remembers its nonce in the RemoteAccessState record. Building a
 * second SavedState on the same folder plays the part of a restart, so what it knows must have
 * come from the file.
 */
#include "remote_access/order_nonces.hpp"
#include "remote_access/remote_orders.hpp"
#include "test_support/fake_power_inhibitor.hpp"
#include "test_support/order_signer.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace corvantile {
namespace {

using test_support::order_payload;
using test_support::OrderSigner;
using test_support::TempDir;

// The remote-access state of a data folder, loaded from its file as at start-up and switched
// on, with its orders checked against the tests' key.
struct SavedState {
    explicit SavedState(const std::string& folder) {
        state.load(folder);
        state.persisted.with([](Persisted& record) { record.on = true; });
        // Orders are signed for one device, so the id of the loaded record is kept for say_order.
        device_id = state.persisted.with([](const Persisted& record) { return record.device_id; });
    }
    std::vector<UsedNonce> used() {
        // The lambda returns by value, so the caller gets a copy to go through outside with().
        return state.persisted.with([](const Persisted& record) { return record.used; });
    }
    // A follow-up message's order for `nonce`, for the message "hello" into run "s".
    std::string say_order(std::string_view nonce, std::uint64_t now) const {
        // The time is the caller's, so many orders can share one reading of the clock.
        return signer.sign(order_payload("say", "s", device_id, now, nonce));
    }
    Result<void> say(const std::string& order) {
        return orders.accept_message(order, "s", "hello");
    }

    // The order of the members matters: state holds on to power, and orders is built from state
    // and the signer's key, so each must be constructed after what it uses.
    OrderSigner signer;
    test_support::FakePowerInhibitor power;
    RemoteAccessState state{[](std::string_view) {}, power};
    RemoteOrders orders{state, signer.key()};
    std::string device_id;
};

TEST(OrderNonces, SixteenThreadsRememberEveryNonceAndAReloadHasThemAll) {
    TempDir dir;
    const std::uint64_t now = now_millis();
    constexpr int kThreads = 16;
    constexpr int kEach = 12; // 192 in all: within the 200 kept
    {
        // Kept in an inner block, so this state is gone before another one loads the same folder.
        SavedState saved(dir.path());
        // Holds the threads back until all 16 have started; otherwise early ones could finish
        // before later ones begin, and nothing would overlap.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it; the rest can be
            // references, as the threads are joined before those objects go away.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) {
                    // Thread number and index make the nonce unique, such as "t3-7", so no refusal
                    // can be put down to a repeat.
                    const std::string nonce = "t" + std::to_string(t) + "-" + std::to_string(i);
                    if (!saved.say(saved.say_order(nonce, now)))
                        ++refused;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(refused.load(), 0);
    }
    SavedState reloaded(dir.path());
    const auto used = reloaded.used();
    std::set<std::string> nonces;
    for (const auto& entry : used)
        nonces.insert(entry.nonce);
    // A lost nonce lowers both counts below 192, and one stored twice in place of another lowers
    // only the count of distinct ones.
    EXPECT_EQ(used.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(nonces.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(OrderNonces, AnOrderIsRefusedAgainAfterAReload) {
    TempDir dir;
    // Declared outside the block so that the very same signed text can be presented again after
    // the reload.
    std::string order;
    {
        SavedState saved(dir.path());
        order = saved.say_order("once", now_millis());
        ASSERT_TRUE(saved.say(order));
        auto again = saved.say(order);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the order has already been used");
    }
    SavedState reloaded(dir.path());
    auto after_reload = reloaded.say(order);
    ASSERT_FALSE(after_reload);
    EXPECT_EQ(after_reload.error(), "the order has already been used");
}

// A refused order leaves nothing: the same order with the right text is accepted afterwards.
TEST(OrderNonces, ARefusalRemembersNothing) {
    TempDir dir;
    SavedState saved(dir.path());
    const std::string order = saved.say_order("retry", now_millis());
    // The trailing space is the only difference from the "hello" the order was signed for.
    auto other_text = saved.orders.accept_message(order, "s", "hello ");
    ASSERT_FALSE(other_text);
    EXPECT_EQ(other_text.error(), "the message is not the one that was sent");
    EXPECT_TRUE(saved.used().empty());
    EXPECT_TRUE(saved.say(order));
}

// Threads carrying one order at once: exactly one is accepted, round after round. Without one
// turn from check to remember, several pass the check before any remembers.
TEST(OrderNonces, ThreadsWithOneOrderGiveExactlyOneAcceptance) {
    TempDir dir;
    SavedState saved(dir.path());
    const std::uint64_t now = now_millis();
    // Two sizes of 40 rounds use 80 nonces, well within the 200 kept, so none is dropped while the
    // test runs.
    for (const int thread_count : {2, 8}) {
        for (int round = 0; round < 40; ++round) {
            // A new nonce each round: with a repeated one, the later rounds would count no
            // acceptance at all.
            const std::string order = saved.say_order(
                "shared-" + std::to_string(thread_count) + "-" + std::to_string(round), now);
            std::latch start(thread_count);
            std::atomic<int> accepted{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < thread_count; ++t) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    if (saved.say(order))
                        ++accepted;
                });
            }
            for (auto& thread : threads)
                thread.join();
            // Checked after the joins, because ASSERT returns from the test and destroying a
            // thread that is still joinable ends the process.
            ASSERT_EQ(accepted.load(), 1) << thread_count << " threads, round " << round;
        }
    }
}

} // namespace
} // namespace corvantile
