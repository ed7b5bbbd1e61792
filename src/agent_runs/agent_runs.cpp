/*
 * Forwards lifecycle events to stop_all_runs, which does nothing here but dispatches virtually, so
 * a derived class's override does the stopping.
 */
#include "agent_runs/agent_runs.hpp"

#include "agent_runs/acp_session.hpp"
#include "agent_runs/run_threads.hpp"

namespace corvantile {

AgentRuns::~AgentRuns() = default;

void AgentRuns::observe(LifecycleEvent, const LaunchServices&) {
    stop_all_runs();
}

void AgentRuns::stop_all_runs() {}

void AgentRuns::remove_stale_run_files() {}

void AgentRuns::wait_for_stale_sweep() {}

} // namespace corvantile
