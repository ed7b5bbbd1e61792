#include "shell/services.hpp"

#include "local_agent/agent_startup.hpp"
#include "shell/navigation_services.hpp"

namespace corvantile {

void register_services(ShellServices& services) {
    // Each subsystem plugs its operations in here as it lands.
    register_navigation_services(services);

    // Agent runs: git children get the login shell's environment; the capture itself runs
    // on the start-up clean-up thread so the first run does not wait for it.
    install_git_login_env();
    services.remove_stale_run_files = remove_stale_run_files;
}

} // namespace corvantile
