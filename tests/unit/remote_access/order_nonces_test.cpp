#include "base/json.hpp"
#include "base/state_file.hpp"
#include "remote_access/order_nonces.hpp"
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

constexpr std::string_view kDevice = "0b7e6a52-3f1c-4d2e-9a8b-123456789abc";

// A record kept in a real file, shaped as the remote-access state keeps it: the record behind
// its own lock, saved with one save lock held from the snapshot to the rename, so the last
// save written is the newest snapshot.
class FileOrderStore : public OrderStore {
public:
    explicit FileOrderStore(std::string path) : m_path(std::move(path)) {
        const std::string text = test_support::read_file(m_path);
        if (text.empty())
            return;
        const Json saved = parse_strict(text).value();
        m_on = saved.at("on").get<bool>();
        m_device_id = saved.at("deviceId").get<std::string>();
        m_used = read_used_orders(saved.at("used")).value();
    }

    void with_order_record(const std::function<void(OrderRecordView)>& fn) override {
        std::lock_guard lock(m_record);
        fn(OrderRecordView{m_on, m_device_id, m_used});
    }
    void save_order_record() override {
        std::lock_guard save(m_save);
        OrderedJson record;
        {
            std::lock_guard lock(m_record);
            record["deviceId"] = m_device_id;
            record["on"] = m_on;
            record["used"] = used_orders_json(m_used);
        }
        ASSERT_TRUE(write_state_file(m_path, to_pretty(record)));
    }

    std::vector<UsedOrder> used() {
        std::lock_guard lock(m_record);
        return m_used;
    }

private:
    std::string m_path;
    std::mutex m_save;
    std::mutex m_record;
    bool m_on = true;
    std::string m_device_id = std::string(kDevice);
    std::vector<UsedOrder> m_used;
};

// What a caller does with an order: its turn, check_order, a check of its own, remember.
Result<void> accept(OrderStore& store, const Order& order, std::string_view session,
                    std::uint64_t now) {
    OrderTurn turn(store);
    if (auto checked = check_order(turn, order, "run", session, now); !checked)
        return checked;
    if (order.ps != sha256_hex("hello"))
        return make_error("the prompt is not the one that was sent");
    remember_order(std::move(turn), order, now);
    return {};
}

Order decoded(const OrderSigner& signer, std::string_view session, std::uint64_t now,
              std::string_view nonce) {
    return decode_order(signer.sign(order_payload("run", session, kDevice, now, nonce)),
                        signer.key())
        .value();
}

TEST(OrderNonces, SixteenThreadsRememberEveryNonceAndAReloadHasThemAll) {
    TempDir dir;
    const std::string path = dir.path() + "/remote-access.json";
    const OrderSigner signer;
    const std::uint64_t now = now_millis();
    constexpr int kThreads = 16;
    constexpr int kEach = 12; // 192 in all: within the 200 kept
    {
        FileOrderStore store(path);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> refused{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) {
                    const std::string nonce = "t" + std::to_string(t) + "-" + std::to_string(i);
                    if (!accept(store, decoded(signer, "s", now, nonce), "s", now))
                        ++refused;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(refused.load(), 0);
    }
    FileOrderStore reloaded(path);
    const auto used = reloaded.used();
    std::set<std::string> nonces;
    for (const auto& entry : used)
        nonces.insert(entry.nonce);
    EXPECT_EQ(used.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(nonces.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(OrderNonces, AnOrderIsRefusedAgainAfterAReload) {
    TempDir dir;
    const std::string path = dir.path() + "/remote-access.json";
    const OrderSigner signer;
    const std::uint64_t now = now_millis();
    const Order order = decoded(signer, "s", now, "once");
    {
        FileOrderStore store(path);
        ASSERT_TRUE(accept(store, order, "s", now));
        auto again = accept(store, order, "s", now);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "the order has already been used");
    }
    FileOrderStore reloaded(path);
    auto after_reload = accept(reloaded, order, "s", now + 1);
    ASSERT_FALSE(after_reload);
    EXPECT_EQ(after_reload.error(), "the order has already been used");
}

// A refused order leaves nothing: a corrected request with it is accepted afterwards.
TEST(OrderNonces, ARefusalRemembersNothing) {
    TempDir dir;
    FileOrderStore store(dir.path() + "/remote-access.json");
    const OrderSigner signer;
    const std::uint64_t now = now_millis();
    Order order = decoded(signer, "s", now, "retry");
    order.ps = sha256_hex("another prompt");
    EXPECT_FALSE(accept(store, order, "s", now));
    EXPECT_TRUE(store.used().empty());
    order.ps = sha256_hex("hello");
    EXPECT_TRUE(accept(store, order, "s", now));
}

// Threads carrying one order at once: exactly one is accepted, round after round. Without one
// turn from check to remember, several pass the check before any remembers.
TEST(OrderNonces, ThreadsWithOneOrderGiveExactlyOneAcceptance) {
    TempDir dir;
    FileOrderStore store(dir.path() + "/remote-access.json");
    const OrderSigner signer;
    const std::uint64_t now = now_millis();
    for (const int thread_count : {2, 8}) {
        for (int round = 0; round < 40; ++round) {
            const std::string nonce =
                "shared-" + std::to_string(thread_count) + "-" + std::to_string(round);
            const Order order = decoded(signer, "s", now, nonce);
            std::latch start(thread_count);
            std::atomic<int> accepted{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < thread_count; ++t) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    if (accept(store, order, "s", now))
                        ++accepted;
                });
            }
            for (auto& thread : threads)
                thread.join();
            ASSERT_EQ(accepted.load(), 1) << thread_count << " threads, round " << round;
        }
    }
}

} // namespace
} // namespace corvantile
