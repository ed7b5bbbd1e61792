#include "local_agent/agent_runs.hpp"

#include "local_agent/agent_startup.hpp"

namespace corvantile {

AgentRuns::~AgentRuns() = default;

void AgentRuns::kill_runs_on_shutdown() {}

void AgentRuns::remove_stale_run_files() {}

void LocalAgentRuns::remove_stale_run_files() {
    corvantile::remove_stale_run_files();
}

} // namespace corvantile
