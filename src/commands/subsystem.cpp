/*
 * Words the lifecycle events and gives the subsystem interface its empty defaults, so a subsystem
 * overrides only what it needs.
 */
#include "commands/subsystem.hpp"

namespace corvantile {

std::string_view lifecycle_reason(LifecycleEvent event) {
    switch (event) {
    case LifecycleEvent::new_document:
        return "new document";
    case LifecycleEvent::window_destroyed:
        return "window destroyed";
    case LifecycleEvent::exit:
        return "exit";
    }
    // Only a value outside the three enumerators gets here.
    return "";
}

Subsystem::~Subsystem() = default;

void Subsystem::register_commands(Dispatcher&, const LaunchServices&) {}

void Subsystem::attach(platform::App&) {}

void Subsystem::observe(LifecycleEvent, const LaunchServices&) {}

} // namespace corvantile
