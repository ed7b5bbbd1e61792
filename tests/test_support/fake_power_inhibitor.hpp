#pragma once

// A fake of the power inhibitor: counts the holds taken and the holds alive, and fails every
// hold while told to.
#include "platform/power_inhibitor.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace corvantile::test_support {

class FakePowerInhibitor : public PowerInhibitor {
public:
    Result<std::unique_ptr<PowerInhibition>> inhibit_idle_sleep(std::string_view) override {
        if (!failure.empty())
            return make_error(failure);
        ++taken;
        return std::unique_ptr<PowerInhibition>(std::make_unique<Hold>(m_alive));
    }
    int alive() const { return m_alive->load(); }

    std::atomic<int> taken = 0;
    // Set before use: the sentence every hold fails with.
    std::string failure;

private:
    struct Hold : PowerInhibition {
        explicit Hold(std::shared_ptr<std::atomic<int>> alive) : m_alive(std::move(alive)) {
            ++*m_alive;
        }
        ~Hold() override { --*m_alive; }
        std::shared_ptr<std::atomic<int>> m_alive;
    };
    std::shared_ptr<std::atomic<int>> m_alive = std::make_shared<std::atomic<int>>(0);
};

} // namespace corvantile::test_support
