#include "agent_runs/agent_runs.hpp"

#include "agent_runs/acp_session.hpp"
#include "agent_runs/run_threads.hpp"

namespace corvantile {

AgentRuns::~AgentRuns() = default;

void AgentRuns::observe(LifecycleEvent, const LaunchServices&) {
    kill_runs_on_shutdown();
}

void AgentRuns::kill_runs_on_shutdown() {}

void AgentRuns::remove_stale_run_files() {}

void AgentRuns::wait_for_stale_sweep() {}

RunLauncher& AgentRuns::launcher(LauncherTools tools) {
    if (!m_launcher)
        m_launcher = std::make_unique<RunLauncher>(m_state, std::move(tools));
    return *m_launcher;
}

LocalAgentRuns::LocalAgentRuns() : m_sweep(StaleSweepPlaces::from_process()) {}

void LocalAgentRuns::kill_runs_on_shutdown() {
    corvantile::kill_runs_on_shutdown(state(), application_run_log());
}

void LocalAgentRuns::remove_stale_run_files() {
    m_sweep.run();
}

} // namespace corvantile
