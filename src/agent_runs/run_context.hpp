#pragma once

#include "agent_programs/login_shell_env.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// What a run's command line, environment and staged files depend on besides the request:
// where the files go and what the user's login shell exported. The launcher takes it once
// per run; tests build their own.
// What an installed Pi's own help offers, where its releases differ from the command line the
// desktop was written for: Pi 0.73 refuses "--session-id" ("Error: Unknown option:
// --session-id"; it names a new session by its file, "--session <path>") and
// "--exclude-tools" (it takes an allow-list, "--tools"). A Pi that offers the first form keeps it.
struct PiOptions {
    bool session_id = true;
    bool exclude_tools = true;
    bool operator==(const PiOptions&) const = default;
};

// The options a Pi help text offers: each of the desktop's forms unless the help lacks it and
// offers the newer one instead.
PiOptions pi_options_from_help(std::string_view help);

// Whether an installed Oh My Pi's own help offers "--approval-mode always-ask". Over its
// protocol mode Oh My Pi 18 asks the client only before its edit, shell, delete and move
// tools; its write tool creates a file without asking. At "always-ask" it refuses every
// writing tool it does not ask about ("Tool call denied by user: write"), which a read-only
// run needs. A release without the option keeps the desktop's command line.
bool omp_offers_always_ask(std::string_view help);

// The provider a user set up with `cline auth` (its id and key, from Cline's own settings).
// Cline's protocol mode starts a session only for its own sign-ins, or for the provider named
// by CLINE_PROVIDER with the key in CLINE_API_KEY ("Authentication required: Call authenticate
// before starting a session"; its `authenticate` takes only the sign-in methods).
struct ClineProvider {
    std::string id;
    std::string api_key;
    bool operator==(const ClineProvider&) const = default;
};

// The last provider set up with `cline auth` in Cline's settings under `home`
// (~/.cline/data/settings/providers.json) when it is one that needs a key and has one; none
// for Cline's own sign-ins (Cline restores those itself), a missing or unreadable file, or
// anything unexpected in it.
std::optional<ClineProvider> read_cline_provider(const std::string& home);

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
    // Filled by the launcher from the installed Pi's help (Pi runs only).
    PiOptions pi;
    // Filled by the launcher from the installed Oh My Pi's help (its read-only runs only).
    bool omp_always_ask = false;
    // Filled by the launcher from Cline's settings (Cline runs only).
    std::optional<ClineProvider> cline_provider;

    // The application's: the private temporary folder (created when missing), the login
    // shell of `login_env` (captured now if it has not been), the desktop's HOME, PATH and
    // CODEX_HOME. Fails only when no private folder can be had, with that sentence. Any thread.
    static Result<RunContext> from_process(LoginShellEnv& login_env);
};

} // namespace corvantile
