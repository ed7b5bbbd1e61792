#pragma once

#include "agent_programs/login_shell_env.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>

namespace corvantile {

// What a run's command line, environment and staged files depend on besides the request:
// where the files go and what the user's login shell exported. The launcher takes it once
// per run; tests build their own.
struct RunContext {
    // The private folder for per-run files (and Oh My Pi's working folder).
    std::string temp_dir;
    // Codex's settings folder, where a Codex run's profile goes; none when it cannot be told.
    std::optional<std::string> codex_home;
    // The home folder (never empty), where the user's own OpenClaw settings live.
    std::optional<std::string> home;
    // The captured login-shell variables and the desktop's own PATH behind them.
    EnvMap login_env;
    std::optional<std::string> desktop_path;
    // Where the live runs' process groups are listed for the next launch to end, should this
    // one die with its watchdog (GroupWatchdog); empty for no such list.
    std::string groups_record;

    // The application's: the private temporary folder (created when missing), the captured
    // login shell (captured now if it has not been), the desktop's HOME, PATH and CODEX_HOME.
    // Fails only when no private folder can be had, with that sentence. Any thread.
    static Result<RunContext> from_process();
};

} // namespace corvantile
