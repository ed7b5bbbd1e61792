#pragma once

#include "commands/subsystem.hpp"

#include <functional>
#include <vector>

namespace corvantile {

// Tells its observers, in the order they were added, about each lifecycle event. Observers are
// added at start-up only. Main thread.
class Lifecycle {
public:
    using Observer = std::function<void(LifecycleEvent)>;
    void observe(Observer observer) { m_observers.push_back(std::move(observer)); }
    void notify(LifecycleEvent event) const {
        for (const auto& observer : m_observers)
            observer(event);
    }

private:
    std::vector<Observer> m_observers;
};

} // namespace corvantile
