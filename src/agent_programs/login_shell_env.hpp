#pragma once

#include "agent_programs/harness.hpp"
#include "base/child_process.hpp"
#include "base/run_with_timeout.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantile {

// Variable name -> value; names in byte order.
using EnvMap = std::map<std::string, std::string>;

// The 13 names every child gets from the login shell, in order.
std::span<const std::string_view> login_shell_vars();

// The further names a child of `harness` gets (where the program keeps its settings, which
// profile or account it uses), in order.
std::span<const std::string_view> harness_home_vars(Harness harness);

// Whether a capture keeps the name: one of the 13 or of any program's row (41 names in all).
bool is_kept_login_shell_name(std::string_view name);

// The user's shell: `SHELL` when it is set and valid UTF-8 (an empty value stays empty and
// then fails to start), else the login shell of the password database, else /bin/sh.
std::string choose_login_shell(const std::optional<std::string>& shell_variable,
                               const std::optional<std::string>& passwd_shell);

// choose_login_shell with the desktop's own `SHELL` and the password database's entry for
// the desktop's user. Any thread.
std::string login_shell_program();

// The printed marker that brackets the environment listing.
inline constexpr std::string_view kShellEnvMarker = "__CORVANTILE_SHELL_ENV__";

// Reads the capture shell's standard output: the NUL-separated listing between the first two
// markers, decoded lossily as UTF-8, keeping the kept names whose values are 1 to 32,768
// bytes (a later entry of a name replaces an earlier one). None when a marker is missing.
std::optional<EnvMap> parse_env_listing(std::string_view shell_output);

// The log line of a successful capture: the kept names (never the values) in byte order.
std::string login_shell_names_line(const EnvMap& env);

// The child's search path: the login shell's entries first, repeats included, then the
// desktop's own entries the list lacks, each once. Empty entries, and entries that are not
// absolute folders (which would be looked up relative to wherever the child runs), are left
// out of both.
std::string merge_search_path(std::string_view login_path,
                              const std::optional<std::string>& desktop_path);

// Lays the captured variables over a child command: the 13, then `harness`'s row, each only
// when `login` holds it; PATH merged with `desktop_path`. Sets only; removes nothing.
void apply_login_env_to(ChildCommand& command, std::optional<Harness> harness, const EnvMap& login,
                        const std::optional<std::string>& desktop_path);

struct LoginShellSettings {
    std::string shell;
    std::chrono::milliseconds timeout{5000};
    ChildRunLimits limits;
    // Laid over the desktop's environment for the capture shell. Empty in the application;
    // tests point HOME at a fixture profile with it.
    std::vector<std::pair<std::string, std::string>> shell_env;
    // The desktop's own PATH, merged behind the login shell's.
    std::optional<std::string> desktop_path;
    std::function<void(std::string_view)> log;

    // What the application uses: its SHELL (or fallbacks), its PATH, 5 s, the shell log.
    static LoginShellSettings from_process();
};

// The login shell's environment, captured once. A failed capture leaves the cache empty, so
// the next caller tries again; the first success is kept for the life of the object. The
// application's one is made by the launch (LoginShellSettings::from_process) and handed to
// whatever starts children in it; a test makes its own.
class LoginShellEnv {
public:
    explicit LoginShellEnv(LoginShellSettings settings) : m_settings(std::move(settings)) {}

    // A copy of the captured map; captures first while nothing is cached (holding the lock
    // for the whole capture, so concurrent callers share one shell). Empty when the capture
    // fails. Never throws. Any thread.
    EnvMap get();

    // Lays the captured variables over `command` (capturing first if needed). Any thread.
    void apply(ChildCommand& command, std::optional<Harness> harness);

    // The number of capture shells started so far.
    int captures_run() const;

    const LoginShellSettings& settings() const { return m_settings; }

private:
    std::optional<EnvMap> capture();

    LoginShellSettings m_settings;
    mutable std::mutex m_mutex;
    std::optional<EnvMap> m_cached;
    int m_captures = 0;
};

} // namespace corvantile
