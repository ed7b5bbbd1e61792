#include "agent_runs/acp_session.hpp"
#include "agent_runs/agent_runs.hpp"
#include "agent_runs/run_threads.hpp"

namespace corvantile {

// Apart from the base class, so that what links only the interface (the shell) does not take
// the runs' code with it.
LocalAgentRuns::LocalAgentRuns() : m_sweep(StaleSweepPlaces::from_process()) {}

void LocalAgentRuns::stop_all_runs() {
    corvantile::stop_all_runs(state(), application_run_log());
}

void LocalAgentRuns::remove_stale_run_files() {
    m_sweep.run();
}

} // namespace corvantile
