/*
 * Walks one fixed list of subsystems both to register their commands and to pass lifecycle events
 * on, so a subsystem's place in the list decides when it hears an event.
 */
#include "shell/launch_state.hpp"

#include "commands/dispatcher.hpp"

namespace corvantile {

std::vector<Subsystem*> Subsystems::all() const {
    return {
        agent_runs.get(),    huddle_audio.get(), notifications.get(), notification_commands.get(),
        push.get(),          updates.get(),      now_playing.get(),   downloads.get(),
        remote_access.get(), navigation.get(),   ui_sound.get(),      web_cache.get(),
        launcher_icon.get()};
}

void observe_lifecycle(LaunchState& state) {
    // Each subsystem in the launch's order, so runs are stopped before the huddle is left.
    state.lifecycle.observe([&state](LifecycleEvent event) {
        // Services and list are read again at each event, so a subsystem put in after this
        // observer was added is still told.
        const auto launch = state.services();
        for (Subsystem* subsystem : state.subsystems.all())
            subsystem->observe(event, launch);
    });
}

void register_subsystem_commands(Dispatcher& dispatcher, LaunchState& state) {
    const auto launch = state.services();
    for (Subsystem* subsystem : state.subsystems.all())
        subsystem->register_commands(dispatcher, launch);
}

} // namespace corvantile
