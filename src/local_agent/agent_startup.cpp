#include "local_agent/agent_startup.hpp"

#include "local_agent/git_runner.hpp"
#include "local_agent/login_shell_env.hpp"

namespace corvantile {

void install_git_login_env() {
    set_git_login_env([](ChildCommand& command) { apply_login_shell_env(command, std::nullopt); });
}

void remove_stale_run_files() {
    // This build stages no run files yet, so there is nothing to sweep. The login shell's
    // first capture stays here all the same: the sweep will find the Codex settings folder
    // through the login shell's CODEX_HOME, and capturing now, off the main thread, spares
    // the first run or git call the wait. The capture keeps its first success for the rest of
    // the process; a failure here is retried at the next use.
    (void)login_shell_env();
}

} // namespace corvantile
