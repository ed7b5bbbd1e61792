/*
 * Registers a callback that applies the login shell's environment to a git child's command.
 */
#include "local_agent/agent_startup.hpp"

#include "local_agent/git_runner.hpp"
#include "local_agent/login_shell_env.hpp"

namespace corvantile {

void install_git_login_env() {
    set_git_login_env([](ChildCommand& command) { apply_login_shell_env(command, std::nullopt); });
}

} // namespace corvantile
