#pragma once

#include "base/result.hpp"
#include "remote_access/signed_orders.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The replay memory keeps at most this many accepted orders, the newest.
inline constexpr std::size_t kMaxUsedNonces = 200;

// Records an accepted order: drops the entries whose order could no longer pass the expiry
// check at `now` (expiry plus two minutes before it; the others keep their order), appends
// (nonce, expiry), and drops the oldest while more than 200 remain. So a second use of an
// order is refused for as long as the order would otherwise be valid. Pure.
void record_used_order(std::vector<UsedNonce>& used, const Order& order, std::uint64_t now);

// What orders read and change of the persisted remote-access record, under its lock.
struct OrderRecordView {
    bool on;
    const std::string& device_id;
    std::vector<UsedNonce>& used;
};

// What signed orders need of the remote-access state: its persisted record behind its lock,
// its save, and the orders lock. The orders lock is held for one order's whole handling (see
// OrderTurn) and is always taken before, and released after, the record's lock.
class OrderStore {
public:
    OrderStore() = default;
    OrderStore(const OrderStore&) = delete;
    OrderStore& operator=(const OrderStore&) = delete;
    virtual ~OrderStore();

    // Runs `fn` under the record's lock and releases it before returning. `fn` writes no file.
    // Any thread.
    virtual void with_order_record(const std::function<void(OrderRecordView)>& fn) = 0;
    // Writes the record out; a failure is the store's to log. Takes no lock of the caller's.
    // Any thread.
    virtual void save_order_record() = 0;

private:
    friend class OrderTurn;
    std::mutex m_orders;
};

// One order's turn, from check_order to remember_order or refusal: while it is held no other
// order is checked or remembered, so two requests carrying one nonce cannot both pass the
// check before either is remembered. Dropping the turn is the refusal. Move-only.
class OrderTurn {
public:
    // Blocks while another order has its turn. Any thread.
    explicit OrderTurn(OrderStore& store) : m_store(&store), m_lock(store.m_orders) {}

    OrderStore& store() const { return *m_store; }

private:
    friend void remember_order(OrderTurn turn, const Order& order, std::uint64_t now);

    OrderStore* m_store;
    std::unique_lock<std::mutex> m_lock;
};

// judge_order against the store's record, read under its lock; changes nothing. `now` is
// now_millis taken once by the caller for the whole handling. Any thread.
Result<void> check_order(const OrderTurn& turn, const Order& order, std::string_view purpose,
                         std::string_view session_id, std::uint64_t now);

// Records the accepted order under the record's lock, ends the turn, then saves (a failed save
// leaves the order remembered in memory). After all of the caller's own checks passed, with
// the same `now`. Any thread; blocks on the disk.
void remember_order(OrderTurn turn, const Order& order, std::uint64_t now);

} // namespace corvantile
