#include "agent_runs/acp_session.hpp"
#include "agent_runs/agent_runs.hpp"
#include "agent_runs/run_threads.hpp"

namespace corvantile {

// Apart from the base class, so that what links only the interface (the shell) does not take
// the runs' code with it.
LocalAgentRuns::LocalAgentRuns(std::shared_ptr<LoginShellEnv> login_shell)
    : m_login_shell(std::move(login_shell)),
      m_state(ClaudeAccountsSettings::from_process(m_login_shell.get())),
      m_sweep(StaleSweepPlaces::from_process(*m_login_shell)) {
    state().git.login_env = [&login = *m_login_shell](ChildCommand& command) {
        login.apply(command, std::nullopt);
    };
}

void LocalAgentRuns::stop_all_runs() {
    corvantile::stop_all_runs(state(), application_run_log());
}

RunLauncher& LocalAgentRuns::launcher(LauncherTools tools) {
    if (!m_launcher)
        m_launcher = std::make_unique<RunLauncher>(m_state, std::move(tools));
    return *m_launcher;
}

void LocalAgentRuns::remove_stale_run_files() {
    m_sweep.run();
}

} // namespace corvantile
