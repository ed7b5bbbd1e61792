/*
 * Holds channel messages between the threads that send them and the page that receives them, all
 * under one mutex. Both push paths end in queue_locked, and the first message to reach an idle
 * queue tells its caller to schedule a flush. That flush has to keep calling take_batch until it
 * returns none, because only the empty answer makes the queue idle and lets a later push ask for
 * another flush.
 */
#include "platform/channel_queue.hpp"

namespace corvantile::platform {

bool ChannelQueue::push(std::uint64_t channel, std::uint64_t generation, std::string message_json) {
    std::lock_guard lock(m_mutex);
    return queue_locked(channel, generation, std::move(message_json));
}

// Needs m_mutex held. False means either dropped or covered by a flush already scheduled; the
// caller has nothing to schedule in both cases.
bool ChannelQueue::queue_locked(std::uint64_t channel, std::uint64_t generation,
                                std::string message_json) {
    if (m_closed || m_ended.contains(channel))
        return false;
    m_bytes += message_json.size();
    m_entries.push_back({channel, generation, std::move(message_json)});
    if (m_flush_scheduled)
        return false;
    m_flush_scheduled = true;
    return true;
}

std::optional<std::string> ChannelQueue::take_batch(std::uint64_t current_generation,
                                                    std::size_t max_bytes) {
    std::lock_guard lock(m_mutex);
    std::string batch;
    std::size_t count = 0;
    while (!m_entries.empty()) {
        Entry& next = m_entries.front();
        if (next.generation != current_generation) {
            m_bytes -= next.message.size();
            m_entries.pop_front();
            continue;
        }
        // The first message goes in whatever its size, or one longer than max_bytes would block
        // the queue for good.
        if (count > 0 && batch.size() + next.message.size() > max_bytes)
            break;
        // The text is spliced in unparsed: "a" on channel 1 and "b" on channel 2 give
        // [[1,"a"],[2,"b"]].
        batch += count == 0 ? "[[" : ",[";
        batch += std::to_string(next.channel);
        batch += ',';
        batch += next.message;
        batch += ']';
        ++count;
        m_bytes -= next.message.size();
        m_entries.pop_front();
    }
    // Dropped stale messages free room too, so waiters are woken even when no batch comes out.
    m_room.notify_all();
    if (count == 0) {
        m_flush_scheduled = false;
        return std::nullopt;
    }
    batch += ']';
    return batch;
}

ChannelQueue::Offer ChannelQueue::push_when_room(std::uint64_t channel, std::uint64_t generation,
                                                 std::string message_json, std::size_t max_bytes,
                                                 std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (m_closed || m_ended.contains(channel))
        return Offer::refused;
    // The room is looked at and taken under one lock: senders that wait side by side cannot
    // each find the same room and together overfill the queue.
    if (!m_room.wait_for(lock, limit, [&] { return m_closed || m_bytes <= max_bytes; })) {
        m_ended.insert(channel);
        return Offer::ended;
    }
    if (m_closed)
        return Offer::refused;
    return queue_locked(channel, generation, std::move(message_json)) ? Offer::queued_flush
                                                                      : Offer::queued;
}

void ChannelQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_entries.clear();
    m_bytes = 0;
    m_room.notify_all();
}

std::size_t ChannelQueue::queued_bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t ChannelQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace corvantile::platform
