#include "local_agent/agent_startup.hpp"

#include "base/task.hpp"
#include "local_agent/git_runner.hpp"
#include "local_agent/login_shell_env.hpp"

namespace corvantile {

void install_git_login_env() {
    set_git_login_env(
        [](ChildCommand& command) { apply_login_shell_env(command, std::nullopt); });
}

void start_local_agent() {
    install_git_login_env();
    // The capture keeps its first success for the rest of the process; a failure here is
    // retried at the next use.
    spawn_detached("login shell", [] { (void)login_shell_env(); });
}

} // namespace corvantile
