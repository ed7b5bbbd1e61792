#pragma once

#include "local_agent/local_agent_state.hpp"
#include "local_agent/run_threads.hpp"
#include "local_agent/stale_run_files.hpp"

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
    // How a run accepted from another device is announced (notify_started_from): the
    // composition root hands in the notifications subsystem's poster. Start-up only; read by
    // the launcher on any thread.
    void set_notification_poster(PostNotification post) { m_post_notification = std::move(post); }
    const PostNotification& notification_poster() const { return m_post_notification; }
    // Deletes the run files an earlier launch left behind. Set-up runs it once, on a thread of
    // its own that nothing waits for.
    virtual void remove_stale_run_files();

private:
    LocalAgentState m_state;
    PostNotification m_post_notification;
};

// The agent runs of this build.
class LocalAgentRuns : public AgentRuns {
public:
    LocalAgentRuns();

    // Stops every live run: the map is emptied, each run's group is killed and its channel
    // gets an exit event with no code.
    void kill_runs_on_shutdown() override;

    // Sweeps the run files an earlier launch left (the private temporary folder and Codex's
    // run profiles). Finding Codex's folder captures the login shell first, so the first run
    // or git call does not wait for the capture.
    void remove_stale_run_files() override;

    // Blocks until the start-up sweep has finished: the launcher calls it just before it
    // stages a run's files, which the sweep would otherwise take for an earlier launch's.
    // Any thread.
    void wait_for_stale_sweep() { m_sweep.wait(); }

private:
    StaleRunSweep m_sweep;
};

} // namespace corvantile
