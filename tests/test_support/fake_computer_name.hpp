#pragma once

// A fake of the computer name: answers the text it holds.
#include "platform/computer_name.hpp"

#include <mutex>
#include <string>

namespace corvantile::test_support {

class FakeComputerName : public ComputerName {
public:
    explicit FakeComputerName(std::string name = "Test machine") : m_name(std::move(name)) {}
    std::string computer_name() override {
        std::lock_guard lock(m_mutex);
        return m_name;
    }
    void set(std::string name) {
        std::lock_guard lock(m_mutex);
        m_name = std::move(name);
    }

private:
    std::mutex m_mutex;
    std::string m_name;
};

} // namespace corvantile::test_support
