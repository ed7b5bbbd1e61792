#include "shell/launch_state.hpp"

#include "local_agent/agent_startup.hpp"
#include "shell/main_window_navigation.hpp"

namespace corvantile {

void install_subsystems(Subsystems& subsystems) {
    // Each subsystem this build has replaces its do-nothing base here as it lands.
    subsystems.navigation = std::make_unique<MainWindowNavigation>(subsystems);

    // Agent runs: git children get the login shell's environment; the capture itself runs on
    // set-up's stale-run-file thread so the first run does not wait for it.
    install_git_login_env();
    subsystems.agent_runs = std::make_unique<LocalAgentRuns>();

    // Notifications and push; a run accepted from another device is announced through
    // whichever notifications subsystem the launch ends up with.
    subsystems.push = std::make_unique<DesktopPush>();
    subsystems.notifications = std::make_unique<DesktopNotifications>();
    subsystems.agent_runs->set_notification_poster(
        [&subsystems](const std::string& title, const std::string& body) {
            subsystems.notifications->post_notification({title, body, std::nullopt, std::nullopt});
        });
}

void observe_lifecycle(LaunchState& state) {
    // Runs first, then the huddle: each of the three events ends both, in this order.
    state.lifecycle.observe(
        [&runs = *state.subsystems.agent_runs](LifecycleEvent) { runs.kill_runs_on_shutdown(); });
    state.lifecycle.observe([&state](LifecycleEvent event) {
        leave_huddle(*state.subsystems.huddle_audio, std::string(lifecycle_reason(event)),
                     state.spawn);
    });
}

} // namespace corvantile
