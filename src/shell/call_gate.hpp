#pragma once

#include <functional>
#include <vector>

namespace corvantile {

// Holds work back until it is opened, then lets it through in the order it came; from then on
// it runs at once. The page's calls wait here while the window already loads but set-up has
// not yet run its steps before the main window. Main thread only.
class CallGate {
public:
    void run_or_hold(std::function<void()> work);
    // Runs what was held, in order; idempotent.
    void open();
    bool is_open() const { return m_open; }

private:
    bool m_open = false;
    std::vector<std::function<void()>> m_held;
};

} // namespace corvantile
