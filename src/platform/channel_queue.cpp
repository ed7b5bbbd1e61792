#include "platform/channel_queue.hpp"

namespace corvantile::platform {

bool ChannelQueue::push(std::uint64_t channel, std::uint64_t generation, std::string message_json) {
    std::lock_guard lock(m_mutex);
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
            m_entries.pop_front();
            continue;
        }
        if (count > 0 && batch.size() + next.message.size() > max_bytes)
            break;
        batch += count == 0 ? "[[" : ",[";
        batch += std::to_string(next.channel);
        batch += ',';
        batch += next.message;
        batch += ']';
        ++count;
        m_entries.pop_front();
    }
    if (count == 0) {
        m_flush_scheduled = false;
        return std::nullopt;
    }
    batch += ']';
    return batch;
}

std::size_t ChannelQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace corvantile::platform
