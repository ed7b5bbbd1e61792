#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace corvantile {

// The ids the engine holds a sound for: the engine thread marks them, the play command reads
// them. The lock is held for one test, insertion or removal. Any thread.
class UiSoundRegistry {
public:
    void mark_ui_sound_loaded(const std::string& id, bool loaded) {
        std::lock_guard lock(m_mutex);
        if (loaded)
            m_ids.insert(id);
        else
            m_ids.erase(id);
    }
    bool is_loaded(std::string_view id) const {
        std::lock_guard lock(m_mutex);
        return m_ids.find(id) != m_ids.end();
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_ids;
};

} // namespace corvantile
