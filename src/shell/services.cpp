#include "shell/services.hpp"

#include "local_agent/agent_startup.hpp"
#include "local_agent/run_threads.hpp"
#include "local_agent/stale_run_files.hpp"
#include "shell/navigation_services.hpp"

#include <memory>

namespace corvantile {

void register_services(ShellServices& services) {
    // Each subsystem plugs its operations in here as it lands.
    register_navigation_services(services);

    // Agent runs: git children get the login shell's environment. The start-up sweep runs on
    // set-up's clean-up thread; finding Codex's folder captures the login shell there, so the
    // first run does not wait for the capture. The launcher waits for this same sweep before
    // it stages a run's files.
    install_git_login_env();
    auto sweep = std::make_shared<StaleRunSweep>(StaleSweepPlaces::from_process());
    services.remove_stale_run_files = [sweep] { sweep->run(); };
    services.kill_runs_on_shutdown = [](LocalAgentState& state) {
        kill_runs_on_shutdown(state, application_run_log());
    };
}

} // namespace corvantile
