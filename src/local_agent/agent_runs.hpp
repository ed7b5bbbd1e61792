#pragma once

#include "local_agent/local_agent_state.hpp"

namespace corvantile {

// Local agent runs as the rest of the application sees them, with the state their commands
// share. The base class is a build that starts no runs: nothing to stop, nothing to sweep.
class AgentRuns {
public:
    virtual ~AgentRuns();

    // The state the local agent's commands share; lives as long as this object.
    LocalAgentState& state() { return m_state; }

    // Stops every live run: a new document, the window destroyed, exit. Main thread.
    virtual void kill_runs_on_shutdown();
    // Deletes the run files an earlier launch left behind. Set-up runs it once, on a thread of
    // its own that nothing waits for.
    virtual void remove_stale_run_files();

private:
    LocalAgentState m_state;
};

// The agent runs of this build.
class LocalAgentRuns : public AgentRuns {
public:
    void remove_stale_run_files() override;
};

} // namespace corvantile
