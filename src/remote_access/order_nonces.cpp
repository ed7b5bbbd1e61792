#include "remote_access/order_nonces.hpp"

#include <algorithm>

namespace corvantile {

OrderStore::~OrderStore() = default;

void record_used_order(std::vector<UsedOrder>& used, const Order& order, std::uint64_t now) {
    std::erase_if(used, [now](const UsedOrder& entry) {
        return saturating_add(entry.expiry, kOrderClockSlackMillis) < now;
    });
    used.push_back(UsedOrder{order.n, order.exp});
    if (used.size() > kMaxUsedOrders)
        used.erase(used.begin(), used.end() - static_cast<std::ptrdiff_t>(kMaxUsedOrders));
}

Json used_orders_json(std::span<const UsedOrder> used) {
    Json entries = Json::array();
    for (const UsedOrder& entry : used)
        entries.push_back(Json::array({entry.nonce, entry.expiry}));
    return entries;
}

std::optional<std::vector<UsedOrder>> read_used_orders(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<UsedOrder> used;
    used.reserve(value.size());
    for (const Json& entry : value) {
        // A negative expiry parses as a signed integer and a fraction as a float: only an
        // unsigned integer is an expiry.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !entry[1].is_number_unsigned())
            return std::nullopt;
        used.push_back(UsedOrder{entry[0].get<std::string>(), entry[1].get<std::uint64_t>()});
    }
    return used;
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
