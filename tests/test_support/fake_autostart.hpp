#pragma once

// A fake of the login items: keeps the entries in memory and fails every add while told to.
#include "platform/autostart.hpp"

#include <map>
#include <mutex>
#include <string>

namespace corvantile::test_support {

class FakeAutostart : public Autostart {
public:
    Result<void> add(const AutostartEntry& entry) override {
        std::lock_guard lock(m_mutex);
        if (!failure.empty())
            return make_error(failure);
        m_entries[entry.id] = entry;
        return {};
    }
    void remove(std::string_view id) override {
        std::lock_guard lock(m_mutex);
        m_entries.erase(std::string(id));
    }
    std::map<std::string, AutostartEntry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    // Set before use: the sentence every add fails with.
    std::string failure;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, AutostartEntry> m_entries;
};

} // namespace corvantile::test_support
