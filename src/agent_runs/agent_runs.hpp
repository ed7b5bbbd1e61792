#pragma once

#include "agent_runs/run_launcher.hpp"
#include "agent_runs/run_threads.hpp"
#include "agent_runs/stale_run_files.hpp"
#include "commands/subsystem.hpp"
#include "local_agent/local_agent_state.hpp"

#include <memory>

namespace corvantile {

// Local agent runs as the rest of the application sees them, with the state their commands
// share. The base class is a build that starts no runs: no commands, nothing to stop, nothing
// to sweep.
class AgentRuns : public Subsystem {
public:
    ~AgentRuns() override;

    // Every lifecycle event stops every live run (stop_all_runs). Main thread.
    void observe(LifecycleEvent event, const LaunchServices& launch) override;
    // Stops every live run: a new document, the window destroyed, exit. Main thread.
    virtual void stop_all_runs();
    // How a run accepted from another device is announced (notify_started_from): the
    // composition root hands in the notifications subsystem's poster. Start-up only; read by
    // the launcher on any thread.
    void set_notification_poster(PostNotification post) { m_post_notification = std::move(post); }
    const PostNotification& notification_poster() const { return m_post_notification; }
    // How runs and messages sent from another device are accepted: the composition root hands
    // in remote access's checks; without them every order is refused as "remote access is not
    // available". Start-up only; read by the launcher and the message command on any thread.
    void set_remote_run_checks(RemoteRunChecks checks) { m_remote_checks = std::move(checks); }
    const RemoteRunChecks& remote_run_checks() const { return m_remote_checks; }
    // Deletes the run files an earlier launch left behind. Set-up runs it once, on a thread of
    // its own that nothing waits for.
    virtual void remove_stale_run_files();
    // Blocks until the start-up sweep has finished (at once in a build that sweeps nothing).
    // Any thread.
    virtual void wait_for_stale_sweep();

private:
    PostNotification m_post_notification;
    RemoteRunChecks m_remote_checks;
};

// The agent runs of this build.
class LocalAgentRuns : public AgentRuns {
public:
    // Every child of the runs, their git, detection and accounts starts in `login_shell`'s
    // environment (the launch's; a test's own).
    explicit LocalAgentRuns(std::shared_ptr<LoginShellEnv> login_shell);
    // The local agent's commands: runs, workspaces, detection, Claude accounts.
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;

    // Stops every live run: the map is emptied, each run's group is killed and its channel
    // gets an exit event with no code.
    void stop_all_runs() override;

    // Sweeps the run files an earlier launch left (the private temporary folder and Codex's
    // run profiles). Finding Codex's folder captures the login shell first, so the first run
    // or git call does not wait for the capture.
    void remove_stale_run_files() override;

    // Blocks until the start-up sweep has finished: the launcher calls it just before it
    // stages a run's files, which the sweep would otherwise take for an earlier launch's.
    // Any thread.
    void wait_for_stale_sweep() override { m_sweep.wait(); }

    // The login shell every child of these runs starts in.
    LoginShellEnv& login_shell() const { return *m_login_shell; }

    // The state the local agent's commands share; lives as long as this object.
    LocalAgentState& state() { return m_state; }

    // The launcher of this object's runs, made once with `tools`; later calls hand back the
    // same one. Start-up only (command registration).
    RunLauncher& launcher(LauncherTools tools);

private:
    std::shared_ptr<LoginShellEnv> m_login_shell;
    LocalAgentState m_state;
    std::unique_ptr<RunLauncher> m_launcher;
    StaleRunSweep m_sweep;
};

} // namespace corvantile
