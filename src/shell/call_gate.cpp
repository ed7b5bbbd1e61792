#include "shell/call_gate.hpp"

namespace corvantile {

void CallGate::run_or_hold(std::function<void()> work) {
    if (!m_open) {
        m_held.push_back(std::move(work));
        return;
    }
    work();
}

void CallGate::open() {
    if (m_open)
        return;
    m_open = true;
    // A held call may post further work; whatever comes now runs at once.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& work : held)
        work();
}

} // namespace corvantile
