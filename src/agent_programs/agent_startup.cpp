/*
 * Gives the git runner a hook that applies the login shell's environment to a child command.
 */
#include "agent_programs/agent_startup.hpp"

#include "agent_programs/git_runner.hpp"
#include "agent_programs/login_shell_env.hpp"

namespace corvantile {

void install_git_login_env() {
    set_git_login_env([](ChildCommand& command) { apply_login_shell_env(command, std::nullopt); });
}

} // namespace corvantile
