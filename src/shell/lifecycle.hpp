#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace corvantile {

// The moments at which whatever the page started must stop.
enum class LifecycleEvent { new_document, window_destroyed, exit };

// The reason the huddle is left with: "new document", "window destroyed", "exit".
std::string_view lifecycle_reason(LifecycleEvent event);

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
