/*
 * Keeps the replay memory of signed orders. check_order judges an order against the stored record
 * and remember_order adds its nonce; one OrderTurn spans both, so no other order comes between
 * them.
 */
#include "remote_access/order_nonces.hpp"

#include <algorithm>

namespace corvantile {

OrderStore::~OrderStore() = default;

void record_used_order(std::vector<UsedNonce>& used, const Order& order, std::uint64_t now) {
    std::erase_if(used, [now](const UsedNonce& entry) {
        // With two minutes of slack, an expiry of 1,000,000 is kept up to now = 1,120,000 and
        // dropped at 1,120,001. Saturating keeps a huge expiry from wrapping round and being
        // dropped early.
        return saturating_add(entry.expiry, kOrderClockSlackMillis) < now;
    });
    used.push_back(UsedNonce{order.n, order.exp});
    if (used.size() > kMaxUsedNonces)
        used.erase(used.begin(), used.end() - static_cast<std::ptrdiff_t>(kMaxUsedNonces));
}

Result<void> check_order(const OrderTurn& turn, const Order& order, std::string_view purpose,
                         std::string_view session_id, std::uint64_t now) {
    Result<void> verdict;
    turn.store().with_order_record([&](OrderRecordView record) {
        verdict = judge_order(OrderFacts{record.on, record.device_id, record.used}, order, purpose,
                              session_id, now);
    });
    return verdict;
}

void remember_order(OrderTurn turn, const Order& order, std::uint64_t now) {
    OrderStore& store = turn.store();
    store.with_order_record(
        [&](OrderRecordView record) { record_used_order(record.used, order, now); });
    // The nonce is in memory now, where the next order's check looks: the turn can end before
    // the disk is written.
    turn.m_lock.unlock();
    store.save_order_record();
}

} // namespace corvantile
