/*
 * Leaves stopping and sweeping empty in the base class, while the derived class hands its sweep to
 * `m_sweep`.
 */
#include "local_agent/agent_runs.hpp"

namespace corvantile {

AgentRuns::~AgentRuns() = default;

void AgentRuns::kill_runs_on_shutdown() {}

void AgentRuns::remove_stale_run_files() {}

LocalAgentRuns::LocalAgentRuns() : m_sweep(StaleSweepPlaces::from_process()) {}

void LocalAgentRuns::remove_stale_run_files() {
    m_sweep.run();
}

} // namespace corvantile
