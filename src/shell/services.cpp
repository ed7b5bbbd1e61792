#include "shell/services.hpp"

namespace corvantile {

void register_services(ShellServices& /*services*/) {
    // Each subsystem plugs its operations in here as it lands: agent runs
    // (kill_runs_on_shutdown, remove_stale_run_files), huddle audio (close_huddle_session),
    // page services (notifications, push, updates, downloads, now playing, Dock icon),
    // navigation and deep links, the View menu and the theme.
}

} // namespace corvantile
