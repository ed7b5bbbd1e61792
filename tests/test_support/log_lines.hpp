#pragma once

// The lines a component logs, kept for the test to read while other threads may still write.
#include "base/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile::test_support {

class LogLines {
public:
    LogSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        };
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace corvantile::test_support
